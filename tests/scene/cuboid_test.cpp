/*
 * Checks that a cuboid refuses bad sizes and missing textures, in that order, and that a valid one
 * keeps its six faces. Rendering it passes its transform and material to the context but queues no
 * geometry. The construction cases run without a context; the render test uses a headless one.
 */
#include "scene/cuboid.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "engine/context.h"
#include "engine/vertex_array.h"
#include "tests/scene/headless_context.h"
#include "tests/scene/texture_maker.h"
#include "tests/support/thrown_message.h"

using namespace engine;
using namespace scene;

namespace {

using test_support::thrownMessage;
using Faces = std::array<std::shared_ptr<ZentTexture>, Cuboid::kFaceCount>;

// Each face gets a texture of its own, so comparing the shared pointers later also detects faces
// stored in the wrong order.
Faces allFaces() {
    Faces faces;
    for (auto& face : faces) {
        face = scene_test::makeTexture(8, 8);
    }
    return faces;
}

std::unique_ptr<Cuboid> makeCuboid(ZentContext* context, const Faces& f, float x, float y,
                                   float z) {
    return std::make_unique<Cuboid>(context, f[0], f[1], f[2], f[3], f[4], f[5], x, y, z);
}

struct CheckCase {
    const char* name;
    float x, y, z;
    int missingFace;      // −1: all six present
    std::string message;  // kNothingThrown: constructed
};

TEST(CuboidShell, ChecksSizesBeforeTextures) {
    const std::string badSize = "ERROR: Attempted to construct a cuboid with 0 or negative size";
    const std::string missing =
        "ERROR: One or more texture maps were missing when creating a cuboid";
    // Ordered comparisons with NaN are false, so a test of the form x <= 0 does not reject it and
    // construction goes through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const CheckCase cases[] = {
        {"zero height", 1, 0, 1, -1, badSize},
        {"negative depth", 1, 1, -0.5f, -1, badSize},
        {"face 3 missing", 1, 1, 1, 3, missing},
        {"face 0 missing", 1, 1, 1, 0, missing},
        {"size wins over a missing face", -1, 1, 1, 3, badSize},
        {"not a number passes the size test", nan, 1, 1, -1, test_support::kNothingThrown},
        {"valid", 2, 3, 4, -1, test_support::kNothingThrown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Faces faces = allFaces();
        if (c.missingFace >= 0) {
            faces[c.missingFace].reset();
        }
        // The returned pointer is dropped inside the lambda, so a cuboid that was constructed is
        // destroyed again at once and only the message remains to compare.
        EXPECT_EQ(thrownMessage([&] { makeCuboid(nullptr, faces, c.x, c.y, c.z); }), c.message);
    }
}

TEST(CuboidShell, KeepsItsFacesAndDrawsNothing) {
    scene_test::HeadlessContext context;
    const Faces faces = allFaces();
    const auto cuboid = makeCuboid(context.get(), faces, 1, 1, 1);
    for (int face = 0; face < Cuboid::kFaceCount; ++face) {
        EXPECT_EQ(cuboid->getFaceTexture(face), faces[face]);
        EXPECT_EQ(cuboid->getFaceVertexArray(face)->getVertexCount(), 4u);
    }

    cuboid->getTransform().translate(0, 0, -5);
    cuboid->setMaterial(0.5f, 0.25f, 0.125f, 4.0f);
    cuboid->render(*context);
    // Element 14 holds the z translation. It and the material show that render did reach the
    // context, so the empty queues below do not merely mean that nothing ran.
    EXPECT_EQ(context->getModelMatrix()[14], -5.0f);
    float shininess = 0.0f;
    EXPECT_EQ(context->getMaterial(&shininess), ZentVector3D(0.5f, 0.25f, 0.125f));
    EXPECT_EQ(shininess, 4.0f);
    EXPECT_EQ(context->getQueuedVertexCount(), 0u);
    EXPECT_EQ(context->getQueuedIndexCount(), 0u);
}

}  // namespace
