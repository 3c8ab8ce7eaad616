#include "demo/demo_world.h"

#include <cstdio>
#include <limits>
#include <string>

#include "audio/audio_context.h"
#include "audio/audio_sample.h"
#include "engine/context.h"
#include "scene/camera.h"
#include "scene/object_physics_state.h"
#include "scene/quad.h"
#include "scene/sphere.h"

namespace demo {

using audio::AudioContext;
using engine::cross;
using engine::dot;
using engine::kZentSmallEpsilon;
using engine::length;
using engine::loadTexture;
using engine::Matrix4;
using engine::multiply;
using engine::ZentContext;
using engine::ZentPointLight;
using engine::ZentTexture;
using engine::ZentVector3D;
using scene::Camera;
using scene::Object3D;
using scene::ObjectPhysicsState;
using scene::Quad;
using scene::Sphere;

namespace {

// The room's surfaces: picture and the corners A, B, C, D, with (B − A) × (C − A)
// pointing into the room, so that back-face culling keeps the inner faces.
struct Surface {
    const char* picture;
    ZentVector3D a, b, c, d;
};

constexpr float X = room::kHalfWidthX;
constexpr float Y = room::kCeilingY;
constexpr float Z = room::kHalfDepthZ;

constexpr Surface kFloor = {"Textures/floor.png", {-X, 0, Z}, {X, 0, Z}, {X, 0, -Z}, {-X, 0, -Z}};
constexpr Surface kLongWall = {
    "Textures/long-wall.png", {-X, 0, -Z}, {X, 0, -Z}, {X, Y, -Z}, {-X, Y, -Z}};
constexpr Surface kFrontWall = {
    "Textures/front-wall.png", {X, 0, Z}, {-X, 0, Z}, {-X, Y, Z}, {X, Y, Z}};
constexpr Surface kShortWallNegX = {
    "Textures/short-wall.png", {-X, 0, Z}, {-X, 0, -Z}, {-X, Y, -Z}, {-X, Y, Z}};
constexpr Surface kShortWallPosX = {
    "Textures/short-wall.png", {X, 0, -Z}, {X, 0, Z}, {X, Y, Z}, {X, Y, -Z}};
constexpr Surface kCeiling = {
    "Textures/ceiling.png", {-X, Y, -Z}, {X, Y, -Z}, {X, Y, Z}, {-X, Y, Z}};

// Walls reflect no highlight; the ceiling is lit twice as strongly so that it
// does not fall into darkness above the light.
constexpr ZentVector3D kWallMaterial = {1.0f, 1.0f, 0.0f};
constexpr ZentVector3D kCeilingMaterial = {2.0f, 2.0f, 0.0f};
constexpr float kMatteShininess = 1.0f;

}  // namespace

DemoWorld::DemoWorld(ZentContext* context_, std::uint64_t stepLength_) {
    if (!context_)
        throw std::string("ERROR: Cannot build the demo world without a valid Tessaro context");
    context = context_;
    stepLength = stepLength_;
    context->setBackFaceCulling(true);

    floor = buildQuad(kFloor.picture, kFloor.a, kFloor.b, kFloor.c, kFloor.d);
    longWall = buildQuad(kLongWall.picture, kLongWall.a, kLongWall.b, kLongWall.c, kLongWall.d);
    longWall->setMaterial(kWallMaterial, kMatteShininess);
    frontWall =
        buildQuad(kFrontWall.picture, kFrontWall.a, kFrontWall.b, kFrontWall.c, kFrontWall.d);
    frontWall->setMaterial(kWallMaterial, kMatteShininess);
    shortWallNegX = buildQuad(kShortWallNegX.picture, kShortWallNegX.a, kShortWallNegX.b,
                              kShortWallNegX.c, kShortWallNegX.d);
    shortWallNegX->setMaterial(kWallMaterial, kMatteShininess);
    shortWallPosX = buildQuad(kShortWallPosX.picture, kShortWallPosX.a, kShortWallPosX.b,
                              kShortWallPosX.c, kShortWallPosX.d);
    shortWallPosX->setMaterial(kWallMaterial, kMatteShininess);
    ceiling = buildQuad(kCeiling.picture, kCeiling.a, kCeiling.b, kCeiling.c, kCeiling.d);
    ceiling->setMaterial(kCeilingMaterial, kMatteShininess);

    ball = std::make_shared<Sphere>(context, loadTexture(context, "Textures/boingball_512x256.png"),
                                    room::kBallTilesAround, room::kBallTilesPoleToPole,
                                    room::kBallRadius);
    ball->getTransform().translate(room::kBallStart);
    objects.push_back(ball);

    // Rates are per step: velocities × the step in seconds, accelerations × its square.
    ballPhysics = std::make_unique<ObjectPhysicsState>(ball);
    const float s = float(stepLength) / 1000000.0f;
    ballPhysics->setVelocity(ZentVector3D(room::kBallSpeed * s, 0.0f, room::kBallSpeed * s));
    ballPhysics->setAngularVelocity(ZentVector3D(0.0f, room::kBallSpin * s, 0.0f));
    ballPhysics->setAcceleration(ZentVector3D(0.0f, -room::kGravity * s * s, 0.0f));
    ballPhysics->setAngularAcceleration(ZentVector3D(0.0f, 0.0f, 0.0f));

    shadowTexture = loadTexture(context, "Textures/ball-shadow.png");

    auto light = std::make_shared<ZentPointLight>(room::kLightPosition, 0.4f, 0.9f, 1.0f);
    context->addLight(light);
    lights.push_back(light);

    // Sound is optional: without a device the world is silent, without a word.
    try {
        audioContext = std::make_shared<AudioContext>(true);
    } catch (...) {
    }
    if (audioContext) {
        try {
            bounceSample = audioContext->loadSample("Sounds/bounce.aiff", true);
        } catch (...) {
            std::printf(
                "Could not load sound file: Sounds/bounce.aiff. Will have to live in silence...\n");
        }
    }
}

DemoWorld::~DemoWorld() = default;

std::shared_ptr<Quad> DemoWorld::buildQuad(const char* picture, const ZentVector3D& a,
                                           const ZentVector3D& b, const ZentVector3D& c,
                                           const ZentVector3D& d) {
    std::shared_ptr<ZentTexture> texture = loadTexture(context, picture);
    const float w = float(texture->getWidth());
    const float h = float(texture->getHeight());
    // The whole picture once across the surface, its top row along C–D.
    auto quad = std::make_shared<Quad>(context, a, ZentVector3D(0, h, 1), b, ZentVector3D(w, h, 1),
                                       c, ZentVector3D(w, 0, 1), d, ZentVector3D(0, 0, 1), texture,
                                       room::kTilesU, room::kTilesV);
    objects.push_back(quad);
    return quad;
}

void DemoWorld::startTime(std::uint64_t now) {
    startedAt = now;
    simulatedTime = now;
}

double DemoWorld::secondsBetween(std::uint64_t earlier, std::uint64_t later) {
    return double(later - earlier) * 0.000001;
}

void DemoWorld::update(std::uint64_t now) {
    const std::uint64_t ahead = simulate(now);
    const float alpha = 1.0f - float(ahead) / float(stepLength);
    Matrix4 pose;
    ballPhysics->interpolatedPose(alpha).toMatrix(pose, true);
    ball->getTransform().setRigid(pose);
}

Matrix4 DemoWorld::computeShadowMatrix() const {
    const float w = float(shadowTexture->getWidth());
    const float h = float(shadowTexture->getHeight());
    const ZentVector3D lightPosition = lights.front()->getPosition();
    const Matrix4& ballMatrix = ball->getTransform().forward;
    const ZentVector3D ballCentre(ballMatrix[12], ballMatrix[13], ballMatrix[14]);
    const ZentVector3D toLight = lightPosition - ballCentre;
    const float distance = length(toLight);

    if (distance < kZentSmallEpsilon) {
        // The light inside the ball: every point maps to the picture's centre.
        Matrix4 centre{};
        centre[12] = w * 0.5f;
        centre[13] = h * 0.5f;
        centre[14] = 1.0f;
        centre[15] = 1.0f;
        return centre;
    }

    // A camera at the light looking along −f at the ball, its up as close to +y
    // as the direction allows.
    const ZentVector3D f = toLight / distance;
    ZentVector3D side(f.z, 0.0f, -f.x);  // (0, 1, 0) × f
    if (dot(side, side) < kZentSmallEpsilon) {
        side = ZentVector3D(1.0f, 0.0f, 0.0f);  // the light straight above or below the ball
    } else {
        side = side / length(side);
    }
    const ZentVector3D up = cross(f, side);
    Matrix4 view = {side.x,
                    up.x,
                    f.x,
                    0.0f,  //
                    side.y,
                    up.y,
                    f.y,
                    0.0f,  //
                    side.z,
                    up.z,
                    f.z,
                    0.0f,  //
                    -dot(side, lightPosition),
                    -dot(up, lightPosition),
                    -dot(f, lightPosition),
                    1.0f};

    // One ball radius at the ball's distance lands kShadowRadiusTexels from the
    // picture's centre, whatever that distance.
    const float pixelSize = ball->getRadius() / room::kShadowRadiusTexels;
    Camera projector(2, 2, distance, pixelSize, pixelSize, w * 0.5f, h * 0.5f, 0.1f,
                     std::numeric_limits<float>::max());
    Matrix4 projection;
    const float* p = projector.getProjectionMatrix();
    for (int i = 0; i < 16; ++i) projection[std::size_t(i)] = p[i];
    Matrix4 shadow;
    multiply(shadow, projection, view);
    return shadow;
}

void DemoWorld::render(Camera& camera) {
    const float opaqueBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    context->setClearColour(opaqueBlack);
    context->clear();
    camera.apply(*context);
    const Matrix4 shadow = computeShadowMatrix();

    for (const std::shared_ptr<Object3D>& object : objects) {
        if (object != ball && shadowsEnabled) {
            // The shadow picture on stage 1, its coordinates generated from the
            // vertex positions (model space, hence the model-to-world matrix
            // first), blended over the lit surface.
            Matrix4 stageMatrix;
            multiply(stageMatrix, shadow, object->getTransform().forward);
            context->setTextureStageCount(2);
            context->setTexture(shadowTexture, 1, 2);
            context->setTextureStage(1, 0, std::int32_t(platform::composite::Operator::kSourceOver),
                                     true, 1, &stageMatrix);
        } else {
            context->setTextureStageCount(1);
            context->resetTextureStage(0);
        }
        object->render(*context);
    }
}

}  // namespace demo
