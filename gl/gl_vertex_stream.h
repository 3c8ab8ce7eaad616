#pragma once

// The vertex stream: this flush's triangles as indexed vertices, uploaded once
// per flush into three streamed buffers (positions, texel coordinates,
// indices) and drawn in as few calls as their state changes allow. A pass
// over the same positions as the pass before (the engine's lighting and
// shadow passes over a surface) adds only its coordinates and draws on the
// positions already queued. The buffers keep their storage: each flush writes
// after what the last one wrote, unsynchronised, and only when that runs out
// is the storage orphaned (the draws still pending keep the old) or, when a
// flush needs more than it holds, made larger.

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gl/gl_device.h"
#include "gl/gl_programs.h"
#include "gl/gl_statistics.h"
#include "platform/compositor.h"

namespace gl {

// Everything a run of triangles shares; consecutive requests with equal state
// are drawn by one call.
struct DrawState {
    GLuint framebuffer = 0;
    GLsizei width = 0, height = 0;  // the destination's
    GLuint texture = 0;
    platform::composite::Operator op = platform::composite::Operator::kSourceOver;
    std::int32_t opacity = platform::composite::kOpaque;
    Sampling sampling = Sampling::kNearest;
    GLint rectangle[4] = {0, 0, 0, 0};

    bool operator==(const DrawState& other) const;
};

class VertexStream {
public:
    VertexStream(const DeviceFeatures& features, Statistics& statistics);
    ~VertexStream();
    VertexStream(const VertexStream&) = delete;
    VertexStream& operator=(const VertexStream&) = delete;

    // Queues the batch's triangles that are drawn (the seam's skipping rules:
    // an index not below vertexCount, a coordinate beyond the limit or not
    // finite); true when it queued any.
    bool addBatch(const DrawState& state, const platform::TriangleBatch& batch);
    // Queues a quad of corners top-left, top-right, bottom-right, bottom-left.
    void addQuad(const DrawState& state, const platform::CompositeVertex (&corners)[4]);

    bool empty() const { return runs_.empty(); }
    // Queued positions beyond which the owner should flush, bounding memory.
    bool full() const;
    // Uploads what is queued and draws it with `programs`' drawing program.
    void flush(const Programs& programs);

private:
    struct Run {
        DrawState state;
        std::size_t positionBase, coordinateBase;  // in vertices
        std::size_t firstIndex, indexCount;
    };
    // One streamed buffer; `written` is where this flush's data starts.
    struct StreamBuffer {
        GLenum target = GL_ARRAY_BUFFER;
        GLuint name = 0;
        std::size_t capacity = 0, used = 0, written = 0;  // bytes
    };
    void write(StreamBuffer& buffer, const void* data, std::size_t bytes);
    void addRun(const DrawState& state, std::size_t positionBase, std::size_t coordinateBase,
                std::size_t firstIndex);

    DeviceFeatures features_;
    Statistics& statistics_;
    GLuint vertexArray_ = 0;
    StreamBuffer positions_, coordinates_, indices_;
    std::vector<float> positionData_;    // x, y in destination pixels
    std::vector<float> coordinateData_;  // s, t, w
    std::vector<std::uint32_t> indexData_;
    std::vector<Run> runs_;
    // The last batch's positions, for the next pass to share.
    std::size_t lastPositionBase_ = 0, lastSpan_ = 0;
    bool lastShareable_ = false;
    std::vector<std::uint32_t> drawnTriangles_;  // scratch: this batch's corners
};

}  // namespace gl
