#include "assets/ball_pictures.h"

#include <cmath>
#include <numbers>

namespace assets {

namespace {

constexpr Colour kCheckRed = rgb(0xD0202A);
constexpr Colour kCheckWhite = rgb(0xF4F2EE);

// Peak opacity in the middle of the shadow, and the ramp around the ball's
// radius: smoothstep from the inner to the outer radius, so alpha is half the
// peak at kShadowRadiusTexels and exactly 0 beyond the outer radius.
constexpr float kShadowPeakAlpha = 0.66f;
constexpr float kShadowInnerRadius = 70.0f;
constexpr float kShadowOuterRadius = 150.0f;

}  // namespace

Canvas makeBallTexture() {
    Canvas canvas(kBallTextureWidth, kBallTextureHeight);
    canvas.fill([](int x, int y) {
        const bool red = ((x / kBallCheckTexels) + (y / kBallCheckTexels)) % 2 == 0;
        return red ? kCheckRed : kCheckWhite;
    });
    return canvas;
}

Canvas makeShadowPicture() {
    static_assert(kShadowInnerRadius + kShadowOuterRadius == 2.0f * kShadowRadiusTexels);
    static_assert(kShadowOuterRadius < kShadowPictureSide / 2 - 32);
    Canvas canvas(kShadowPictureSide, kShadowPictureSide);
    const float centre = float(kShadowPictureSide) * 0.5f;
    canvas.fill([centre](int x, int y) {
        const float r = std::hypot(float(x) + 0.5f - centre, float(y) + 0.5f - centre);
        const float strength = 1.0f - smoothstep(kShadowInnerRadius, kShadowOuterRadius, r);
        return Colour{0, 0, 0, kShadowPeakAlpha * strength};
    });
    return canvas;
}

namespace {

struct Direction {
    float x, y, z;
};

Direction normalised(Direction d) {
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return {d.x / length, d.y / length, d.z / length};
}

float dot(Direction a, Direction b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The colour of the ball's surface point with view-space normal n (x right,
// y up, z towards the viewer), lit by a light from the upper left.
Colour shadeBallPoint(Direction n, BallPose pose) {
    // Into the ball's own frame: undo the tilt (about the view z axis), then
    // the spin (about the ball's axis, its y).
    const float ct = std::cos(pose.tilt), st = std::sin(pose.tilt);
    const Direction untilted{ct * n.x + st * n.y, -st * n.x + ct * n.y, n.z};
    const float cs = std::cos(pose.spin), ss = std::sin(pose.spin);
    const Direction local{cs * untilted.x - ss * untilted.z, untilted.y,
                          ss * untilted.x + cs * untilted.z};

    constexpr float pi = std::numbers::pi_v<float>;
    const float longitude = std::atan2(local.x, local.z) + pi;                       // 0 … 2π
    const float latitude = std::asin(std::clamp(local.y, -1.0f, 1.0f)) + pi * 0.5f;  // 0 … π
    const int around = int(longitude / (2.0f * pi) * float(kBallTextureWidth / kBallCheckTexels));
    const int down = int(latitude / pi * float(kBallTextureHeight / kBallCheckTexels));
    const Colour base = (around + down) % 2 == 0 ? kCheckRed : kCheckWhite;

    const Direction light = normalised({-0.5f, 0.65f, 0.6f});
    const float diffuse = std::max(0.0f, dot(n, light));
    // Blinn–Phong highlight with the viewer along +z.
    const Direction halfway = normalised({light.x, light.y, light.z + 1.0f});
    const float specular = std::pow(std::max(0.0f, dot(n, halfway)), 60.0f);
    // A little light bounced up from below keeps the dark side from going flat.
    const float bounce = 0.12f * std::max(0.0f, -n.y);
    const float shade = 0.22f + 0.78f * diffuse + bounce;
    return {base.r * shade + 0.55f * specular, base.g * shade + 0.55f * specular,
            base.b * shade + 0.55f * specular, 1.0f};
}

}  // namespace

void drawShadedBall(Canvas& canvas, float centreX, float centreY, float radius, BallPose pose) {
    // 4 × 4 samples per pixel: the silhouette and the check edges are the only
    // detail, and at this rate neither shows steps.
    constexpr int kSamples = 4;
    const int x0 = std::max(0, int(std::floor(centreX - radius)));
    const int x1 = std::min(canvas.width() - 1, int(std::ceil(centreX + radius)));
    const int y0 = std::max(0, int(std::floor(centreY - radius)));
    const int y1 = std::min(canvas.height() - 1, int(std::ceil(centreY + radius)));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            Colour sum{0, 0, 0, 0};
            int inside = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const float px = float(x) + (float(sx) + 0.5f) / kSamples;
                    const float py = float(y) + (float(sy) + 0.5f) / kSamples;
                    const float nx = (px - centreX) / radius;
                    const float ny = (centreY - py) / radius;
                    const float rr = nx * nx + ny * ny;
                    if (rr >= 1.0f) continue;
                    const Colour c = shadeBallPoint({nx, ny, std::sqrt(1.0f - rr)}, pose);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b, 1.0f};
                    ++inside;
                }
            }
            if (inside == 0) continue;
            const float n = float(inside);
            canvas.blend(x, y, {sum.r / n, sum.g / n, sum.b / n, 1.0f},
                         n / float(kSamples * kSamples));
        }
    }
}

Canvas makeIcon(int side) {
    Canvas canvas(side, side);
    // A margin of 1/32 of the side keeps the silhouette's anti-aliased edge
    // inside the square at every size.
    const float centre = float(side) * 0.5f;
    drawShadedBall(canvas, centre, centre, centre * (1.0f - 1.0f / 16.0f), {0.30f, 0.35f});
    return canvas;
}

}  // namespace assets
