/*
 * Allocates one shared block holding a mesh's vertices.
 */
#include "engine/vertex_array.h"

namespace engine {

// The count is widened before tripling, so the product is computed in size_t.
ZentVertexArray::ZentVertexArray(ZentContext*, std::uint32_t count)
    : vertices(std::make_shared<ZentVector3D[]>(std::size_t(count) * 3)), vertexCount(count) {}

ZentVertexArray::~ZentVertexArray() = default;

}  // namespace engine
