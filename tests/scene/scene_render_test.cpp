// Scene objects drawn through the whole pipeline into the headless display.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "engine/context.h"
#include "engine/point_light.h"
#include "scene/camera.h"
#include "scene/quad.h"
#include "scene/sphere.h"
#include "tests/scene/headless_context.h"
#include "tests/scene/texture_maker.h"
#include "tests/support/golden.h"

using namespace engine;
using namespace scene;

namespace {

// Red and white squares, 8 × 4 across the picture like the demo's ball.
std::uint32_t ballColour(int x, int y) {
    return ((x / 16 + y / 16) % 2 == 0) ? 0xFFE02020u : 0xFFF0F0F0u;
}

// A blue-grey floor with a lighter grid line every 8 texels.
std::uint32_t floorColour(int x, int y) {
    return (x % 8 == 0 || y % 8 == 0) ? 0xFFA0B0C0u : 0xFF405060u;
}

TEST(SceneRender, LitSphereAboveAFloorThroughACamera) {
    scene_test::HeadlessContext context(64, 64);
    const float clearColour[4] = {0.1f, 0.1f, 0.15f, 1.0f};
    context->setClearColour(clearColour);
    // As in the demo: without culling the ball's far side would be drawn, and
    // lit, over its near side.
    context->setBackFaceCulling(true);
    context->addLight(std::make_shared<ZentPointLight>(ZentVector3D(-2, 3, 2), 0.3f, 0.8f, 0.6f));

    // The floor stays inside the image: no triangle crosses the border.
    Quad floor(context.get(), {-1.5f, 0, 1.5f}, {0, 64, 1}, {1.5f, 0, 1.5f}, {64, 64, 1},
               {1.5f, 0, -1.5f}, {64, 0, 1}, {-1.5f, 0, -1.5f}, {0, 0, 1},
               scene_test::makeTexture(64, 64, floorColour), 6, 6);
    Sphere ball(context.get(), scene_test::makeTexture(128, 64, ballColour), 16, 8, 0.6f);
    ball.getTransform().rotateY(0.4f);
    ball.getTransform().translate(0, 0.8f, 0);
    ball.setMaterial({1, 1, 1}, 12.0f);

    // A 64-pixel image 4 units wide at focal length 6, 6 units from (0, 0.5, 0)
    // and 30° above the horizontal.
    Camera camera(64, 64, 6.0f, 4.0f / 64, 4.0f / 64, 0, 0, 1, 100);
    camera.getTransform().translate(0, 0, 6);
    camera.getTransform().rotateX(-0.5235988f);
    camera.getTransform().translate(0, 0.5f, 0);

    context->clear();
    camera.apply(*context);
    floor.render(*context);
    ball.render(*context);
    context->finish();

    EXPECT_TRUE(test_support::matchesGolden(*context->getTargetBitMap(),
                                            "scene/0001_lit_sphere_above_floor",
                                            test_support::kExactImage));
}

}  // namespace
