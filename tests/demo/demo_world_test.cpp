// The demo world: what it builds, how it draws a frame and its shadow projector.

#include "demo/demo_world.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "engine/context.h"
#include "scene/camera.h"
#include "scene/object3d.h"
#include "scene/object_physics_state.h"
#include "scene/quad.h"
#include "scene/sphere.h"
#include "tests/demo/demo_test_support.h"
#include "tests/support/headless_display.h"
#include "tests/support/recording_compositor.h"
#include "tests/support/thrown_message.h"

using namespace engine;
using namespace scene;
using namespace demo;

namespace {

// Checks the demo world at three levels: the objects it builds, the compositor requests one
// rendered frame causes, and the numbers in its shadow matrix. Each test gets a fresh DemoWorld
// over a small headless display whose compositor records its calls, so drawing is judged by the
// order and source of passes instead of by pixels. The projector tests move the light, recompute
// the matrix and send world points through project() to see where they land in the shadow picture.
class DemoWorldTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("ALSOFT_DRIVERS", "null", 1);
        demo_test::enterDataFolder();
    }

    void SetUp() override {
        auto recording = std::make_unique<test_support::RecordingCompositor>();
        // The pointer is taken before the move; the display owns the compositor from then on, so
        // it is valid only as long as the display.
        compositor = recording.get();
        display = std::make_unique<test_support::HeadlessDisplay>(96, 64, std::move(recording));
        world = std::make_unique<DemoWorld>(&display->context(), 5000);
    }

    // Where the shadow matrix sends a world point, in shadow-picture texels.
    static ZentVector3D project(const Matrix4& m, const ZentVector3D& p) {
        // The matrix yields homogeneous coordinates with the divisor in z, so s and t become
        // texels only after the division. z is returned undivided and must not be zero.
        const ZentVector3D stw = transformPoint(m, p);
        return {stw.x / stw.z, stw.y / stw.z, stw.z};
    }

    test_support::RecordingCompositor* compositor = nullptr;
    std::unique_ptr<test_support::HeadlessDisplay> display;
    // Declared after the display so that it is destroyed first, while the context it was built on
    // still exists.
    std::unique_ptr<DemoWorld> world;
};

TEST_F(DemoWorldTest, NullContextFails) {
    EXPECT_EQ(test_support::thrownMessage([] { DemoWorld world(nullptr, 5000); }),
              "ERROR: Cannot build the demo world without a valid Tessaro context");
}

TEST_F(DemoWorldTest, BuildsSevenObjectsWithTheBallLastAndOneLight) {
    const auto& objects = world->getObjects();
    ASSERT_EQ(objects.size(), 7u);
    EXPECT_EQ(objects.back(), world->getBall());
    // Elements 12 to 14 of the matrix hold the translation, here the ball's centre.
    const Matrix4& ball = world->getBall()->getTransform().forward;
    EXPECT_EQ(ZentVector3D(ball[12], ball[13], ball[14]), room::kBallStart);
    EXPECT_FLOAT_EQ(world->getBall()->getRadius(), 0.35f);
    ASSERT_EQ(world->getLights().size(), 1u);
    EXPECT_EQ(display->context().getLightCount(), 1u);
    EXPECT_TRUE(display->context().getBackFaceCulling());
    // The null driver is a working device: the world has its sound.
    EXPECT_TRUE(world->getAudioContext());
    EXPECT_TRUE(world->getBounceSample());
}

// Passes are told apart by the address of their source bitmap: ball, shadow or one of the
// surfaces.
TEST_F(DemoWorldTest, ShadowStageOnEverySurfaceButTheBall) {
    // Inside the room, looking at the long wall over the floor.
    Camera camera(96, 64, 12.5f, 0.2f, 0.2f, 0, 0, 100, 10000);
    camera.getTransform().translate(0, 1.25f, 1.9f);
    const platform::Bitmap* ballPicture = world->getBall()->getTexture()->getBitMap();
    const platform::Bitmap* shadowPicture = world->getShadowTexture()->getBitMap();
    std::set<const platform::Bitmap*> surfacePictures;
    // Stops one short of the end, because the last object is the ball. The cast to Quad is
    // unchecked and relies on the other objects all being quads.
    for (std::size_t i = 0; i + 1 < world->getObjects().size(); ++i) {
        surfacePictures.insert(
            static_cast<const Quad&>(*world->getObjects()[i]).getTexture()->getBitMap());
    }

    for (bool shadows : {true, false}) {
        SCOPED_TRACE(shadows ? "shadows on" : "shadows off");
        world->setShadowsEnabled(shadows);
        // Drops the calls of set-up and of the previous round, so the counts belong to a single
        // render.
        compositor->calls.clear();
        world->render(camera);
        // Sends out what is still queued; otherwise the last triangles could be absent from the
        // recorded calls.
        display->context().flush();

        // With two stages every surface's submission ends with a flush whose
        // last pass is the shadow; the ball, drawn last, never gets one.
        int shadowPasses = 0;
        int surfacePasses = 0;
        bool ballDrawn = false;
        for (const auto& call : compositor->calls) {
            if (!call.triangles) continue;
            if (call.source == ballPicture) ballDrawn = true;
            if (surfacePictures.count(call.source)) ++surfacePasses;
            if (call.source != shadowPicture) continue;
            ++shadowPasses;
            EXPECT_FALSE(ballDrawn) << "a shadow pass after the ball's";
            EXPECT_EQ(call.op, test_support::operator_number::kSourceOver);
            EXPECT_TRUE(call.sourceOpacity.has_value());
        }
        EXPECT_TRUE(ballDrawn);
        EXPECT_GE(surfacePasses, 3);
        // With shadows on, each recorded surface pass must be matched by one shadow pass; with
        // them off there must be none.
        EXPECT_EQ(shadowPasses, shadows ? surfacePasses : 0);
        EXPECT_EQ(display->context().getTextureStageCount(), 1u)
            << "the ball is drawn with one stage";
    }
}

