#include "engine/vertex_array.h"

namespace engine {

namespace {

// Value-initialised vertices; make_shared of an array where the library has it
// (emscripten's libc++ has not).
std::shared_ptr<ZentVector3D[]> allocateVertices(std::size_t count) {
#if defined(__cpp_lib_shared_ptr_arrays) && __cpp_lib_shared_ptr_arrays >= 201707L
    return std::make_shared<ZentVector3D[]>(count);
#else
    return std::shared_ptr<ZentVector3D[]>(new ZentVector3D[count]());
#endif
}

}  // namespace

ZentVertexArray::ZentVertexArray(ZentContext*, std::uint32_t count)
    : vertices(allocateVertices(std::size_t(count) * 3)), vertexCount(count) {}

ZentVertexArray::~ZentVertexArray() = default;

}  // namespace engine
