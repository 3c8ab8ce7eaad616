#pragma once

// Quad: a flat (or bilinear) textured surface of tilesU × tilesV tiles, lit per
// vertex. Corners A, B, C, D run counter-clockwise seen from the side the
// normal points to; u runs A→B, v runs A→D. One unit normal for every vertex.

#include <cstdint>
#include <memory>

#include "scene/object3d.h"

namespace engine {
class ZentContext;
class ZentTexture;
class ZentVertexArray;
}  // namespace engine

namespace scene {

class Quad : public Object3D {
public:
    // The largest vertex count 16-bit indices reach.
    static constexpr std::uint64_t kMaximumVertexCount = 65536;

    // A grid of tiles between the four corners, with a texture coordinate (in
    // texels, w = 1) per corner. Throws std::string, in this order:
    //  "ERROR: A quad must have a texture map",
    //  "ERROR: A quad must have at least one tile",
    //  "ERROR: A quad cannot have more than 65536 vertices" ((tilesU + 1) × (tilesV + 1)).
    Quad(engine::ZentContext* context, const engine::ZentVector3D& a,
         const engine::ZentVector3D& textureA, const engine::ZentVector3D& b,
         const engine::ZentVector3D& textureB, const engine::ZentVector3D& c,
         const engine::ZentVector3D& textureC, const engine::ZentVector3D& d,
         const engine::ZentVector3D& textureD, std::shared_ptr<engine::ZentTexture> texture,
         std::uint32_t tilesU, std::uint32_t tilesV);
    // One tile of width × height in the plane z = 1, centred on the z axis,
    // facing +z, showing the whole texture upright. Throws
    // "ERROR: A quad must have a texture and normal map" for an empty texture.
    Quad(engine::ZentContext* context, std::shared_ptr<engine::ZentTexture> texture, float width,
         float height);
    ~Quad() override;

    const std::shared_ptr<engine::ZentTexture>& getTexture() const { return texture; }
    const std::shared_ptr<engine::ZentVertexArray>& getVertexArray() const { return vertices; }
    const std::uint16_t* getIndices() const { return indices.get(); }
    std::uint32_t getIndexCount() const { return indexCount; }

protected:
    // Binds the texture to stage 0 and submits the indexed triangles.
    void draw(engine::ZentContext& context) override;

private:
    std::shared_ptr<engine::ZentTexture> texture;
    std::shared_ptr<engine::ZentVertexArray> vertices;
    std::unique_ptr<std::uint16_t[]> indices;
    std::uint32_t indexCount = 0;
};

}  // namespace scene