TEST_F(DemoWorldTest, ShadowProjectorMapsOneBallRadiusTo110Texels) {
    // The light straight above the ball at the start: the projector's side axis is x.
    const Matrix4 shadow = world->computeShadowMatrix();
    const ZentVector3D centre = room::kBallStart;
    const float r = room::kBallRadius;
    const ZentVector3D c = project(shadow, centre);
    EXPECT_NEAR(c.x, 256.0f, 1e-3f);
    EXPECT_NEAR(c.y, 256.0f, 1e-3f);
    const ZentVector3D side = project(shadow, centre + ZentVector3D(r, 0, 0));
    // The sign is left open, so the picture may be mirrored. For a radius of 0.35 this scale is
    // about 314 texels per world unit at the ball's distance.
    EXPECT_NEAR(std::abs(side.x - c.x), 110.0f, 0.01f);
    EXPECT_NEAR(side.y, c.y, 1e-3f);

    // Off to one side the light sees the ball obliquely; one radius across the
    // line of sight still lands 110 texels from the centre.
    world->getLights().front()->setPosition({2.0f, 2.4f, 1.0f});
    const Matrix4 oblique = world->computeShadowMatrix();
    const ZentVector3D o = project(oblique, centre);
    EXPECT_NEAR(o.x, 256.0f, 1e-3f);
    EXPECT_NEAR(o.y, 256.0f, 1e-3f);
    const ZentVector3D towardsLight = ZentVector3D(2.0f, 2.4f, 1.0f) - centre;
    // The cross product is horizontal and at right angles to the line of sight, but its length is
    // the sine of the angle to the vertical, about 0.71 at 45°. That is why the next line divides
    // by its length. It would be zero for a light straight above, where the first half uses the x
    // axis instead.
    const ZentVector3D across = cross(ZentVector3D(0, 1, 0), towardsLight / length(towardsLight));
    const ZentVector3D edge = project(oblique, centre + across * (r / length(across)));
    // The offset may point anywhere in the picture, so its length is measured, not one coordinate.
    EXPECT_NEAR(std::hypot(edge.x - o.x, edge.y - o.y), 110.0f, 0.05f);
}

TEST_F(DemoWorldTest, LightInsideTheBallMapsEverythingToThePictureCentre) {
    // With the light at the ball's centre there is no direction to project along. The result must
    // still be finite and the same for every point; a NaN would fail the comparisons below, since
    // it equals nothing.
    world->getLights().front()->setPosition(room::kBallStart);
    const Matrix4 shadow = world->computeShadowMatrix();
    for (const ZentVector3D& p :
         {ZentVector3D(0, 0, 0), ZentVector3D(3, 2.5f, -2), ZentVector3D(-1, 1, 1)}) {
        const ZentVector3D t = project(shadow, p);
        EXPECT_EQ(t.x, 256.0f);
        EXPECT_EQ(t.y, 256.0f);
    }
}

TEST_F(DemoWorldTest, UpdateInStepWithNowShowsTheCurrentPose) {
    world->startTime(1'000'000);
    // Ten steps of 5000 µs end exactly at the time passed in, so nothing is left to blend with the
    // previous pose.
    world->update(1'000'000 + 10 * 5000);  // exactly ten steps: ahead = 0, alpha = 1
    const Pose& current = world->getBallPhysics().currentPose();
    const Matrix4& ball = world->getBall()->getTransform().forward;
    EXPECT_FLOAT_EQ(ball[12], current.position.x);
    EXPECT_FLOAT_EQ(ball[13], current.position.y);
    EXPECT_FLOAT_EQ(ball[14], current.position.z);
}

TEST(DemoWorldSeconds, SecondsBetweenIsAnUnsignedDifference) {
    // Arguments are in microseconds, the earlier first: 3,500,000 − 1,000,000 = 2,500,000 µs, or
    // 2.5 s.
    EXPECT_DOUBLE_EQ(DemoWorld::secondsBetween(1'000'000, 3'500'000), 2.5);
    EXPECT_DOUBLE_EQ(DemoWorld::secondsBetween(5, 5), 0.0);
}

}  // namespace
