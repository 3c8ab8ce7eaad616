/*
 * Fills six face records, each with a texture and its own vertex array, then checks the arguments;
 * with draw empty, render still sets the model matrix and material on the context.
 */
#include "scene/cuboid.h"

#include <string>
#include <utility>

#include "engine/texture.h"
#include "engine/vertex_array.h"

namespace scene {

using engine::ZentContext;
using engine::ZentTexture;
using engine::ZentVertexArray;

Cuboid::Cuboid(ZentContext* context, std::shared_ptr<ZentTexture> face0,
               std::shared_ptr<ZentTexture> face1, std::shared_ptr<ZentTexture> face2,
               std::shared_ptr<ZentTexture> face3, std::shared_ptr<ZentTexture> face4,
               std::shared_ptr<ZentTexture> face5, float sizeX, float sizeY, float sizeZ) {
    std::shared_ptr<ZentTexture> textures[kFaceCount] = {std::move(face0), std::move(face1),
                                                         std::move(face2), std::move(face3),
                                                         std::move(face4), std::move(face5)};
    for (int face = 0; face < kFaceCount; ++face) {
        faces[face].texture = std::move(textures[face]);
        faces[face].vertices = std::make_shared<ZentVertexArray>(context, 4);
    }
    // The checks follow the allocations, so a rejected call has already made six vertex arrays;
    // unwinding destroys the faces member and drops its references.
    if (sizeX <= 0.0f || sizeY <= 0.0f || sizeZ <= 0.0f) {
        throw std::string("ERROR: Attempted to construct a cuboid with 0 or negative size");
    }
    // Reads faces because the first loop moved the pointers out of textures, leaving that array
    // empty.
    for (const Face& face : faces) {
        if (!face.texture) {
            throw std::string(
                "ERROR: One or more texture maps were missing when creating a cuboid");
        }
    }
}

Cuboid::~Cuboid() = default;

void Cuboid::draw(ZentContext&) {}

}  // namespace scene
