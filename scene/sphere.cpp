/*
 * Builds a textured sphere mesh once, in the constructor, and afterwards only hands it to the
 * context on draw. The tile counts first size the vertex and index arrays, then the arguments are
 * checked, and only a grid that passes is filled, column by column from the bottom pole to the
 * top. The index loop relies on that layout: the next vertex of a column is 1 further on, the same
 * vertex of the next column poleToPole + 1. draw() tests nothing, because a constructor that
 * returns has left a texture and both arrays in place.
 */
#include "scene/sphere.h"

#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "engine/context.h"
#include "engine/texture.h"
#include "engine/vertex_array.h"

namespace scene {

using engine::ZentContext;
using engine::ZentTexture;
using engine::ZentVector3D;
using engine::ZentVertexArray;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

}  // namespace

Sphere::Sphere(ZentContext* context, std::shared_ptr<ZentTexture> texture_,
               std::uint32_t tilesAround, std::uint32_t tilesPoleToPole, float radius_)
    : texture(std::move(texture_)) {
    const std::uint32_t around = tilesAround;
    const std::uint32_t poleToPole = tilesPoleToPole;
    // Counted in 64 bits so that neither the vertex count nor the index count of
    // a grid that will be refused (too large, or fewer than two rows of tiles)
    // wraps; such a grid gets no arrays.
    const std::uint64_t vertexCount = (std::uint64_t(poleToPole) + 1) * (std::uint64_t(around) + 1);
    const bool indexable = vertexCount <= kMaximumVertexCount;
    // Zero rows are kept out here because poleToPole - 1 below would wrap to 4294967295.
    if (indexable && poleToPole >= 1) {
        vertices = std::make_shared<ZentVertexArray>(context, std::uint32_t(vertexCount));
        // Each column has two pole triangles and 2 * (poleToPole - 2) inner ones, so 4x2 tiles
        // give 15 vertices and 24 indices.
        indexCount = 6 * around * (poleToPole - 1);
        indices = std::make_unique<std::uint16_t[]>(indexCount);
    }
    // A throw from here on releases the arrays through their smart pointers.
    if (!texture) {
        throw std::string("ERROR: A sphere must have a texture map");
    }
    if (around < 4 || poleToPole < 2) {
        throw std::string("ERROR: A sphere cannot be constructed with fewer than 4x2 tiles");
    }
    if (!indexable) {
        throw std::string("ERROR: A sphere cannot have more than 65536 vertices");
    }

    radius = radius_;
    const float textureWidth = float(texture->getWidth());
    const float textureHeight = float(texture->getHeight());
    const float r = radius;

    ZentVector3D* out = vertices->getVertices().get();
    const int stride = vertices->getVectorsPerVertex();
    const std::uint32_t columnLength = poleToPole + 1;
    // Runs one past the last tile: the closing column repeats the positions of column 0, up to
    // rounding, but with u = textureWidth instead of 0. Sharing column 0 would run the texture
    // backwards across the last tile.
    for (std::uint32_t i = 0; i <= around; ++i) {
        const float s = float(i) / float(around);
        const float theta = s * kTwoPi;
        const float sinTheta = std::sin(theta);
        const float cosTheta = std::cos(theta);
        // The pole vertices sit in the middle of their tile column.
        const float poleU = (s + 0.5f / float(around)) * textureWidth;
        ZentVector3D* column = out + std::size_t(i) * columnLength * stride;

        column[0] = {0.0f, -r, 0.0f};
        column[1] = {0.0f, -1.0f, 0.0f};
        column[2] = {poleU, 0.0f, 1.0f};
        for (std::uint32_t j = 1; j < poleToPole; ++j) {
            const float t = float(j) / float(poleToPole);
            const float phi = t * kPi;
            const float sinPhi = std::sin(phi);
            const float cosPhi = std::cos(phi);
            ZentVector3D* vertex = column + std::size_t(j) * stride;
            vertex[0] = {r * sinTheta * sinPhi, -r * cosPhi, r * cosTheta * sinPhi};
            // The position without its factor r, which has unit length by itself as sin² + cos² =
            // 1.
            vertex[1] = {sinTheta * sinPhi, -cosPhi, cosTheta * sinPhi};
            vertex[2] = {s * textureWidth, t * textureHeight, 1.0f};
        }
        ZentVector3D* last = column + std::size_t(poleToPole) * stride;
        last[0] = {0.0f, r, 0.0f};
        last[1] = {0.0f, 1.0f, 0.0f};
        last[2] = {poleU, textureHeight, 1.0f};
    }

    // Per column: a fan triangle at each pole and two triangles per inner tile,
    // all counter-clockwise seen from outside. The pole vertices of the closing
    // column (i = around) are never referenced.
    const std::uint16_t v = std::uint16_t(poleToPole);
    std::uint16_t* index = indices.get();
    for (std::uint32_t i = 0; i < around; ++i) {
        // b and c are the bottom poles of this column and the next. With 4x2 tiles, column 0 has b
        // = 0 and c = 3, giving the triangles 0-4-1 and 1-4-2 and no inner tile.
        const std::uint16_t b = std::uint16_t(i * columnLength);
        const std::uint16_t c = std::uint16_t(b + v + 1);
        *index++ = b;
        *index++ = std::uint16_t(c + 1);
        *index++ = std::uint16_t(b + 1);
        for (std::uint16_t j = 1; j + 1 < v; ++j) {
            *index++ = std::uint16_t(b + j);
            *index++ = std::uint16_t(c + j + 1);
            *index++ = std::uint16_t(b + j + 1);
            *index++ = std::uint16_t(b + j);
            *index++ = std::uint16_t(c + j);
            *index++ = std::uint16_t(c + j + 1);
        }
        *index++ = std::uint16_t(b + v - 1);
        *index++ = std::uint16_t(c + v - 1);
        *index++ = std::uint16_t(b + v);
    }
}

Sphere::~Sphere() = default;

void Sphere::draw(ZentContext& context) {
    context.setTexture(texture, 0, 0);
    context.drawIndexedTriangles(indices.get(), indexCount, vertices);
}

}  // namespace scene
