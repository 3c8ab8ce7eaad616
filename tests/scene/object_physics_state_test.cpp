/*
 * Checks the stepping of an object's motion and the poses derived from it. The state takes its
 * first pose from an object's transform and keeps two pose slots, current and previous, whose
 * indices trade places. A step makes the old current pose the previous one and computes the new
 * one from the velocities, which are given per step and not per second. Interpolation then blends
 * the two slots, and the last tests convert poses to matrices and back.
 */
#include "scene/object_physics_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "scene/object3d.h"
#include "tests/scene/mesh_inspection.h"
#include "tests/support/thrown_message.h"

using namespace engine;
using namespace scene;

namespace {

using scene_test::expectVectorNear;

constexpr float kPi = std::numbers::pi_v<float>;

// Nothing is rendered here; the physics state needs the object for its transform, so draw can stay
// empty.
class PlainObject : public Object3D {
protected:
    void draw(ZentContext&) override {}
};

std::shared_ptr<Object3D> objectAt(const ZentVector3D& position) {
    auto object = std::make_shared<PlainObject>();
    object->getTransform().translate(position);
    return object;
}

// Compares component by component, so q and −q count as different although they describe the same
// rotation.
void expectQuaternionNear(const Quaternion& actual, const Quaternion& expected, float tolerance) {
    EXPECT_NEAR(actual.w, expected.w, tolerance);
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void expectPoseEq(const Pose& actual, const Pose& expected) {
    EXPECT_EQ(actual.position, expected.position);
    EXPECT_EQ(actual.orientation, expected.orientation);
}

TEST(PhysicsConstruction, BothSlotsHoldTheObjectPose) {
    ObjectPhysicsState state(objectAt({0, 1.875f, 0}));
    EXPECT_EQ(state.getCurrentIndex(), 0);
    EXPECT_EQ(state.getPreviousIndex(), 1);
    for (const Pose* pose : {&state.currentPose(), &state.previousPose()}) {
        EXPECT_EQ(pose->position, ZentVector3D(0, 1.875f, 0));
        EXPECT_EQ(pose->orientation, Quaternion(1, 0, 0, 0));
    }
    EXPECT_EQ(state.velocity(), ZentVector3D());
    EXPECT_EQ(state.angularAcceleration(), ZentVector3D());
    // Both slots start out equal, so interpolating before the first step is already valid and
    // returns that pose exactly for these alphas.
    for (const float alpha : {0.0f, 0.3f, 1.0f}) {
        expectPoseEq(state.interpolatedPose(alpha), state.currentPose());
    }
}

TEST(PhysicsConstruction, ReadsARotatedObject) {
    auto object = objectAt({1, 2, 3});
    // rotateInPlace leaves the position at (1, 2, 3). A quarter turn about z has the quaternion
    // (cos 45°, 0, 0, sin 45°), and both values are √0.5.
    object->getTransform().rotateInPlace({0, 0, 1}, kPi / 2);
    const ObjectPhysicsState state(object);
    const float h = std::sqrt(0.5f);
    expectQuaternionNear(state.currentPose().orientation, {h, 0, 0, h}, 1e-6f);
    expectVectorNear(state.currentPose().position, {1, 2, 3}, 1e-6f);
}

TEST(PhysicsConstruction, RefusesAnEmptyObject) {
    EXPECT_EQ(test_support::thrownMessage([] { ObjectPhysicsState state(nullptr); }),
              "ERROR: An object physics state needs an object");
}

TEST(PhysicsStep, SwapPosesTwiceRestoresBothIndices) {
    ObjectPhysicsState state(objectAt({0, 0, 0}));
    state.swapPoses();
    EXPECT_EQ(state.getCurrentIndex(), 1);
    EXPECT_EQ(state.getPreviousIndex(), 0);
    state.swapPoses();
    EXPECT_EQ(state.getCurrentIndex(), 0);
    EXPECT_EQ(state.getPreviousIndex(), 1);
}

// 200 steps per second: velocities per step are × s, accelerations × s².
TEST(PhysicsStep, BallisticSteps) {
    const float s = 1.0f / 200.0f;
    const ZentVector3D start(0, 1.875f, 0);
    ObjectPhysicsState state(objectAt(start));
    const ZentVector3D v0(0.75f * s, 0, 0.75f * s);
    const ZentVector3D a(0, -9.81f * s * s, 0);
    state.setVelocity(v0);
    state.setAcceleration(a);
    state.setAngularVelocity({});
    state.setAngularAcceleration({});

    state.step();
    // The position moves by the velocity from before the step, and the acceleration is added to
    // the velocity for the next one. After two steps the fall is therefore 0 + 1 = 1 times 9.81
    // s²; updating the velocity first would give 1 + 2 = 3 times.
    EXPECT_EQ(state.currentPose().position, start + v0);  // the starting velocity, exactly
    EXPECT_EQ(state.previousPose().position, start);
    EXPECT_EQ(state.velocity().y, -9.81f * s * s);
    EXPECT_EQ(state.velocity().x, v0.x);

    // This has to be a copy: currentPose refers to a slot, and the next step gives the slots new
    // roles and contents.
    const Pose afterOne = state.currentPose();
    state.step();
    expectPoseEq(state.previousPose(), afterOne);
    EXPECT_FLOAT_EQ(state.currentPose().position.y, start.y - 9.81f * s * s);
    EXPECT_FLOAT_EQ(state.currentPose().position.x, 2 * v0.x);
    EXPECT_FLOAT_EQ(state.velocity().y, -2 * 9.81f * s * s);
}

TEST(PhysicsStep, SpinAboutAWorldAxis) {
    const float theta = 0.3f;
    {
        SCOPED_TRACE("from the identity");
        ObjectPhysicsState state(objectAt({0, 0, 0}));
        state.setAngularVelocity({0, theta, 0});
        state.step();
        // A quaternion holds half the angle, so a turn of 0.3 about y gives (cos 0.15, 0, sin
        // 0.15, 0).
        expectQuaternionNear(state.currentPose().orientation,
                             {std::cos(theta / 2), 0, std::sin(theta / 2), 0}, 1e-7f);
    }
    {
        // The increment multiplies on the left: the turn is about the world y
        // axis even for an object lying on its side.
        SCOPED_TRACE("from a rotated pose");
        auto object = objectAt({0, 0, 0});
        object->getTransform().rotateX(kPi / 2);
        ObjectPhysicsState state(object);
        state.setAngularVelocity({0, theta, 0});
        state.step();
        Matrix4 expected;
        // The right-hand factor acts first: the object is laid on its side, then turned about the
        // world's y axis. Swapping the factors would describe a turn about the object's own y
        // axis.
        multiply(expected, rotationY(theta), rotationX(kPi / 2));
        const Matrix4 actual = state.currentPose().toMatrix();
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(actual[i], expected[i], 1e-6f) << "element " << i;
        }
    }
}

TEST(PhysicsStep, ZeroSpinLeavesTheOrientationExactly) {
    ObjectPhysicsState state(objectAt({0, 0, 0}));
    // The squared length is 4 × 0.25 = 1 without rounding, so normalising has nothing to alter and
    // the exact comparison can hold.
    state.currentPose().orientation = {0.5f, -0.5f, 0.5f, 0.5f};
    state.step();
    EXPECT_EQ(state.currentPose().orientation, Quaternion(0.5f, -0.5f, 0.5f, 0.5f));
}

TEST(PhysicsStep, OrientationIsRenormalised) {
    ObjectPhysicsState state(objectAt({0, 0, 0}));
    state.currentPose().orientation = {2, 0, 0, 0};
    state.setAngularVelocity({0.1f, 0.2f, -0.3f});
    state.step();
    const Quaternion& q = state.currentPose().orientation;
    EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0f, 1e-6f);
}

