#pragma once

// Cuboid: a box with a texture map per face. Its constructor validates the
// sizes and the six textures and prepares a four-vertex array per face; no face
// geometry is built yet and draw submits nothing, so a cuboid is invisible.

#include <array>
#include <memory>

#include "scene/object3d.h"

namespace engine {
class ZentContext;
class ZentTexture;
class ZentVertexArray;
}  // namespace engine

namespace scene {

class Cuboid : public Object3D {
public:
    static constexpr int kFaceCount = 6;

    // Faces 0 … 5, then the edge lengths along x, y, z. Throws std::string, in
    // this order:
    //  "ERROR: Attempted to construct a cuboid with 0 or negative size" (a length
    //      ≤ 0; NaN passes),
    //  "ERROR: One or more texture maps were missing when creating a cuboid".
    Cuboid(engine::ZentContext* context, std::shared_ptr<engine::ZentTexture> face0,
           std::shared_ptr<engine::ZentTexture> face1, std::shared_ptr<engine::ZentTexture> face2,
           std::shared_ptr<engine::ZentTexture> face3, std::shared_ptr<engine::ZentTexture> face4,
           std::shared_ptr<engine::ZentTexture> face5, float sizeX, float sizeY, float sizeZ);
    ~Cuboid() override;

    const std::shared_ptr<engine::ZentTexture>& getFaceTexture(int face) const {
        return faces.at(face).texture;
    }
    // Four vertices, left zeroed.
    const std::shared_ptr<engine::ZentVertexArray>& getFaceVertexArray(int face) const {
        return faces.at(face).vertices;
    }

protected:
    // Nothing to draw.
    void draw(engine::ZentContext& context) override;

private:
    // Destroyed face 5 down to face 0, each its vertex array before its texture.
    struct Face {
        std::shared_ptr<engine::ZentTexture> texture;
        std::shared_ptr<engine::ZentVertexArray> vertices;
    };
    std::array<Face, kFaceCount> faces;
};

}  // namespace scene
