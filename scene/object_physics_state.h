#pragma once

// ObjectPhysicsState: the rigid-body state of one object for a fixed-step
// simulation. The last two poses sit in a two-slot buffer; velocities and
// accelerations are per step (the owner converts from seconds once). A frame
// shows a pose between the two:
//     state.step();                                  // once per fixed step
//     object->getTransform().setRigid(state.interpolatedPose(alpha).toMatrix());

#include <cstdint>
#include <memory>

#include "engine/math.h"

namespace scene {

class Object3D;

// A position and a unit orientation (model to world), 7 floats.
struct Pose {
    engine::ZentVector3D position;
    engine::Quaternion orientation = {1.0f, 0.0f, 0.0f, 0.0f};

    // The rigid matrix of the pose. The rotation is written in the four-square
    // form (a non-unit quaternion scales by its squared length); elements 3, 7,
    // 11 and 15 are set to 0, 0, 0, 1 only when `complete`, else left as they are.
    void toMatrix(engine::Matrix4& m, bool complete) const;
    engine::Matrix4 toMatrix() const;
    // The pose of a rigid matrix: its translation and the quaternion of its
    // rotation part.
    static Pose fromMatrix(const engine::Matrix4& m);
};

// Position blended linearly; orientation (b a⁻¹)ᵗ a, not renormalised. t = 0
// gives a exactly.
Pose interpolatePoses(const Pose& a, const Pose& b, float t);

class ObjectPhysicsState {
public:
    // Both slots take the pose of the object's forward matrix; the rates start at
    // zero. Throws std::string "ERROR: An object physics state needs an object"
    // for an empty reference.
    explicit ObjectPhysicsState(std::shared_ptr<Object3D> object);
    virtual ~ObjectPhysicsState();

    Pose& currentPose() { return poses[currentIndex]; }
    const Pose& currentPose() const { return poses[currentIndex]; }
    Pose& previousPose() { return poses[previousIndex]; }
    const Pose& previousPose() const { return poses[previousIndex]; }

    // Per step: position change, rotation vector (world axis × angle), and
    // their changes.
    engine::ZentVector3D& velocity() { return velocityPerStep; }
    const engine::ZentVector3D& velocity() const { return velocityPerStep; }
    engine::ZentVector3D& angularVelocity() { return angularVelocityPerStep; }
    const engine::ZentVector3D& angularVelocity() const { return angularVelocityPerStep; }
    engine::ZentVector3D& acceleration() { return accelerationPerStep; }
    const engine::ZentVector3D& acceleration() const { return accelerationPerStep; }
    engine::ZentVector3D& angularAcceleration() { return angularAccelerationPerStep; }
    const engine::ZentVector3D& angularAcceleration() const { return angularAccelerationPerStep; }
    void setVelocity(const engine::ZentVector3D& v) { velocityPerStep = v; }
    void setAngularVelocity(const engine::ZentVector3D& v) { angularVelocityPerStep = v; }
    void setAcceleration(const engine::ZentVector3D& v) { accelerationPerStep = v; }
    void setAngularAcceleration(const engine::ZentVector3D& v) { angularAccelerationPerStep = v; }

    // The current slot becomes the previous one.
    void swapPoses();
    // One explicit step: swapPoses, then the new current pose = the previous one
    // moved by the velocity and turned (on the left, normalised) by the angular
    // velocity; then the velocities take their accelerations.
    void step();
    // interpolatePoses(previousPose(), currentPose(), alpha).
    Pose interpolatedPose(float alpha) const;

    const std::shared_ptr<Object3D>& getObject() const { return object; }
    std::int32_t getCurrentIndex() const { return currentIndex; }
    std::int32_t getPreviousIndex() const { return previousIndex; }

private:
    std::shared_ptr<Object3D> object;
    Pose poses[2];
    std::int32_t currentIndex = 0;
    std::int32_t previousIndex = 1;
    engine::ZentVector3D velocityPerStep;
    engine::ZentVector3D angularVelocityPerStep;
    engine::ZentVector3D accelerationPerStep;
    engine::ZentVector3D angularAccelerationPerStep;
};

}  // namespace scene
