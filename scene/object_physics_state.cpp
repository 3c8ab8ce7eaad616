/*
 * Advances a pose in fixed steps and blends the last two for display. The constructor reads the
 * object's forward matrix once; step then works on the two slots and never writes the object's
 * transform, so the owner must copy an interpolated pose back.
 */
#include "scene/object_physics_state.h"

#include <string>
#include <utility>

#include "scene/object3d.h"

namespace scene {

using engine::Matrix4;
using engine::pow;
using engine::Quaternion;

void Pose::toMatrix(Matrix4& m, bool complete) const {
    const float w = orientation.w;
    const float x = orientation.x;
    const float y = orientation.y;
    const float z = orientation.z;
    // For a quarter turn about z, w = z ≈ 0.7071: m[0] = 0 and m[1] = 1, so the x axis lands on y.
    m[0] = w * w + x * x - y * y - z * z;
    m[1] = 2.0f * (x * y + w * z);
    m[2] = 2.0f * (x * z - w * y);
    m[4] = 2.0f * (x * y - w * z);
    m[5] = w * w - x * x + y * y - z * z;
    m[6] = 2.0f * (y * z + w * x);
    m[8] = 2.0f * (x * z + w * y);
    m[9] = 2.0f * (y * z - w * x);
    m[10] = w * w - x * x - y * y + z * z;
    m[12] = position.x;
    m[13] = position.y;
    m[14] = position.z;
    if (complete) {
        m[3] = 0.0f;
        m[7] = 0.0f;
        m[11] = 0.0f;
        m[15] = 1.0f;
    }
}

Matrix4 Pose::toMatrix() const {
    Matrix4 m{};
    toMatrix(m, true);
    return m;
}

Pose Pose::fromMatrix(const Matrix4& m) {
    return {{m[12], m[13], m[14]}, Quaternion::fromRotationMatrix(m)};
}

// D = b a⁻¹ takes a's orientation to b's; a fraction t of it, applied on the
// left, turns a part of the way. D's sign is taken as it comes.
Pose interpolatePoses(const Pose& a, const Pose& b, float t) {
    Pose result;
    result.position = a.position * (1.0f - t) + b.position * t;
    const Quaternion& q = a.orientation;
    // Dividing the conjugate by the squared length gives the true inverse even when a is not quite
    // unit.
    const float squaredLength = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    const Quaternion inverseA(q.w / squaredLength, -q.x / squaredLength, -q.y / squaredLength,
                              -q.z / squaredLength);
    const Quaternion difference = b.orientation * inverseA;
    result.orientation = pow(difference, t) * a.orientation;
    return result;
}

ObjectPhysicsState::ObjectPhysicsState(std::shared_ptr<Object3D> object_)
    : object(std::move(object_)) {
    if (!object) {
        throw std::string("ERROR: An object physics state needs an object");
    }
    poses[0] = Pose::fromMatrix(object->getTransform().forward);
    poses[1] = poses[0];
}

ObjectPhysicsState::~ObjectPhysicsState() = default;

void ObjectPhysicsState::swapPoses() {
    // Must run before currentIndex changes. Indices (current 0, previous 1) become (1, 0); the new
    // current slot holds the older pose until step overwrites it.
    previousIndex = currentIndex;
    currentIndex = (currentIndex + 1) & 1;
}

void ObjectPhysicsState::step() {
    swapPoses();
    const Pose& previous = poses[previousIndex];
    Pose& current = poses[currentIndex];
    current.position = previous.position + velocityPerStep;

    // The increment multiplies on the left, so its axis is a world axis.
    const Quaternion turn = Quaternion::fromRotationVector(angularVelocityPerStep);
    // Normalising each step stops rounding in the repeated products from building up as a scale in
    // the matrix.
    current.orientation = (turn * previous.orientation).normalized();

    // Rates change after the pose has used them: from rest with constant acceleration a,
    // successive steps move 0, a, 2a.
    velocityPerStep += accelerationPerStep;
    angularVelocityPerStep += angularAccelerationPerStep;
}

Pose ObjectPhysicsState::interpolatedPose(float alpha) const {
    return interpolatePoses(poses[previousIndex], poses[currentIndex], alpha);
}

}  // namespace scene