TEST(PhysicsInterpolation, EndsAndMiddle) {
    ObjectPhysicsState state(objectAt({1, 0, 0}));
    state.setVelocity({2, 0, -4});
    state.setAngularVelocity({0, 0, 0.8f});
    state.step();

    // At 0 the result must match exactly, while at 1 rounding in the blend is allowed for.
    // Halfway, the position goes from (1, 0, 0) towards (3, 0, −4) and reaches (2, 0, −2), and the
    // turn is half of 0.8.
    expectPoseEq(state.interpolatedPose(0.0f), state.previousPose());
    const Pose end = state.interpolatedPose(1.0f);
    expectVectorNear(end.position, state.currentPose().position, 1e-6f);
    expectQuaternionNear(end.orientation, state.currentPose().orientation, 1e-6f);

    const Pose middle = state.interpolatedPose(0.5f);
    EXPECT_EQ(middle.position, ZentVector3D(2, 0, -2));
    expectQuaternionNear(middle.orientation, Quaternion::fromRotationVector({0, 0, 0.4f}), 1e-6f);
}

TEST(PhysicsInterpolation, NonUnitStartIsInvertedByItsSquaredLength) {
    Pose a;
    a.orientation = {2, 0, 0, 0};  // the identity rotation at twice the length
    Pose b;
    b.orientation = Quaternion::fromRotationVector({0.6f, 0, 0});
    b.position = {0, 4, 0};
    // The inverse of a is its conjugate over its squared length, (2, 0, 0, 0) / 4 = (0.5, 0, 0,
    // 0). Using the conjugate alone would make the difference 2 b instead of b / 2. The position
    // is linear: a quarter of 4 is 1.
    const Pose middle = interpolatePoses(a, b, 0.25f);
    EXPECT_EQ(middle.position, ZentVector3D(0, 1, 0));
    // D = b a⁻¹ = b / 2; a quarter of it, times a, keeps a's length: not renormalised.
    const Quaternion expected =
        pow(Quaternion(b.orientation.w / 2, b.orientation.x / 2, 0, 0), 0.25f) * a.orientation;
    expectQuaternionNear(middle.orientation, expected, 1e-6f);
    EXPECT_EQ(interpolatePoses(a, b, 0.0f).orientation, a.orientation);
}

