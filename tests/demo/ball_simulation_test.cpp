// The ball's fixed-step simulation inside the room.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "demo/demo_world.h"
#include "scene/object_physics_state.h"
#include "scene/sphere.h"
#include "tests/demo/demo_test_support.h"
#include "tests/support/headless_display.h"
#include "tests/support/thrown_message.h"

using namespace engine;
using namespace scene;
using namespace demo;

namespace {

constexpr std::uint64_t kStep = 5000;
constexpr std::uint64_t kStart = 1'000'000;

class BallSimulationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("ALSOFT_DRIVERS", "null", 1);
        demo_test::enterDataFolder();
    }

    void SetUp() override {
        world = std::make_unique<DemoWorld>(&display.context(), kStep);
        world->startTime(kStart);
    }

    // Runs exactly one more step.
    void stepOnce() { world->simulate(world->getSimulatedTime() + kStep); }

    // The ball's centre lies inside the room, one radius from every plane
    // (within `slack`).
    static void expectInsideRoom(const ZentVector3D& p, float slack, std::uint64_t step) {
        const float r = room::kBallRadius;
        ASSERT_GE(p.y, room::kFloorY + r - slack) << "step " << step;
        ASSERT_LE(p.y, room::kCeilingY - r + slack) << "step " << step;
        ASSERT_GE(p.x, -room::kHalfWidthX + r - slack) << "step " << step;
        ASSERT_LE(p.x, room::kHalfWidthX - r + slack) << "step " << step;
        ASSERT_GE(p.z, -room::kHalfDepthZ + r - slack) << "step " << step;
        ASSERT_LE(p.z, room::kHalfDepthZ - r + slack) << "step " << step;
    }

    test_support::HeadlessDisplay display{64, 64};
    std::unique_ptr<DemoWorld> world;
};

TEST_F(BallSimulationTest, SimulateBeforeStartTimeFails) {
    DemoWorld fresh(&display.context(), kStep);
    EXPECT_EQ(test_support::thrownMessage([&] { fresh.simulate(kStart); }),
              "ERROR: simulate() called before calling startTime()");
}

TEST_F(BallSimulationTest, StepsAndReturnedLead) {
    struct Case {
        std::uint64_t after;  // µs after the simulated time
        std::uint64_t steps;  // steps expected to run
        std::uint64_t ahead;  // expected result
    };
    const Case cases[] = {{0, 0, 0},
                          {1, 1, kStep - 1},
                          {kStep, 1, 0},
                          {3 * kStep, 3, 0},
                          {3 * kStep + 1, 4, kStep - 1}};
    for (const Case& c : cases) {
        SetUp();
        const std::uint64_t before = world->getSimulatedTime();
        EXPECT_EQ(world->simulate(before + c.after), c.ahead) << c.after;
        EXPECT_EQ(world->getSimulatedTime(), before + c.steps * kStep) << c.after;
    }
    // A time the simulation is already past runs nothing and says how far ahead it is.
    const std::uint64_t simulated = world->getSimulatedTime();
    EXPECT_EQ(world->simulate(simulated - 1234), 1234u);
    EXPECT_EQ(world->getSimulatedTime(), simulated);
}

TEST_F(BallSimulationTest, FirstFloorContactReversesTheFallAndSpinsTheBall) {
    ObjectPhysicsState& physics = world->getBallPhysics();
    for (int step = 1; step <= 112; ++step) {
        stepOnce();
        ASSERT_EQ(world->getBounceCount(), 0u) << "no contact before step 113, step " << step;
    }
    // The rates that move step 113 (the state holds the rates of the next step).
    const ZentVector3D v = physics.velocity();
    const ZentVector3D w = physics.angularVelocity();
    const ZentVector3D a = physics.acceleration();
    ASSERT_LT(v.y, 0.0f);

    stepOnce();
    EXPECT_EQ(world->getBounceCount(), 1u);
    // Restitution 1: exactly the vertical velocity reversed, then gravity added.
    const ZentVector3D after = physics.velocity();
    EXPECT_EQ(after.x, v.x);
    EXPECT_EQ(after.y, -v.y + a.y);
    EXPECT_EQ(after.z, v.z);
    // Friction against the horizontal motion adds spin about a horizontal axis.
    const float r = room::kBallRadius;
    const ZentVector3D spin = physics.angularVelocity();
    EXPECT_FLOAT_EQ(spin.x, w.x + 0.4f * v.z / r);
    EXPECT_FLOAT_EQ(spin.y, w.y);
    EXPECT_FLOAT_EQ(spin.z, w.z - 0.4f * v.x / r);
    // The ball leaves the floor from its contact height, not below it.
    EXPECT_GE(physics.currentPose().position.y, r - 1e-4f);
}

TEST_F(BallSimulationTest, TenMinutesNeverLeaveTheRoom) {
    const std::uint64_t tenMinutes = 10ull * 60 * 1'000'000;
    const std::uint64_t frame = 16'667;  // about 60 frames per second
    ObjectPhysicsState& physics = world->getBallPhysics();
    std::uint64_t steps = 0;
    float highestSpeed = 0.0f;
    for (std::uint64_t t = kStart + frame; t <= kStart + tenMinutes; t += frame) {
        world->simulate(t);
        ++steps;
        expectInsideRoom(physics.currentPose().position, 1e-3f, steps);
        if (HasFatalFailure()) return;
        highestSpeed = std::max(highestSpeed, length(physics.velocity()));
    }
    EXPECT_GT(world->getBounceCount(), 100u);
    // No energy gained at the walls: the speed stays that of a drop from the start height.
    const float s = float(kStep) / 1e6f;
    EXPECT_LT(highestSpeed, 8.0f * s) << "per step";
}

TEST_F(BallSimulationTest, CornersAreHandledInOneStep) {
    // Aimed into the corner x = 3, z = 2 near the floor: several planes in one step.
    ObjectPhysicsState& physics = world->getBallPhysics();
    const float s = float(kStep) / 1e6f;
    Pose& pose = physics.currentPose();
    pose.position = {3.0f - room::kBallRadius - 0.001f, room::kBallRadius + 0.001f,
                     2.0f - room::kBallRadius - 0.001f};
    physics.previousPose() = pose;
    physics.setVelocity({2.0f * s, -2.0f * s, 2.0f * s});
    stepOnce();
    const ZentVector3D v = physics.velocity();
    EXPECT_LT(v.x, 0.0f);
    EXPECT_LT(v.z, 0.0f);
    EXPECT_GT(v.y, 0.0f);
    expectInsideRoom(physics.currentPose().position, 1e-4f, 1);
}

TEST_F(BallSimulationTest, ALongPauseIsCaughtUpStepByStep) {
    // 40 minutes: past 2^31 µs, which a 32-bit difference would misread.
    const std::uint64_t gap = 40ull * 60 * 1'000'000;
    const std::uint64_t before = world->getSimulatedTime();
    const std::uint64_t ahead = world->simulate(before + gap + 1);
    EXPECT_EQ(ahead, kStep - 1);
    EXPECT_EQ(world->getSimulatedTime(), before + (gap / kStep + 1) * kStep);
    expectInsideRoom(world->getBallPhysics().currentPose().position, 1e-3f, 0);
}

}  // namespace
