/*
 * Gives tests access to single vertices of a vertex array by reference, compares vectors within a
 * tolerance and computes the normals of indexed triangles.
 */
#pragma once

// Reading the vertices of a mesh in tests: vertex k is vectors 3k … 3k + 2.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "engine/math.h"
#include "engine/vertex_array.h"

namespace scene_test {

inline const engine::ZentVector3D& position(const engine::ZentVertexArray& array, std::uint32_t k) {
    // The index is widened before the multiplication, so the product is formed in std::size_t
    // rather than in 32 bits.
    return array.data()[std::size_t(k) * array.getVectorsPerVertex()];
}
inline const engine::ZentVector3D& normal(const engine::ZentVertexArray& array, std::uint32_t k) {
    return array.data()[std::size_t(k) * array.getVectorsPerVertex() + 1];
}
inline const engine::ZentVector3D& textureCoordinate(const engine::ZentVertexArray& array,
                                                     std::uint32_t k) {
    return array.data()[std::size_t(k) * array.getVectorsPerVertex() + 2];
}

inline void expectVectorNear(const engine::ZentVector3D& actual,
                             const engine::ZentVector3D& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The right-hand normal (not normalised) of triangle t of an index list.
inline engine::ZentVector3D triangleNormal(const engine::ZentVertexArray& array,
                                           const std::uint16_t* indices, std::uint32_t t) {
    const engine::ZentVector3D& a = position(array, indices[3 * t]);
    const engine::ZentVector3D& b = position(array, indices[3 * t + 1]);
    const engine::ZentVector3D& c = position(array, indices[3 * t + 2]);
    // The order of the corners sets the sign: (0, 0, 0), (1, 0, 0), (0, 1, 0) gives (0, 0, 1), and
    // swapping the last two gives (0, 0, −1). A triangle without area gives the zero vector.
    return engine::cross(b - a, c - a);
}

}  // namespace scene_test
