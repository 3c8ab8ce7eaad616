#pragma once

// Sphere: a textured ball on a latitude–longitude grid, centred on the model
// origin with its poles on the y axis (first pole at −r). The texture wraps
// once: across the picture around the equator (θ = 0 on +z, growing towards
// +x), down the picture from the bottom pole up. Each pole has one vertex per
// tile column so that every polar triangle samples the middle of its tile.

#include <cstdint>
#include <memory>

#include "scene/object3d.h"

namespace engine {
class ZentContext;
class ZentTexture;
class ZentVertexArray;
}  // namespace engine

namespace scene {

class Sphere : public Object3D {
public:
    // The largest vertex count 16-bit indices reach.
    static constexpr std::uint64_t kMaximumVertexCount = 65536;

    // (tilesAround + 1) × (tilesPoleToPole + 1) vertices, stored column by
    // column; 6 × tilesAround × (tilesPoleToPole − 1) indices. Throws
    // std::string, in this order:
    //  "ERROR: A sphere must have a texture map",
    //  "ERROR: A sphere cannot be constructed with fewer than 4x2 tiles",
    //  "ERROR: A sphere cannot have more than 65536 vertices".
    Sphere(engine::ZentContext* context, std::shared_ptr<engine::ZentTexture> texture,
           std::uint32_t tilesAround, std::uint32_t tilesPoleToPole, float radius);
    ~Sphere() override;

    float getRadius() const { return radius; }
    const std::shared_ptr<engine::ZentTexture>& getTexture() const { return texture; }
    const std::shared_ptr<engine::ZentVertexArray>& getVertexArray() const { return vertices; }
    const std::uint16_t* getIndices() const { return indices.get(); }
    std::uint32_t getIndexCount() const { return indexCount; }

protected:
    // Binds the texture to stage 0 and submits the indexed triangles.
    void draw(engine::ZentContext& context) override;

private:
    float radius = 0.0f;
    std::shared_ptr<engine::ZentTexture> texture;
    std::shared_ptr<engine::ZentVertexArray> vertices;
    std::unique_ptr<std::uint16_t[]> indices;
    std::uint32_t indexCount = 0;
};

}  // namespace scene
