#pragma once

// DemoWorld: the room (x ∈ [−3, 3], y ∈ [0, 2.5], z ∈ [−2, 2], in metres, y
// up), the checkered ball bouncing in it, one point light, the ball's shadow
// projected onto the room and the bounce sound.
//
//     DemoWorld world(context, 5000);      // a 5 ms simulation step
//     world.startTime(now);
//     each frame:  world.render(camera);  …  world.update(now);
//
// The ball's simulation (simulate) lives in ball_simulation.cpp.

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "demo/room_geometry.h"
#include "engine/math.h"

namespace audio {
class AudioContext;
class AudioSample;
}  // namespace audio

namespace engine {
class ZentContext;
class ZentPointLight;
class ZentTexture;
}  // namespace engine

namespace scene {
class Camera;
class Object3D;
class ObjectPhysicsState;
class Quad;
class Sphere;
}  // namespace scene

namespace demo {

// The rest of the room, in world units (its planes are in room_geometry.h).
namespace room {
inline constexpr std::uint32_t kTilesU = 12;
inline constexpr std::uint32_t kTilesV = 8;
inline constexpr float kBallRadius = 0.35f;
inline constexpr engine::ZentVector3D kBallStart = {0.0f, 1.875f, 0.0f};
inline constexpr engine::ZentVector3D kLightPosition = {0.0f, 2.4f, 0.0f};
inline constexpr float kGravity = 9.81f;        // m/s²
inline constexpr float kBallSpeed = 0.75f;      // m/s along x and along z
inline constexpr float kBallSpin = 1.0471976f;  // rad/s about y (π/3)
}  // namespace room

class DemoWorld {
public:
    // Builds the whole world. Throws "ERROR: Cannot build the demo world without a
    // valid Tessaro context" for a null context, and the picture, quad and sphere
    // messages. Audio failures never throw: the world then runs in silence.
    DemoWorld(engine::ZentContext* context, std::uint64_t stepLength);
    virtual ~DemoWorld();

    DemoWorld(const DemoWorld&) = delete;
    DemoWorld& operator=(const DemoWorld&) = delete;

    // Starts (or restarts) the simulation clock at now.
    void startTime(std::uint64_t now);
    // Advances the simulation to now and places the ball between its last two poses.
    void update(std::uint64_t now);
    // Runs whole steps until the simulation has passed now; returns how far it
    // is ahead of now (less than one step when now moved on). Throws
    // "ERROR: simulate() called before calling startTime()".
    std::uint64_t simulate(std::uint64_t now);
    // Clears the target, applies the camera and draws every object, the shadow
    // projected on all but the ball while shadows are enabled.
    void render(scene::Camera& camera);
    void setShadowsEnabled(bool enabled) { shadowsEnabled = enabled; }
    bool getShadowsEnabled() const { return shadowsEnabled; }

    const std::shared_ptr<audio::AudioContext>& getAudioContext() const { return audioContext; }
    const std::shared_ptr<audio::AudioSample>& getBounceSample() const { return bounceSample; }
    const std::shared_ptr<scene::Sphere>& getBall() const { return ball; }
    const std::shared_ptr<engine::ZentTexture>& getShadowTexture() const { return shadowTexture; }
    const std::vector<std::shared_ptr<engine::ZentPointLight>>& getLights() const { return lights; }
    const std::vector<std::shared_ptr<scene::Object3D>>& getObjects() const { return objects; }
    scene::ObjectPhysicsState& getBallPhysics() { return *ballPhysics; }
    std::uint64_t getSimulatedTime() const { return simulatedTime; }
    // How many bounce sounds the simulation has asked for (whether or not audio runs).
    std::uint64_t getBounceCount() const { return bounceCount; }

    // The projector that maps the ball's silhouette, seen from the first light,
    // onto the shadow picture (texel coordinates, w the divisor).
    engine::Matrix4 computeShadowMatrix() const;

    // (later − earlier) as an unsigned 64-bit difference, in seconds.
    static double secondsBetween(std::uint64_t earlier, std::uint64_t later);

private:
    std::shared_ptr<scene::Quad> buildQuad(const char* picture, const engine::ZentVector3D& a,
                                           const engine::ZentVector3D& b,
                                           const engine::ZentVector3D& c,
                                           const engine::ZentVector3D& d);
    void simulateStep();

    std::uint64_t stepLength = 0;
    std::uint64_t startedAt = 0;
    std::uint64_t simulatedTime = 0;
    std::shared_ptr<scene::Sphere> ball;
    std::shared_ptr<engine::ZentTexture> shadowTexture;
    std::unique_ptr<scene::ObjectPhysicsState> ballPhysics;
    std::shared_ptr<scene::Quad> floor, longWall, frontWall, shortWallNegX, shortWallPosX, ceiling;
    std::vector<std::shared_ptr<scene::Object3D>> objects;
    std::vector<std::shared_ptr<engine::ZentPointLight>> lights;
    bool shadowsEnabled = true;
    engine::ZentContext* context = nullptr;
    std::shared_ptr<audio::AudioContext> audioContext;
    // Declared after its context: the sample's buffer goes while its OpenAL
    // context still exists.
    std::shared_ptr<audio::AudioSample> bounceSample;
    std::uint64_t bounceCount = 0;

    // The working values of one simulate call (reset at its start).
    engine::ZentVector3D contactPoint;
    engine::ZentVector3D impulse;
};

}  // namespace demo