TEST(PoseMatrix, FlagDecidesTheBottomRow) {
    Pose pose;
    pose.position = {1, 2, 3};
    pose.orientation = Quaternion::fromRotationVector({0.2f, 0.4f, -0.1f});
    Matrix4 m;
    // The fill value makes untouched elements recognisable: with the flag false, elements 3, 7, 11
    // and 15 are left as the caller set them.
    m.fill(42.0f);
    pose.toMatrix(m, false);
    for (const int untouched : {3, 7, 11, 15}) {
        EXPECT_EQ(m[untouched], 42.0f) << "element " << untouched;
    }
    EXPECT_EQ(m[12], 1.0f);
    EXPECT_EQ(m[14], 3.0f);

    pose.toMatrix(m, true);
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(m[7], 0.0f);
    EXPECT_EQ(m[11], 0.0f);
    EXPECT_EQ(m[15], 1.0f);
    EXPECT_EQ(pose.toMatrix(), m);

    const Matrix4 expected = rotationAbout({0.2f, 0.4f, -0.1f}, 1.0f);
    for (const int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) {
        EXPECT_NEAR(m[i], expected[i], 1e-6f) << "element " << i;
    }
}

TEST(PoseMatrix, NonUnitQuaternionScalesBySquaredLength) {
    Pose pose;
    pose.orientation = {2, 0, 0, 0};
    const Matrix4 m = pose.toMatrix();
    // The diagonal comes from w² + x² − y² − z² and its like, here 2² = 4. A form such as 1 − 2
    // (y² + z²) would give 1 and hide the length.
    EXPECT_EQ(m[0], 4.0f);
    EXPECT_EQ(m[5], 4.0f);
    EXPECT_EQ(m[10], 4.0f);
}

TEST(PoseMatrix, FromMatrix) {
    // For a half turn about x the diagonal sums to 1 − 1 − 1 = −1, so w is 0 and dividing by it to
    // find the other components would fail. The conversion has to start from x, the largest.
    Matrix4 halfTurn = rotationX(kPi);
    halfTurn[12] = 5.0f;
    const Pose pose = Pose::fromMatrix(halfTurn);
    EXPECT_EQ(pose.position, ZentVector3D(5, 0, 0));
    expectQuaternionNear(pose.orientation, {0, 1, 0, 0}, 1e-7f);

    // The vector is about 2.11 long, which is the angle in radians. The diagonal sum 1 + 2 cos
    // 2.11 is slightly below 0, and y is the largest component this time.
    Matrix4 rigid = rotationAbout({-0.3f, 2.0f, 0.6f}, 1.0f);
    rigid[12] = -1.0f;
    rigid[13] = 0.5f;
    rigid[14] = 8.0f;
    // Comparing matrices instead of quaternions makes the sign of the recovered quaternion
    // irrelevant and covers the position and the bottom row as well.
    const Matrix4 back = Pose::fromMatrix(rigid).toMatrix();
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(back[i], rigid[i], 1e-6f) << "element " << i;
    }
}

}  // namespace
