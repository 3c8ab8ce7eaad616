#pragma once

// ZentVertexArray: the vertices of one mesh in model space. Vertex i occupies
// vectors 3i (position), 3i + 1 (normal, used as stored) and 3i + 2 (texture
// coordinate s, t in texels of the stage-0 texture, w normally 1).

#include <cstdint>
#include <memory>

#include "engine/math.h"

namespace engine {

class ZentContext;

class ZentVertexArray {
public:
    // Allocates vertexCount × 3 vectors (zeroed). The context is not used.
    ZentVertexArray(ZentContext* context, std::uint32_t vertexCount);
    virtual ~ZentVertexArray();

    // Shared access to the vectors; they stay alive while the reference does.
    std::shared_ptr<ZentVector3D[]> getVertices() const { return vertices; }
    int getVectorsPerVertex() const { return vectorsPerVertex; }
    std::uint32_t getVertexCount() const { return vertexCount; }
    // The vectors without taking a reference (hot paths).
    const ZentVector3D* data() const { return vertices.get(); }

private:
    std::shared_ptr<ZentVector3D[]> vertices;
    std::int32_t vectorsPerVertex = 3;
    std::uint32_t vertexCount = 0;
};

}  // namespace engine
