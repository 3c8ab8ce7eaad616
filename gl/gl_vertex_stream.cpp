#include "gl/gl_vertex_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl/gl_programs.h"
#include "raster/raster_config.h"
#include "raster/reference_geometry.h"

namespace gl {

using platform::CompositeVertex;
using platform::TriangleBatch;

namespace {

// The stream is drawn once it holds this many positions, which bounds its
// memory whatever a frame queues.
constexpr std::size_t kStreamFlushVertices = std::size_t{1} << 20;

// First storage of each streamed buffer, in bytes; doubled when a flush needs more.
constexpr std::size_t kInitialStreamBytes = std::size_t{1} << 20;

// Written so that NaN fails as well.
bool drawable(const CompositeVertex& v) {
    return std::fabs(v.x) <= raster::kMaxCoordinate && std::fabs(v.y) <= raster::kMaxCoordinate;
}

// The Porter–Duff factors (Fa, Fb) of each operator on premultiplied colour,
// alpha included, as in the reference's table. With constant factors (0 or 1)
// the blender only copies or adds, which is exact when the source is whole
// levels: the shader rounds it as the reference does then.
struct BlendFactors {
    GLenum source, destination;
    bool exactSource;
};
BlendFactors blendFactors(platform::composite::Operator op) {
    using platform::composite::Operator;
    switch (op) {
        case Operator::kClear:
            return {GL_ZERO, GL_ZERO, true};
        case Operator::kSource:
            return {GL_ONE, GL_ZERO, true};
        case Operator::kDestination:
            return {GL_ZERO, GL_ONE, true};
        case Operator::kSourceOver:
            return {GL_ONE, GL_ONE_MINUS_SRC_ALPHA, false};
        case Operator::kDestinationOver:
            return {GL_ONE_MINUS_DST_ALPHA, GL_ONE, false};
        case Operator::kSourceIn:
            return {GL_DST_ALPHA, GL_ZERO, false};
        case Operator::kDestinationIn:
            return {GL_ZERO, GL_SRC_ALPHA, false};
        case Operator::kSourceOut:
            return {GL_ONE_MINUS_DST_ALPHA, GL_ZERO, false};
        case Operator::kDestinationOut:
            return {GL_ZERO, GL_ONE_MINUS_SRC_ALPHA, false};
        case Operator::kSourceAtop:
            return {GL_DST_ALPHA, GL_ONE_MINUS_SRC_ALPHA, false};
        case Operator::kDestinationAtop:
            return {GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA, false};
        case Operator::kXor:
            return {GL_ONE_MINUS_DST_ALPHA, GL_ONE_MINUS_SRC_ALPHA, false};
        default:
            return {GL_ONE, GL_ONE, true};  // plus, saturating in the 8-bit framebuffer
    }
}

}  // namespace

bool DrawState::operator==(const DrawState& other) const {
    return framebuffer == other.framebuffer && width == other.width && height == other.height &&
           texture == other.texture && op == other.op && opacity == other.opacity &&
           sampling == other.sampling && std::equal(rectangle, rectangle + 4, other.rectangle);
}

VertexStream::VertexStream(const DeviceFeatures& features, Statistics& statistics)
    : features_(features), statistics_(statistics) {
    glGenVertexArrays(1, &vertexArray_);
    glBindVertexArray(vertexArray_);
    for (StreamBuffer* buffer : {&positions_, &coordinates_, &indices_}) {
        glGenBuffers(1, &buffer->name);
    }
    indices_.target = GL_ELEMENT_ARRAY_BUFFER;
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
}

VertexStream::~VertexStream() {
    for (StreamBuffer* buffer : {&positions_, &coordinates_, &indices_})
        if (buffer->name) glDeleteBuffers(1, &buffer->name);
    if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
}

bool VertexStream::full() const { return positionData_.size() / 2 >= kStreamFlushVertices; }

bool VertexStream::addBatch(const DrawState& state, const TriangleBatch& batch) {
    drawnTriangles_.clear();
    std::uint32_t span = 0;
    for (std::uint64_t triangle = 0; triangle < batch.triangleCount; ++triangle) {
        std::uint32_t index[3];
        bool endOfBatch = false;
        if (!raster::reference::triangleCorners(batch, triangle, index, endOfBatch)) {
            if (endOfBatch) break;
            continue;
        }
        if (!drawable(batch.vertices[index[0]]) || !drawable(batch.vertices[index[1]]) ||
            !drawable(batch.vertices[index[2]]))
            continue;
        drawnTriangles_.insert(drawnTriangles_.end(), index, index + 3);
        span = std::max({span, index[0] + 1, index[1] + 1, index[2] + 1});
    }
    if (drawnTriangles_.empty()) return false;

    // The positions of the pass before, when this is another pass over the
    // same ones (a request of the same state as the run before is appended
    // instead, so that one draw call takes both).
    const std::size_t queued = positionData_.size() / 2;
    bool shared =
        lastShareable_ && !runs_.empty() && lastSpan_ == span && !(runs_.back().state == state);
    for (std::uint32_t i = 0; shared && i < span; ++i) {
        const float* kept = &positionData_[2 * (lastPositionBase_ + i)];
        shared = std::memcmp(kept, &batch.vertices[i].x, 2 * sizeof(float)) == 0;
    }
    const std::size_t positionBase = shared ? lastPositionBase_ : queued;
    if (shared) {
        ++statistics_.sharedPositions;
    } else {
        positionData_.resize(2 * (queued + span));
        float* position = &positionData_[2 * queued];
        for (std::uint32_t i = 0; i < span; ++i) {
            position[2 * i] = batch.vertices[i].x;
            position[2 * i + 1] = batch.vertices[i].y;
        }
    }
    const std::size_t coordinateBase = coordinateData_.size() / 3;
    coordinateData_.resize(3 * (coordinateBase + span));
    float* coordinate = &coordinateData_[3 * coordinateBase];
    for (std::uint32_t i = 0; i < span; ++i) {
        coordinate[3 * i] = batch.vertices[i].s;
        coordinate[3 * i + 1] = batch.vertices[i].t;
        coordinate[3 * i + 2] = batch.vertices[i].w;
    }
    lastPositionBase_ = positionBase;
    lastSpan_ = span;
    lastShareable_ = true;

    const std::size_t firstIndex = indexData_.size();
    indexData_.insert(indexData_.end(), drawnTriangles_.begin(), drawnTriangles_.end());
    addRun(state, positionBase, coordinateBase, firstIndex);
    return true;
}

void VertexStream::addQuad(const DrawState& state, const CompositeVertex (&corners)[4]) {
    const std::size_t positionBase = positionData_.size() / 2;
    const std::size_t coordinateBase = coordinateData_.size() / 3;
    for (const CompositeVertex& corner : corners) {
        positionData_.insert(positionData_.end(), {corner.x, corner.y});
        coordinateData_.insert(coordinateData_.end(), {corner.s, corner.t, corner.w});
    }
    lastShareable_ = false;
    const std::size_t firstIndex = indexData_.size();
    indexData_.insert(indexData_.end(), {0, 1, 2, 0, 2, 3});
    addRun(state, positionBase, coordinateBase, firstIndex);
}

// A request continues the run before it when it shares the state and its
// vertices follow the run's in both streams at the same distance, so that
// one offset of its indices serves both.
void VertexStream::addRun(const DrawState& state, std::size_t positionBase,
                          std::size_t coordinateBase, std::size_t firstIndex) {
    if (!runs_.empty()) {
        Run& run = runs_.back();
        const std::size_t offset = positionBase - run.positionBase;
        if (run.state == state && positionBase >= run.positionBase &&
            coordinateBase - run.coordinateBase == offset &&
            run.firstIndex + run.indexCount == firstIndex) {
            for (std::size_t i = firstIndex; i < indexData_.size(); ++i)
                indexData_[i] += std::uint32_t(offset);
            run.indexCount = indexData_.size() - run.firstIndex;
            return;
        }
    }
    runs_.push_back(
        {state, positionBase, coordinateBase, firstIndex, indexData_.size() - firstIndex});
}

void VertexStream::write(StreamBuffer& buffer, const void* data, std::size_t bytes) {
    glBindBuffer(buffer.target, buffer.name);
    if (bytes > buffer.capacity) {
        buffer.capacity = std::max({bytes, 2 * buffer.capacity, kInitialStreamBytes});
        glBufferData(buffer.target, GLsizeiptr(buffer.capacity), nullptr, GL_STREAM_DRAW);
        buffer.used = 0;
        ++statistics_.bufferReallocations;
    } else if (buffer.used + bytes > buffer.capacity) {
        // Wrapped: fresh storage of the same size for this flush; the draws
        // still reading the old keep it until they are done.
        if (!features_.bufferMapping)
            glBufferData(buffer.target, GLsizeiptr(buffer.capacity), nullptr, GL_STREAM_DRAW);
        buffer.used = 0;
        ++statistics_.bufferOrphans;
    }
    buffer.written = buffer.used;
    bool written = false;
    if (features_.bufferMapping) {
        const GLbitfield access =
            GL_MAP_WRITE_BIT |
            (buffer.used == 0 ? GL_MAP_INVALIDATE_BUFFER_BIT
                              : GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
        void* mapped =
            glMapBufferRange(buffer.target, GLintptr(buffer.used), GLsizeiptr(bytes), access);
        if (mapped) {
            std::memcpy(mapped, data, bytes);
            written = glUnmapBuffer(buffer.target) == GL_TRUE;
        }
    }
    // Without mapping (WebGL 2), or when the storage was lost while mapped: a copy.
    if (!written) glBufferSubData(buffer.target, GLintptr(buffer.used), GLsizeiptr(bytes), data);
    // The next flush starts on a 16-byte boundary, enough for every attribute.
    buffer.used += (bytes + 15) & ~std::size_t{15};
}

void VertexStream::flush(const Programs& programs) {
    lastShareable_ = false;
    if (runs_.empty()) {
        positionData_.clear();
        coordinateData_.clear();
        indexData_.clear();
        return;
    }
    ++statistics_.flushes;
    glBindVertexArray(vertexArray_);
    write(positions_, positionData_.data(), positionData_.size() * sizeof(float));
    write(coordinates_, coordinateData_.data(), coordinateData_.size() * sizeof(float));
    write(indices_, indexData_.data(), indexData_.size() * sizeof(std::uint32_t));

    glActiveTexture(GL_TEXTURE0);
    // Filtered draws sample through it; texel fetches ignore it.
    glBindSampler(0, programs.filterSampler());
    const Run* last = nullptr;
    const DrawProgram* program = nullptr;
    for (const Run& run : runs_) {
        const DrawState& state = run.state;
        if (!last || last->positionBase != run.positionBase) {
            glBindBuffer(GL_ARRAY_BUFFER, positions_.name);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float),
                                  reinterpret_cast<const void*>(
                                      positions_.written + run.positionBase * 2 * sizeof(float)));
        }
        if (!last || last->coordinateBase != run.coordinateBase) {
            glBindBuffer(GL_ARRAY_BUFFER, coordinates_.name);
            glVertexAttribPointer(
                1, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float),
                reinterpret_cast<const void*>(coordinates_.written +
                                              run.coordinateBase * 3 * sizeof(float)));
        }
        const BlendFactors factors = blendFactors(state.op);
        const DrawProgram& wanted = programs.draw(state.sampling, factors.exactSource);
        // A program of its own keeps its uniforms: a change of program sets them all.
        const bool newProgram = program != &wanted;
        if (newProgram) {
            glUseProgram(wanted.program);
            program = &wanted;
        }
        if (!last || last->state.framebuffer != state.framebuffer) {
            glBindFramebuffer(GL_FRAMEBUFFER, state.framebuffer);
            glViewport(0, 0, state.width, state.height);
        }
        if (newProgram || last->state.width != state.width || last->state.height != state.height)
            glUniform2f(program->targetSize, float(state.width), float(state.height));
        if (!last || last->state.texture != state.texture)
            glBindTexture(GL_TEXTURE_2D, state.texture);
        if (!last || last->state.op != state.op)
            glBlendFuncSeparate(factors.source, factors.destination, factors.source,
                                factors.destination);
        if (newProgram || last->state.opacity != state.opacity)
            glUniform1f(program->opacity, float(state.opacity));
        if (newProgram ||
            !std::equal(state.rectangle, state.rectangle + 4, last->state.rectangle)) {
            glUniform4iv(program->rectangle, 1, state.rectangle);
            if (program->texelStep >= 0)
                glUniform2f(program->texelStep, 1.0f / (256.0f * float(state.rectangle[2] + 1)),
                            1.0f / (256.0f * float(state.rectangle[3] + 1)));
        }
        glDrawElements(GL_TRIANGLES, GLsizei(run.indexCount), GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(indices_.written +
                                                     run.firstIndex * sizeof(std::uint32_t)));
        ++statistics_.drawCalls;
        last = &run;
    }
    glBindSampler(0, 0);
    runs_.clear();
    positionData_.clear();
    coordinateData_.clear();
    indexData_.clear();
}

}  // namespace gl
