// DemoWorld::simulate: the ball's fixed-step simulation with its bounces.
//
// Each step moves the ball with the velocity of the step's start, then looks for
// the earliest room plane the ball reached during the step. A hit is answered at
// the moment of contact: the normal velocity is reversed (restitution 1) and a
// friction of 0.4 times the tangential velocity of the ball's surface changes
// only the spin; the rest of the step is then run with the new motion, and the
// search repeats (at most five collisions per step, for corners).

#include <string>

#include "audio/audio_context.h"
#include "demo/demo_world.h"
#include "scene/object_physics_state.h"
#include "scene/sphere.h"

namespace demo {

using engine::cross;
using engine::dot;
using engine::kZentEpsilon;
using engine::length;
using engine::Quaternion;
using engine::ZentVector3D;
using scene::interpolatePoses;
using scene::ObjectPhysicsState;
using scene::Pose;

namespace {

constexpr float kFriction = 0.4f;
constexpr int kMaximumCollisionsPerStep = 5;

Quaternion normalised(const Quaternion& q) {
    const float n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

// The earliest collision found so far in one pass over the planes.
struct Collision {
    float tmin = 1.0f;
    bool found = false;
    bool touched = false;
    ZentVector3D contact;
    ZentVector3D normal;
};

// One plane along one axis: accepted when the centre moved along the axis and the
// contact fraction t lies in (−ε, tmin]. A later acceptance replaces an earlier one.
void consider(Collision& c, float d, float t, const ZentVector3D& contact,
              const ZentVector3D& normal) {
    c.touched = true;
    if (d > -kZentEpsilon && d < kZentEpsilon) return;
    if (!(t > -kZentEpsilon) || !(t <= c.tmin)) return;
    c.tmin = t;
    c.contact = contact;
    c.normal = normal;
    c.found = true;
}

}  // namespace

std::uint64_t DemoWorld::simulate(std::uint64_t now) {
    if (startedAt == 0) throw std::string("ERROR: simulate() called before calling startTime()");
    // The full 64-bit difference: a long pause (a suspended machine) is caught
    // up step by step instead of being misread modulo 2^32.
    if (now <= simulatedTime) return simulatedTime - now;
    const std::uint64_t elapsed = now - simulatedTime;
    const std::uint64_t steps = (elapsed + stepLength - 1) / stepLength;

    contactPoint = {};
    impulse = {};
    for (std::uint64_t i = 0; i < steps; ++i) simulateStep();

    simulatedTime += stepLength * steps;
    return simulatedTime - now;
}

void DemoWorld::simulateStep() {
    ObjectPhysicsState& physics = *ballPhysics;
    physics.step();

    const float r = ball->getRadius();
    Pose& current = physics.currentPose();
    Pose previous = physics.previousPose();
    // The motion of this step: the state already holds the next step's rates.
    ZentVector3D v = physics.velocity() - physics.acceleration();
    ZentVector3D w = physics.angularVelocity() - physics.angularAcceleration();

    float consumed = 0.0f;
    bool touched = false;
    for (int pass = 0; pass < kMaximumCollisionsPerStep; ++pass) {
        Collision c;
        const ZentVector3D& p = current.position;
        const ZentVector3D& q = previous.position;

        float d = p.y - q.y;
        if (p.y - r <= room::kFloorY + kZentEpsilon) {
            consider(c, d, (r - q.y) / d, {p.x, p.y - r, p.z}, {0, -1, 0});
        } else if (p.y + r >= room::kCeilingY) {
            consider(c, d, ((room::kCeilingY - r) - q.y) / d, {p.x, p.y + r, p.z}, {0, 1, 0});
        }
        d = p.x - q.x;
        if (p.x - r <= -room::kHalfWidthX) {
            consider(c, d, ((r - room::kHalfWidthX) - q.x) / d, {p.x - r, p.y, p.z}, {-1, 0, 0});
        } else if (p.x + r >= room::kHalfWidthX) {
            consider(c, d, ((room::kHalfWidthX - r) - q.x) / d, {p.x + r, p.y, p.z}, {1, 0, 0});
        }
        d = p.z - q.z;
        if (p.z - r <= -room::kHalfDepthZ) {
            consider(c, d, ((r - room::kHalfDepthZ) - q.z) / d, {p.x, p.y, p.z - r}, {0, 0, -1});
        } else if (p.z + r >= room::kHalfDepthZ) {
            consider(c, d, ((room::kHalfDepthZ - r) - q.z) / d, {p.x, p.y, p.z + r}, {0, 0, 1});
        }
        touched = touched || c.touched;
        if (!c.found) break;

        const ZentVector3D& n = c.normal;
        contactPoint = c.contact;

        // The velocity of the ball's surface at the contact, its normal part
        // reversed, and friction against its tangential part acting on the spin.
        const ZentVector3D surface = v + r * cross(w, n);
        const float k = -dot(surface, n);
        const ZentVector3D deltaV = (2.0f * k) * n;
        const ZentVector3D friction = -kFriction * (surface + k * n);

        previous = interpolatePoses(previous, current, c.tmin - consumed);  // the pose at contact
        const ZentVector3D newW = w + cross(n, friction) / r;
        const ZentVector3D newV = v + deltaV;

        const float remaining = 1.0f - c.tmin;
        current.position = previous.position + newV * remaining;
        current.orientation =
            normalised(Quaternion::fromRotationVector(newW * remaining) * previous.orientation);

        physics.setVelocity(newV + physics.acceleration());
        physics.setAngularVelocity(newW + physics.angularAcceleration());
        impulse = deltaV;
        v = newV;
        w = newW;
        consumed = c.tmin;
    }

    if (touched && length(impulse) > kZentEpsilon) {
        ++bounceCount;
        if (audioContext && bounceSample) {
            // A sound that cannot be played (no free source) is not worth
            // stopping the demo for.
            try {
                audioContext->playSample(bounceSample, &contactPoint, nullptr);
            } catch (...) {
            }
        }
    }
}

}  // namespace demo
