#include "scene/quad.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>

#include "engine/context.h"
#include "engine/texture.h"
#include "engine/vertex_array.h"

namespace scene {

using engine::cross;
using engine::dot;
using engine::ZentContext;
using engine::ZentTexture;
using engine::ZentVector3D;
using engine::ZentVertexArray;

namespace {

// Used when the corners give no direction at all (the cross products cancel
// or vanish): the face of the single-tile quad.
constexpr ZentVector3D kDegenerateQuadNormal = {0.0f, 0.0f, 1.0f};

// The bilinear blend that gives a at (0, 0), b at (1, 0), c at (1, 1) and d at (0, 1).
ZentVector3D bilinear(const ZentVector3D& a, const ZentVector3D& b, const ZentVector3D& c,
                      const ZentVector3D& d, float u, float v) {
    return a + (b - a) * u + ((d - a) * (1.0f - u) + (c - b) * u) * v;
}

}  // namespace

Quad::Quad(ZentContext* context, const ZentVector3D& a, const ZentVector3D& textureA,
           const ZentVector3D& b, const ZentVector3D& textureB, const ZentVector3D& c,
           const ZentVector3D& textureC, const ZentVector3D& d, const ZentVector3D& textureD,
           std::shared_ptr<ZentTexture> texture_, std::uint32_t tilesU, std::uint32_t tilesV)
    : texture(std::move(texture_)) {
    // Counted in 64 bits: (tilesU + 1) × (tilesV + 1) wraps in 32. Nothing is
    // allocated for a grid that 16-bit indices could not address.
    const std::uint64_t vertexCount = (std::uint64_t(tilesU) + 1) * (std::uint64_t(tilesV) + 1);
    const bool indexable = vertexCount <= kMaximumVertexCount;
    if (indexable) {
        vertices = std::make_shared<ZentVertexArray>(context, std::uint32_t(vertexCount));
        indexCount = 6 * tilesU * tilesV;
        indices = std::make_unique<std::uint16_t[]>(indexCount);
    }
    if (!texture) {
        throw std::string("ERROR: A quad must have a texture map");
    }
    if (tilesU == 0 || tilesV == 0) {
        throw std::string("ERROR: A quad must have at least one tile");
    }
    if (!indexable) {
        throw std::string("ERROR: A quad cannot have more than 65536 vertices");
    }

    // The sum of the three cross products is twice the vector area of the
    // polygon A, B, C, D, a stable normal even when C lies out of the plane.
    const ZentVector3D toB = b - a;
    const ZentVector3D toC = c - a;
    const ZentVector3D toD = d - a;
    ZentVector3D normal = cross(toB, toC) + cross(toB, toD) + cross(toC, toD);
    const float normalLength = std::sqrt(dot(normal, normal));
    if (normalLength > 0.0f) {
        normal =
            ZentVector3D(normal.x / normalLength, normal.y / normalLength, normal.z / normalLength);
    } else {
        normal = kDegenerateQuadNormal;
    }

    ZentVector3D* out = vertices->getVertices().get();
    const int stride = vertices->getVectorsPerVertex();
    for (std::uint32_t i = 0; i <= tilesV; ++i) {
        const float v = float(i) / float(tilesV);
        for (std::uint32_t j = 0; j <= tilesU; ++j) {
            const float u = float(j) / float(tilesU);
            ZentVector3D* vertex = out + std::size_t(i * (tilesU + 1) + j) * stride;
            vertex[0] = bilinear(a, b, c, d, u, v);
            vertex[1] = normal;
            vertex[2] = bilinear(textureA, textureB, textureC, textureD, u, v);
        }
    }

    // Two triangles per tile, (k, k + 1, k + r + 1) and (k, k + r + 1, k + r),
    // wound like the corners.
    const std::uint16_t rowLength = std::uint16_t(tilesU + 1);
    std::uint16_t* index = indices.get();
    for (std::uint32_t i = 0; i < tilesV; ++i) {
        for (std::uint32_t j = 0; j < tilesU; ++j) {
            const std::uint16_t k = std::uint16_t(i * rowLength + j);
            *index++ = k;
            *index++ = std::uint16_t(k + 1);
            *index++ = std::uint16_t(k + rowLength + 1);
            *index++ = k;
            *index++ = std::uint16_t(k + rowLength + 1);
            *index++ = std::uint16_t(k + rowLength);
        }
    }
}

Quad::Quad(ZentContext* context, std::shared_ptr<ZentTexture> texture_, float width, float height)
    : texture(std::move(texture_)),
      vertices(std::make_shared<ZentVertexArray>(context, 4)),
      indices(std::make_unique<std::uint16_t[]>(6)),
      indexCount(6) {
    if (!texture) {
        throw std::string("ERROR: A quad must have a texture and normal map");
    }
    const float textureWidth = float(texture->getWidth());
    const float textureHeight = float(texture->getHeight());
    const float w = width / 2.0f;
    const float h = height / 2.0f;
    const ZentVector3D facing(0.0f, 0.0f, 1.0f);

    // Nine consecutive floats per vertex: position, normal, texture coordinate.
    // The picture's top row (t = 0) is at +y.
    ZentVector3D* out = vertices->getVertices().get();
    const ZentVector3D corners[4][3] = {
        {{-w, -h, 1.0f}, facing, {0.0f, textureHeight, 1.0f}},
        {{w, -h, 1.0f}, facing, {textureWidth, textureHeight, 1.0f}},
        {{w, h, 1.0f}, facing, {textureWidth, 0.0f, 1.0f}},
        {{-w, h, 1.0f}, facing, {0.0f, 0.0f, 1.0f}},
    };
    for (int corner = 0; corner < 4; ++corner) {
        for (int vector = 0; vector < 3; ++vector) {
            out[corner * 3 + vector] = corners[corner][vector];
        }
    }

    const std::uint16_t order[6] = {0, 1, 2, 0, 2, 3};
    std::copy(std::begin(order), std::end(order), indices.get());
}

Quad::~Quad() = default;

void Quad::draw(ZentContext& context) {
    context.setTexture(texture, 0, 0);
    context.drawIndexedTriangles(indices.get(), indexCount, vertices);
}

}  // namespace scene
