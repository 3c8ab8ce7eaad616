/*
 * Checks the engine's matrix, transform, Euler angle and quaternion code against values worked out
 * by hand. The helpers at the top compare element by element within a tolerance, and the tests
 * build on them in order: plain 4×4 matrices first, then Transform, which carries a forward matrix
 * together with its inverse, then angles and quaternions built from or compared with those
 * rotations. Matrices are column-major with the translation in elements 12 to 14, and a product
 * applies its right operand first. Many transform tests check both directions, since a mistake in
 * the inverse alone leaves the forward matrix looking right.
 */
#include "engine/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace engine;

namespace {

// As a float, π is rounded slightly upwards, so the cosine of kPi / 2 comes out near −4e-8 instead
// of 0. This is why results of quarter turns are compared with a small tolerance.
constexpr float kPi = std::numbers::pi_v<float>;

// A tolerance of 0 demands equal values. The index in the failure text is the flat one: element 13
// is column 13 / 4 = 3, row 13 % 4 = 1, the y translation. EXPECT_NEAR doesn't stop the test, so
// one run reports every wrong element.
void expectMatrixNear(const Matrix4& actual, const Matrix4& expected, float tolerance) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
    }
}

void expectVectorNear(const ZentVector3D& actual, const ZentVector3D& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Compares sign and all, so q against −q fails here. Use expectSameRotation where either sign is a
// correct answer.
void expectQuaternionNear(const Quaternion& actual, const Quaternion& expected, float tolerance) {
    EXPECT_NEAR(actual.w, expected.w, tolerance);
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// q and −q are the same rotation.
void expectSameRotation(const Quaternion& actual, const Quaternion& expected, float tolerance) {
    // The sign of the 4D dot product tells whether the two quaternions lie in opposite halves. For
    // actual (0, 0, 0, −1) and expected (0, 0, 0, 1) the dot product is −1, so actual is negated
    // and then matches. A dot product of exactly 0 leaves actual as it is.
    const float sign = (actual.w * expected.w + actual.x * expected.x + actual.y * expected.y +
                        actual.z * expected.z) < 0.0f
                           ? -1.0f
                           : 1.0f;
    expectQuaternionNear(
        Quaternion(sign * actual.w, sign * actual.x, sign * actual.y, sign * actual.z), expected,
        tolerance);
}

Matrix4 translation(float x, float y, float z) {
    Matrix4 m = kIdentityMatrix;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// Returns what print writes to stdout. Output through stdio may still sit in its buffer, so it is
// flushed before the captured text is read. GoogleTest allows a single stdout capture at a time,
// so print must not call capture itself.
std::string capture(const std::function<void()>& print) {
    testing::internal::CaptureStdout();
    print();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// --- Matrices ------------------------------------------------------------------

TEST(MatrixMultiply, RightOperandIsAppliedFirst) {
    const Matrix4 t = translation(1, 2, 3);
    const Matrix4 r = rotationZ(kPi / 2);
    Matrix4 out;

    multiply(out, t, r);  // rotate, then translate: the translation stays as it is
    EXPECT_FLOAT_EQ(out[12], 1.0f);
    EXPECT_FLOAT_EQ(out[13], 2.0f);
    EXPECT_FLOAT_EQ(out[14], 3.0f);
    // Element 1 is column 0, row 1: the y part of where the x axis goes, which is sin(π/2) = 1.
    EXPECT_NEAR(out[1], 1.0f, 1e-6f);

    multiply(out, r, t);  // translate, then rotate: (1, 2) turns to (−2, 1)
    EXPECT_NEAR(out[12], -2.0f, 1e-6f);
    EXPECT_NEAR(out[13], 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(out[14], 3.0f);
}

TEST(MatrixMultiply, GeneralProductIsColumnMajor) {
    // a = rows (1 2 0 0 / 0 1 0 0 / 0 0 1 0 / 0 0 0 1); b = rows (1 0 0 0 / 3 1 0 0 / …)
    Matrix4 a = kIdentityMatrix;
    a[4] = 2.0f;  // column 1, row 0
    Matrix4 b = kIdentityMatrix;
    b[1] = 3.0f;  // column 0, row 1
    Matrix4 out;
    multiply(out, a, b);
    // a × b = rows (7 2 0 0 / 3 1 0 0 / 0 0 1 0 / 0 0 0 1)
    Matrix4 expected = kIdentityMatrix;
    // Row 0 of a times column 0 of b is 1 × 1 + 2 × 3 = 7. With the operands swapped the 7 would
    // land in element 5 and element 0 would be 1, so this position pins both operand order and
    // storage order. Small whole numbers are exact in float, hence the zero tolerance below.
    expected[0] = 7.0f;
    expected[1] = 3.0f;
    expected[4] = 2.0f;
    expectMatrixNear(out, expected, 0.0f);
}

TEST(MatrixTranspose, SwapsRowsAndColumns) {
    Matrix4 m;
    for (int i = 0; i < 16; ++i) {
        // Every element gets a different value, so any misplaced one shows. For column 1, row 2,
        // out[6] must hold the old m[9], which is 9.
        m[i] = float(i);
    }
    Matrix4 out;
    transpose(out, m);
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            EXPECT_EQ(out[c * 4 + r], float(r * 4 + c));
        }
    }
}

TEST(MatrixPrint, ExactText) {
    EXPECT_EQ(capture([] { printMatrix(kIdentityMatrix); }),
              "    1.000000,     0.000000,     0.000000,     0.000000, \n"
              "    0.000000,     1.000000,     0.000000,     0.000000, \n"
              "    0.000000,     0.000000,     1.000000,     0.000000, \n"
              "    0.000000,     0.000000,     0.000000,     1.000000, \n");

    // The identity is symmetric and can't tell rows from columns. Here the first printed line must
    // be −8, −4, 0, 4, that is elements 0, 4, 8 and 12: the text goes row by row although storage
    // goes column by column. Each number is padded to 12 characters, and a comma and a space
    // follow even the last one in a row.
    Matrix4 m;
    for (int i = 0; i < 16; ++i) {
        m[i] = float(i) - 8.0f;
    }
    EXPECT_EQ(capture([&] { printMatrix(m); }),
              "   -8.000000,    -4.000000,     0.000000,     4.000000, \n"
              "   -7.000000,    -3.000000,     1.000000,     5.000000, \n"
              "   -6.000000,    -2.000000,     2.000000,     6.000000, \n"
              "   -5.000000,    -1.000000,     3.000000,     7.000000, \n");
}

// Pins the exact format, including the order of components: a quaternion prints w first and has no
// label.
TEST(ValuePrint, ExactText) {
    EXPECT_EQ(capture([] { ZentVector3D(1.5f, -2.0f, 0.25f).print(); }),
              "Vector: (1.500000, -2.000000, 0.250000)\n");
    EXPECT_EQ(capture([] { Quaternion(1.0f, -0.5f, 0.0f, 2.0f).print(); }),
              "(1.000000, -0.500000, 0.000000, 2.000000)\n");
}

TEST(MatrixTransform, PointTakesTranslationDirectionDoesNot) {
    Matrix4 m = rotationZ(kPi / 2);
    m[12] = 10.0f;
    m[13] = 20.0f;
    m[14] = 30.0f;
    // The quarter turn takes (1, 0, 0) to (0, 1, 0), and adding (10, 20, 30) gives (10, 21, 30).
    // The direction below stops at (0, 1, 0).
    expectVectorNear(transformPoint(m, {1, 0, 0}), {10, 21, 30}, 1e-5f);
    expectVectorNear(transformDirection(m, {1, 0, 0}), {0, 1, 0}, 1e-6f);
}

// --- Rotations -----------------------------------------------------------------

struct AxisRotationCase {
    const char* name;
    void (Transform::*rotateWorld)(float);
    ZentVector3D from;
    ZentVector3D to;  // `from` turned by +π/2, right-handed
};

// Each case turns one axis into the next in the cycle x → y → z → x; a left-handed rotation would
// give the negated target. Running the pair backwards through inverse catches a sign that is wrong
// only there.
TEST(TransformRotation, AxisRotationsAreRightHanded) {
    const AxisRotationCase cases[] = {
        {"x", &Transform::rotateX, {0, 1, 0}, {0, 0, 1}},
        {"y", &Transform::rotateY, {0, 0, 1}, {1, 0, 0}},
        {"z", &Transform::rotateZ, {1, 0, 0}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Transform t;
        (t.*c.rotateWorld)(kPi / 2);
        expectVectorNear(transformPoint(t.forward, c.from), c.to, 1e-6f);
        expectVectorNear(transformPoint(t.inverse, c.to), c.from, 1e-6f);
    }
}

TEST(TransformRotation, WorldAndLocalRotationsDifferForAMovedObject) {
    Transform world;
    world.translate(5, 0, 0);
    world.rotateZ(kPi / 2);  // about the world origin: the object's origin moves
    expectVectorNear(transformPoint(world.forward, {0, 0, 0}), {0, 5, 0}, 1e-5f);

    Transform local;
    local.translate(5, 0, 0);
    local.rotateLocalZ(kPi / 2);  // about its own origin: it stays
    expectVectorNear(transformPoint(local.forward, {0, 0, 0}), {5, 0, 0}, 1e-6f);
    // The object's x axis now points along world y, so its point (1, 0, 0) lies one unit in y from
    // the origin at (5, 0, 0).
    expectVectorNear(transformPoint(local.forward, {1, 0, 0}), {5, 1, 0}, 1e-6f);
    expectVectorNear(transformPoint(local.inverse, {5, 1, 0}), {1, 0, 0}, 1e-6f);
}

TEST(TransformRotation, RotateAboutKeepsThePointFixed) {
    const ZentVector3D p(2, 3, 4);
    Transform t;
    // The point one unit along x from p must end one unit along y from p, which shows that the
    // turn really happened and that p is its centre.
    t.rotateZAbout(p, kPi / 2);
    expectVectorNear(transformPoint(t.forward, p), p, 1e-6f);
    expectVectorNear(transformPoint(t.forward, p + ZentVector3D(1, 0, 0)),
                     p + ZentVector3D(0, 1, 0), 1e-5f);
    expectVectorNear(transformPoint(t.inverse, p + ZentVector3D(0, 1, 0)),
                     p + ZentVector3D(1, 0, 0), 1e-5f);
}

TEST(RotationAbout, UnitAxesMatchTheAxisRotations) {
    const float angle = 0.7f;
    expectMatrixNear(rotationAbout({1, 0, 0}, angle), rotationX(angle), 1e-7f);
    expectMatrixNear(rotationAbout({0, 1, 0}, angle), rotationY(angle), 1e-7f);
    expectMatrixNear(rotationAbout({0, 0, 1}, angle), rotationZ(angle), 1e-7f);
}

TEST(RotationAbout, LongerAxisTurnsFurther) {
    Transform t;
    // The axis isn't normalized: its length multiplies the angle, so 2 × π/4 gives a quarter turn.
    // Callers who want the plain angle must pass a unit axis.
    t.rotate({0, 0, 2}, kPi / 4);
    expectMatrixNear(t.forward, rotationZ(kPi / 2), 1e-6f);
}

TEST(RotationAbout, ShortAxisChangesNothing) {
    // An axis too short to give a direction must leave the transform untouched, and 1e-14 counts
    // as too short just like 0. The transform starts moved and turned, so an accidental reset to
    // the identity would show, and the exact comparison rules out even a rounding change.
    for (const ZentVector3D axis : {ZentVector3D(0, 0, 0), ZentVector3D(1e-14f, 0, 0)}) {
        Transform t;
        t.translate(1, 2, 3);
        t.rotateX(0.3f);
        const Transform before = t;
        t.rotate(axis, 1.0f);
        t.rotateInPlace(axis, 1.0f);
        EXPECT_EQ(t.forward, before.forward);
        EXPECT_EQ(t.inverse, before.inverse);
    }
}

TEST(RotationAbout, Oblique) {
    // A third of a turn about (1, 1, 1) cycles the axes: x → y → z → x.
    const Matrix4 r = rotationAbout({1, 1, 1}, 2.0f * kPi / 3.0f / std::sqrt(3.0f));
    // The axis (1, 1, 1) has length √3, which would multiply the angle. Dividing the angle by √3
    // beforehand leaves exactly the intended third of a turn.
    expectVectorNear(transformDirection(r, {1, 0, 0}), {0, 1, 0}, 1e-6f);
    expectVectorNear(transformDirection(r, {0, 1, 0}), {0, 0, 1}, 1e-6f);
}

TEST(TransformRotation, RotateInPlaceTurnsAboutTheObjectOrigin) {
    Transform t;
    t.rotateX(0.4f);
    t.translate(3, -1, 2);
    const ZentVector3D origin = transformPoint(t.forward, {0, 0, 0});
    // The object's origin is at (3, −1, 2). A turn about the world origin would carry it to (2,
    // −1, −3), whereas this one must leave it in place. The product check afterwards shows that
    // the inverse followed the change.
    t.rotateInPlace({0, 1, 0}, kPi / 2);
    expectVectorNear(transformPoint(t.forward, {0, 0, 0}), origin, 1e-6f);
    Matrix4 product;
    multiply(product, t.forward, t.inverse);
    expectMatrixNear(product, kIdentityMatrix, 1e-6f);
}

// --- Transform bookkeeping -----------------------------------------------------

TEST(TransformTranslation, GlobalLocalAndSet) {
    Transform t;
    t.rotateZ(kPi / 2);
    t.translate(1, 0, 0);  // along the world x axis
    expectVectorNear(transformPoint(t.forward, {0, 0, 0}), {1, 0, 0}, 1e-6f);
    t.translateLocal(1, 0, 0);  // along the object's x axis, which points along world y
    expectVectorNear(transformPoint(t.forward, {0, 0, 0}), {1, 1, 0}, 1e-6f);
    expectVectorNear(transformPoint(t.inverse, {1, 1, 0}), {0, 0, 0}, 1e-6f);

    // Replaces the position and keeps the rotation. The last check shows it: (−4, 6, 6) is one
    // unit in world y from the new origin and still maps back to (1, 0, 0) on the object's x axis.
    t.setTranslation({-4, 5, 6});
    expectVectorNear(transformPoint(t.forward, {0, 0, 0}), {-4, 5, 6}, 0.0f);
    expectVectorNear(transformPoint(t.inverse, {-4, 5, 6}), {0, 0, 0}, 1e-6f);
    expectVectorNear(transformPoint(t.inverse, {-4, 6, 6}), {1, 0, 0}, 1e-6f);
}

TEST(TransformRigid, SetRigidTakesRotationAndTranslation) {
    // The axis has length about 0.964, so the turn is about 1.061 instead of 1.1. The result is
    // still a pure rotation, which is what setRigid needs to get a matching inverse.
    Matrix4 m = rotationAbout({0.2f, -0.5f, 0.8f}, 1.1f);
    m[12] = 7.0f;
    m[13] = -2.0f;
    m[14] = 0.5f;
    Transform t;
    t.rotateY(2.0f);  // overwritten
    t.setRigid(m);
    expectMatrixNear(t.forward, m, 0.0f);
    Matrix4 product;
    multiply(product, t.inverse, t.forward);
    expectMatrixNear(product, kIdentityMatrix, 1e-6f);
}

TEST(TransformInvert, SwapsAndTwiceRestores) {
    Transform t;
    t.rotate({1, 2, 3}, 0.5f);
    t.translate(4, 5, 6);
    const Transform original = t;
    t.invert();
    // Compared exactly, without tolerance: inverting has to exchange the two stored matrices, so
    // doing it twice restores every element.
    EXPECT_EQ(t.forward, original.inverse);
    EXPECT_EQ(t.inverse, original.forward);
    t.invert();
    EXPECT_EQ(t.forward, original.forward);
    EXPECT_EQ(t.inverse, original.inverse);
}

TEST(TransformCompose, AppliesTheRightOperandFirst) {
    Transform a;
    a.rotateZ(kPi / 2);
    Transform b;
    b.translate(1, 0, 0);
    Transform out;
    // b moves the origin to (1, 0, 0), then a turns that to (0, 1, 0). In the other order the
    // origin would end at (1, 0, 0).
    Transform::compose(out, a, b);
    expectVectorNear(transformPoint(out.forward, {0, 0, 0}), {0, 1, 0}, 1e-6f);
    expectVectorNear(transformPoint(out.inverse, {0, 1, 0}), {0, 0, 0}, 1e-6f);
    // Overwrites a, so out serves as the reference from here on. The results must match exactly,
    // which requires compose to finish reading an operand before it writes over it.
    Transform::compose(a, a, b);  // out may be an operand
    expectMatrixNear(a.forward, out.forward, 0.0f);
    expectMatrixNear(a.inverse, out.inverse, 0.0f);
}

// Random sequences of every rigid operation keep forward and inverse mutually
// inverse: a wrong sign or order in any one inverse formula breaks the product.
TEST(TransformRigid, RandomSequencesStayMutuallyInverse) {
    // The fixed seed makes a failure repeatable with the same toolchain. The distributions'
    // algorithms are left to the standard library, so another one may draw different values.
    std::mt19937 random(20120114);
    std::uniform_real_distribution<float> coordinate(-5.0f, 5.0f);
    std::uniform_real_distribution<float> angle(-kPi, kPi);
    auto vector = [&] {
        return ZentVector3D(coordinate(random), coordinate(random), coordinate(random));
    };

    // The position in this list is the number shown in the failure trace: 0 is translate, 16 is
    // invert. Adding an entry in the middle renumbers the later ones and changes what each draw
    // picks. The lambdas share one generator by reference, so every operation's arguments depend
    // on the draws before it.
    const std::vector<std::function<void(Transform&)>> operations = {
        [&](Transform& t) { t.translate(vector()); },
        [&](Transform& t) { t.translateLocal(vector()); },
        [&](Transform& t) { t.setTranslation(vector()); },
        [&](Transform& t) { t.rotateX(angle(random)); },
        [&](Transform& t) { t.rotateY(angle(random)); },
        [&](Transform& t) { t.rotateZ(angle(random)); },
        [&](Transform& t) { t.rotateLocalX(angle(random)); },
        [&](Transform& t) { t.rotateLocalY(angle(random)); },
        [&](Transform& t) { t.rotateLocalZ(angle(random)); },
        [&](Transform& t) { t.rotateXAbout(vector(), angle(random)); },
        [&](Transform& t) { t.rotateYAbout(vector(), angle(random)); },
        [&](Transform& t) { t.rotateZAbout(vector(), angle(random)); },
        [&](Transform& t) { t.rotate(vector() * 0.2f, angle(random)); },
        [&](Transform& t) { t.rotateInPlace(vector() * 0.2f, angle(random)); },
        [&](Transform& t) {
            // Builds a rigid matrix as setRigid expects: a rotation, with only the translation
            // elements filled in afterwards.
            Matrix4 m = rotationAbout(vector(), angle(random));
            const ZentVector3D v = vector();
            m[12] = v.x;
            m[13] = v.y;
            m[14] = v.z;
            t.setRigid(m);
        },
        [&](Transform& t) {
            Transform other;
            other.rotate(vector(), angle(random));
            other.translate(vector());
            // Passes t as both output and left operand, so the random runs also cover composing in
            // place.
            Transform::compose(t, t, other);
        },
        [&](Transform& t) { t.invert(); },
    };

    for (int sequence = 0; sequence < 20; ++sequence) {
        Transform t;
        // Both bounds are inclusive, hence the − 1.
        std::uniform_int_distribution<std::size_t> pick(0, operations.size() - 1);
        std::vector<std::size_t> applied;
        for (int step = 0; step < 30; ++step) {
            applied.push_back(pick(random));
            operations[applied.back()](t);
        }
        // The check comes only after all 30 steps, so the trace lists the operations applied, in
        // order, to let a failing sequence be followed by hand.
        SCOPED_TRACE(testing::Message() << "sequence " << sequence << ", operations "
                                        << testing::PrintToString(applied));
        Matrix4 product;
        multiply(product, t.forward, t.inverse);
        // The tolerance is looser than elsewhere because rounding errors build up over 30 steps
        // and are scaled by the translations. Both product orders are checked, as an error may be
        // more visible in one than in the other.
        expectMatrixNear(product, kIdentityMatrix, 2e-4f);
        multiply(product, t.inverse, t.forward);
        expectMatrixNear(product, kIdentityMatrix, 2e-4f);
    }
}

// --- Euler angles --------------------------------------------------------------

Matrix4 fromEulerAngles(const ZentVector3D& angles) {
    Transform t;
    // The turns are about the world axes, x first, so the matrix is Rz × Ry × Rx. This order is
    // the convention eulerAngles has to undo; changing it here breaks the round trips. It makes
    // m[2] equal to −sin(ay), m[0] cos(az) cos(ay) and m[10] cos(ax) cos(ay).
    t.rotateX(angles.x);
    t.rotateY(angles.y);
    t.rotateZ(angles.z);
    return t.forward;
}

TEST(EulerAngles, RoundTripInEveryQuadrant) {
    // ax and az beyond ±π/2 need the unfolding driven by m10 and m0.
    const ZentVector3D cases[] = {
        {0.0f, 0.0f, 0.0f}, {0.3f, -0.2f, 0.1f},   {2.5f, 0.4f, -0.6f}, {-2.5f, -0.4f, 0.6f},
        {0.5f, 1.2f, 2.8f}, {-1.0f, -1.3f, -2.9f}, {3.0f, 0.0f, 3.0f},  {-0.7f, 0.9f, -1.9f},
    };
    // Every ay here lies within ±π/2, where cos(ay) is positive, so m[10] and m[0] carry the signs
    // of cos(ax) and cos(az). Outside that range a second set of angles describes the same
    // rotation, and the original ones couldn't be expected back.
    for (const auto& angles : cases) {
        SCOPED_TRACE(testing::Message() << angles.x << ", " << angles.y << ", " << angles.z);
        expectVectorNear(eulerAngles(fromEulerAngles(angles)), angles, 2e-5f);
    }
}

// An input whose y angle is a quarter turn up or down, with the x angle that must take over the z
// turn as well.
struct GimbalCase {
    ZentVector3D angles;
    float expectedX;  // ax − az when ay = π/2, ax + az when ay = −π/2
};

TEST(EulerAngles, GimbalLockPutsEverythingIntoX) {
    // With ay = ±π/2 only ax ∓ az is defined: az comes back 0 and the rebuilt
    // matrix is the one we started from.
    const GimbalCase cases[] = {
        {{0.3f, kPi / 2, 0.0f}, 0.3f},    {{2.5f, kPi / 2, 0.0f}, 2.5f},
        {{-2.5f, -kPi / 2, 0.0f}, -2.5f}, {{0.4f, -kPi / 2, 0.9f}, 1.3f},
        {{-0.2f, kPi / 2, 2.6f}, -2.8f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angles.x << ", " << c.angles.y << ", " << c.angles.z);
        const Matrix4 m = fromEulerAngles(c.angles);
        // Makes sure the case really is locked: ay = ±π/2 must give exactly ±1 here. A failure
        // ends the test, as the checks below would otherwise say nothing about gimbal lock.
        ASSERT_EQ(std::fabs(m[2]), 1.0f);
        const ZentVector3D result = eulerAngles(m);
        EXPECT_NEAR(result.x, c.expectedX, 2e-5f);
        EXPECT_NEAR(result.y, c.angles.y, 1e-6f);
        EXPECT_EQ(result.z, 0.0f);
        // The angles may differ from the input while the rotation may not: (0.4, −π/2, 0.9) comes
        // back as (1.3, −π/2, 0) and must rebuild the same matrix.
        expectMatrixNear(fromEulerAngles(result), m, 1e-5f);
    }
}

// --- Quaternions ---------------------------------------------------------------

TEST(QuaternionProduct, HamiltonRules) {
    // The constructor takes w, x, y, z, so the units start at the second argument.
    const Quaternion i(0, 1, 0, 0), j(0, 0, 1, 0), k(0, 0, 0, 1);
    EXPECT_EQ(i * j, k);
    // Swapping the factors flips the sign, which catches a product with its operands reversed.
    EXPECT_EQ(j * i, Quaternion(0, 0, 0, -1));
    EXPECT_EQ(j * k, i);
    EXPECT_EQ(k * i, j);
    EXPECT_EQ(i * i, Quaternion(-1, 0, 0, 0));
    // (1 + 2i) × (3 + 4j) = 3 + 6i + 4j + 8k
    EXPECT_EQ(Quaternion(1, 2, 0, 0) * Quaternion(3, 0, 4, 0), Quaternion(3, 6, 4, 8));
}

TEST(QuaternionNormalized, DividesByTheLength) {
    EXPECT_EQ(Quaternion(2, 0, 0, 0).normalized(), Quaternion(1, 0, 0, 0));
    // The length is √(9 + 16) = 5, giving 3 / 5 = 0.6 and −4 / 5 = −0.8.
    expectQuaternionNear(Quaternion(0, 3, 0, -4).normalized(), Quaternion(0, 0.6f, 0, -0.8f),
                         1e-7f);
}

TEST(QuaternionRotationVector, ZeroAndHalfTurn) {
    // A zero vector has no direction to divide out, yet must give exactly the identity.
    EXPECT_EQ(Quaternion::fromRotationVector({0, 0, 0}), Quaternion(1, 0, 0, 0));
    // The vector's length is the full angle while the quaternion holds half of it: w = cos(π/2) =
    // 0 and z = sin(π/2) = 1.
    expectQuaternionNear(Quaternion::fromRotationVector({0, 0, kPi}), Quaternion(0, 0, 0, 1),
                         1e-7f);
    // √0.5 is both the cosine and the sine of π/4, half of the quarter turn below. The negative y
    // angle shows up only in the sign of y.
    const float h = std::sqrt(0.5f);
    expectQuaternionNear(Quaternion::fromRotationVector({0, -kPi / 2, 0}), Quaternion(h, 0, -h, 0),
                         1e-7f);
}

// Which branch of fromRotationMatrix m takes: 0 positive trace, else 1, 2, 3
// for the largest of m0, m5, m10.
int rotationMatrixBranch(const Matrix4& m) {
    // The trace of a rotation by θ is 1 + 2 cos θ, so turns below 120° end up here.
    if (m[0] + m[5] + m[10] > 0.0f) {
        return 0;
    }
    // The comparisons are strict, so ties move on: m0 equal to m5 gives 2 or 3, and three equal
    // values give 3.
    if (m[0] > m[5] && m[0] > m[10]) {
        return 1;
    }
    return m[5] > m[10] ? 2 : 3;
}

// The branch a rotation is meant to reach, and the rotation as axis times angle.
struct RotationMatrixCase {
    int branch;
    ZentVector3D rotationVector;
};

TEST(QuaternionRotationMatrix, AgreesWithTheRotationVectorInEveryBranch) {
    const RotationMatrixCase cases[] = {
        {0, {0.3f, -0.4f, 0.2f}},
        {1, ZentVector3D(1.0f, 0.2f, -0.1f) * 2.9f},
        {2, ZentVector3D(0.1f, -1.0f, 0.3f) * 3.0f},
        {3, ZentVector3D(-0.2f, 0.1f, 1.0f) * 2.8f},
        {1, {kPi, 0, 0}},
        {3, {0, 0, kPi}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "branch " << c.branch);
        // With an angle of 1 the vector's own length is the angle. Near a half turn the trace is
        // close to −1 and the largest diagonal element belongs to the longest axis component,
        // which is how the cases pick their branch.
        const Matrix4 m = rotationAbout(c.rotationVector, 1.0f);
        // Guards the coverage: if a changed case slipped into another branch, the comparison below
        // could pass while leaving the intended branch untested.
        ASSERT_EQ(rotationMatrixBranch(m), c.branch);
        const Quaternion q = Quaternion::fromRotationMatrix(m);
        // The sign is left open because these turns lie close to π, where w is near 0. The third
        // vector has length 3 × √1.1 ≈ 3.146, just over π, so its w is slightly negative, and the
        // matrix can't tell q from −q.
        expectSameRotation(q, Quaternion::fromRotationVector(c.rotationVector), 2e-6f);
    }
}

TEST(QuaternionExpLog, IdentityAndZero) {
    // The identity has a zero vector part, so there is no axis to divide by; both directions must
    // still be exact.
    EXPECT_EQ(log(Quaternion(1, 0, 0, 0)), Quaternion(0, 0, 0, 0));
    EXPECT_EQ(exp(Quaternion(0, 0, 0, 0)), Quaternion(1, 0, 0, 0));
    // A unit quaternion's log is (0, θ n) for the half angle θ about axis n.
    expectQuaternionNear(log(Quaternion::fromRotationVector({0, 1.2f, 0})),
                         Quaternion(0, 0, 0.6f, 0), 1e-6f);
    // A scaled quaternion: ln of the norm in w.
    expectQuaternionNear(log(Quaternion(2, 0, 0, 0)), Quaternion(std::log(2.0f), 0, 0, 0), 1e-7f);
}

TEST(QuaternionExpLog, ExpUndoesLog) {
    const ZentVector3D cases[] = {
        {0.5f, 0, 0}, {0.3f, -1.1f, 0.7f}, {0, 0, 3.0f}, {-2.0f, 1.0f, 0.5f}};
    for (const auto& v : cases) {
        const Quaternion q = Quaternion::fromRotationVector(v);
        // Compared with signs, so getting −q back counts as a failure although it is the same
        // rotation.
        expectQuaternionNear(exp(log(q)), q, 2e-6f);
    }
    // Not a unit quaternion: its norm is about 2.562, so the log carries ln 2.562 ≈ 0.941 in w,
    // and exp must turn that back into the length.
    const Quaternion scaled(1.5f, -0.5f, 2.0f, 0.25f);
    expectQuaternionNear(exp(log(scaled)), scaled, 1e-5f);
}

TEST(QuaternionPow, HalvesTheAngle) {
    // (1, −2, 2) has length 3, so the division makes a unit axis and theta is the whole angle.
    const ZentVector3D axis = ZentVector3D(1, -2, 2) / 3.0f;
    const float theta = 1.8f;
    const Quaternion q = Quaternion::fromRotationVector(axis * theta);
    const Quaternion half = Quaternion::fromRotationVector(axis * (theta / 2));
    // The power scales the log: q holds the half angle 0.9, and the exponent 0.5 makes it 0.45,
    // the half angle of a turn by 0.9. Exponents 0 and 1 must give the identity and q itself.
    expectQuaternionNear(pow(q, 0.5f), half, 1e-6f);
    expectQuaternionNear(pow(q, 0.0f), Quaternion(1, 0, 0, 0), 1e-7f);
    expectQuaternionNear(pow(q, 1.0f), q, 1e-6f);
    // A real quaternion exponent p = (t, 0) scales the log like the float power.
    expectQuaternionNear(pow(q, Quaternion(0.5f, 0, 0, 0)), half, 1e-6f);
}

}  // namespace
