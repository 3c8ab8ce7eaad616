#include "assets/room_pictures.h"

#include <cmath>

#include "assets/noise.h"

namespace assets {

namespace {

constexpr float kPixels = float(kRoomPixelsPerMetre);

int pixelsFor(float metres) { return int(std::lround(metres * kPixels)); }

// Darkening towards the seams where two surfaces meet (baked ambient
// occlusion: the engine lights per vertex and cannot darken corners itself).
// distance is in pixels from the seam.
float cornerOcclusion(float distance, float strength) {
    return 1.0f - strength * std::exp(-distance / (0.14f * kPixels));
}

// ---- Floor -----------------------------------------------------------------

constexpr float kFloorTile = 0.5f * kPixels;
constexpr float kGroutHalfWidth = 2.6f;
constexpr float kTileBevel = 7.0f;
constexpr std::uint32_t kFloorSeed = 0x5EED0F10u;

constexpr Colour kSandstone[] = {rgb(0xCDB38C), rgb(0xC4A67C), rgb(0xD3BE9D), rgb(0xC8AE8A)};
constexpr Colour kGrout = rgb(0x6B6257);

Colour floorColour(int x, int y) {
    const float px = float(x) + 0.5f;
    const float py = float(y) + 0.5f;
    const int tileX = int(px / kFloorTile);
    const int tileY = int(py / kFloorTile);
    const float localX = px - float(tileX) * kFloorTile;
    const float localY = py - float(tileY) * kFloorTile;
    const float toLeft = localX, toRight = kFloorTile - localX;
    const float toTop = localY, toBottom = kFloorTile - localY;
    const float edge = std::min(std::min(toLeft, toRight), std::min(toTop, toBottom));

    // Each tile picks one of four stones and its own brightness; its surface
    // is mottled by noise offset per tile so no two tiles share a pattern.
    const std::uint32_t tileHash = hashPoint(tileX, tileY, kFloorSeed);
    const Colour stone = kSandstone[tileHash % 4];
    const float brightness = 0.93f + 0.10f * hashUnit(tileX, tileY, kFloorSeed + 1);
    const float offsetX = 37.0f * hashUnit(tileX, tileY, kFloorSeed + 2);
    const float offsetY = 37.0f * hashUnit(tileX, tileY, kFloorSeed + 3);
    const float mottling =
        fractalNoise(px / 46.0f + offsetX, py / 46.0f + offsetY, kFloorSeed + 4, 4);
    const float speckle = hashUnit(x, y, kFloorSeed + 5);
    float light = brightness * (0.90f + 0.18f * mottling) + 0.035f * (speckle - 0.5f);

    // Rounded tile edges: the sides facing the upper left catch a little more
    // light, those facing the lower right a little less.
    const float bevel = 1.0f - smoothstep(kGroutHalfWidth, kGroutHalfWidth + kTileBevel, edge);
    const bool litSide = std::min(toLeft, toTop) <= std::min(toRight, toBottom);
    light *= 1.0f + bevel * (litSide ? 0.06f : -0.10f);
    const Colour tile = scaled(stone, light);

    const float groutNoise = fractalNoise(px / 5.0f, py / 5.0f, kFloorSeed + 6, 2);
    const Colour grout = scaled(kGrout, 0.88f + 0.22f * groutNoise);
    const float tileCoverage = 1.0f - coverageFromDistance(edge - kGroutHalfWidth);
    Colour colour = mix(grout, tile, tileCoverage);

    const float wallDistance = std::min(std::min(px, float(pixelsFor(kRoomLength)) - px),
                                        std::min(py, float(pixelsFor(kRoomDepth)) - py));
    return scaled(colour, cornerOcclusion(wallDistance, 0.22f));
}

// ---- Walls -----------------------------------------------------------------

// Heights above the floor, in metres.
constexpr float kSkirtingTop = 0.14f;
constexpr float kWainscotRailTop = 0.22f;     // the frame's bottom rail
constexpr float kWainscotRailBottom = 0.84f;  // the frame's top rail starts here
constexpr float kChairRailBottom = 0.92f;
constexpr float kChairRailTop = 1.0f;
constexpr float kCorniceBottom = 2.38f;
constexpr float kPanelStile = 0.075f;  // frame width left and right of each panel
constexpr float kPanelBevel = 0.035f;
constexpr float kStripeWidth = 0.125f;

constexpr Colour kWalnut = rgb(0x5C3F2C);
constexpr Colour kPaintedWood = rgb(0xE7DFCE);
constexpr Colour kPlaster = rgb(0x7A90A4);
constexpr Colour kCornice = rgb(0xEDE7DA);

// Walnut with grain: noise stretched along the board.
Colour woodColour(float px, float py, std::uint32_t seed) {
    const float grain = fractalNoise(px / 90.0f, py / 2.5f, seed, 3);
    const float figure = valueNoise(px / 23.0f, py / 0.9f, seed + 1);
    return scaled(kWalnut, 0.82f + 0.26f * grain + 0.06f * figure);
}

// A moulding's light across its height: t runs 0 at the bottom to 1 at the
// top; the rounded profile faces up at the top (brighter) and down at the
// bottom (darker), with a groove in the middle.
float mouldingLight(float t) {
    const float profile = 0.80f + 0.32f * smoothstep(0.0f, 1.0f, t);
    const float groove = 1.0f - 0.22f * std::exp(-std::pow((t - 0.45f) / 0.07f, 2.0f));
    return profile * groove;
}

struct WallLayout {
    float widthPixels;
    float heightPixels;
    float panelWidth;
    std::uint32_t seed;
};

Colour wallColour(const WallLayout& wall, int x, int y) {
    const float px = float(x) + 0.5f;
    const float py = float(y) + 0.5f;
    const float height = (wall.heightPixels - py) / kPixels;  // metres above the floor
    Colour colour;

    if (height < kSkirtingTop) {
        colour = woodColour(px, py, wall.seed);
        colour = scaled(colour, mouldingLight(height / kSkirtingTop * 0.6f + 0.4f));
        // The skirting's rounded top edge.
        const float edge = (kSkirtingTop - height) * kPixels;
        if (edge < 5.0f) colour = scaled(colour, 1.0f + 0.25f * (1.0f - edge / 5.0f));
    } else if (height < kChairRailBottom) {
        const float paint = fractalNoise(px / 14.0f, py / 14.0f, wall.seed + 2, 2);
        colour = scaled(kPaintedWood, 0.96f + 0.05f * paint);
        // The recessed field of the panel this pixel belongs to, and the
        // signed distance (pixels, positive inside) to its outline.
        const int panel =
            std::min(int(px / wall.panelWidth), int(wall.widthPixels / wall.panelWidth) - 1);
        const float localX = px - float(panel) * wall.panelWidth;
        const float stile = kPanelStile * kPixels;
        const float toLeft = localX - stile;
        const float toRight = wall.panelWidth - stile - localX;
        const float toBottom = (height - kWainscotRailTop) * kPixels;
        const float toTop = (kWainscotRailBottom - height) * kPixels;
        const float inside = std::min(std::min(toLeft, toRight), std::min(toTop, toBottom));
        const float bevel = kPanelBevel * kPixels;
        if (inside > 0.0f && inside < bevel) {
            // The sloping border of the recess: the top slope faces up into the
            // light, the bottom one away from it.
            float light = 0.97f;
            if (inside == toTop)
                light = 1.06f;
            else if (inside == toBottom)
                light = 0.80f;
            else if (inside == toLeft)
                light = 0.93f;
            colour = scaled(colour, light);
        } else if (inside >= bevel) {
            colour = scaled(colour, 0.97f);
        }
        // A fine shadow line where the frame meets the recess.
        const float groove = 1.0f - smoothstep(0.4f, 1.6f, std::fabs(inside));
        colour = scaled(colour, 1.0f - 0.28f * groove);
        // The chair rail's shadow on the panelling just below it.
        const float belowRail = (kChairRailBottom - height) * kPixels;
        colour = scaled(colour, 1.0f - 0.30f * std::exp(-belowRail / 6.0f));
    } else if (height < kChairRailTop) {
        colour = woodColour(px, py, wall.seed + 3);
        const float t = (height - kChairRailBottom) / (kChairRailTop - kChairRailBottom);
        colour = scaled(colour, mouldingLight(t) * 1.08f);
    } else if (height < kCorniceBottom) {
        // Plaster with faint wide stripes (their edges softened by a pixel)
        // and a slow cloudy variation.
        const float stripeWidth = kStripeWidth * kPixels;
        const float stripe = std::floor(px / stripeWidth);
        const float phase = px / stripeWidth - stripe;
        const float toEdge = std::min(phase, 1.0f - phase) * stripeWidth;
        const bool darkStripe = int(stripe) % 2 != 0;
        const float own = darkStripe ? 0.955f : 1.0f;
        const float other = darkStripe ? 1.0f : 0.955f;
        const float light = mix(other, own, clamp01(0.5f + toEdge));
        const float clouds = fractalNoise(px / 160.0f, py / 160.0f, wall.seed + 4, 4);
        const float grain = fractalNoise(px / 3.0f, py / 3.0f, wall.seed + 5, 2);
        colour = scaled(kPlaster, light * (0.93f + 0.12f * clouds + 0.035f * (grain - 0.5f)));
        const float belowCornice = (kCorniceBottom - height) * kPixels;
        colour = scaled(colour, 1.0f - 0.35f * std::exp(-belowCornice / 10.0f));
    } else {
        // The cornice: a cove that turns from facing the room (bottom) to
        // facing down (top, in the ceiling's shadow).
        const float t = (height - kCorniceBottom) / (kRoomHeight - kCorniceBottom);
        const float cove = 1.05f - 0.22f * t + 0.08f * std::sin(t * 18.0f);
        colour = scaled(kCornice, cove);
    }

    const float cornerDistance = std::min(px, wall.widthPixels - px);
    const float seamDistance = std::min(py, wall.heightPixels - py);
    return scaled(colour,
                  cornerOcclusion(cornerDistance, 0.25f) * cornerOcclusion(seamDistance, 0.18f));
}

// ---- Ceiling -----------------------------------------------------------------

constexpr float kCoffer = 1.0f * kPixels;
constexpr float kBeamHalfWidth = 0.05f * kPixels;
constexpr float kRoseRadius = 0.30f * kPixels;
constexpr std::uint32_t kCeilingSeed = 0xCE111260u;
constexpr Colour kCeilingPaint = rgb(0xEEEAE1);

Colour ceilingColour(int x, int y) {
    const float px = float(x) + 0.5f;
    const float py = float(y) + 0.5f;
    const float width = float(pixelsFor(kRoomLength));
    const float height = float(pixelsFor(kRoomDepth));
    // Distance to the nearest beam centre line, in each direction.
    const float dx = std::fabs(px - std::round(px / kCoffer) * kCoffer);
    const float dy = std::fabs(py - std::round(py / kCoffer) * kCoffer);
    const float toBeam = std::min(dx, dy) - kBeamHalfWidth;  // positive in a coffer

    const float paint = fractalNoise(px / 20.0f, py / 20.0f, kCeilingSeed, 3);
    float light = 0.97f + 0.04f * paint;
    if (toBeam > 0.0f) {
        // Inside a coffer: recessed, darker into its corners.
        light *= 0.90f + 0.08f * smoothstep(0.0f, 40.0f, toBeam);
    } else {
        light *= 1.02f;
    }
    const float groove = 1.0f - smoothstep(0.4f, 1.8f, std::fabs(toBeam));
    light *= 1.0f - 0.25f * groove;

    // The rose: concentric mouldings around a central boss, drawn over the
    // beam crossing at the centre.
    const float r = std::hypot(px - width * 0.5f, py - height * 0.5f);
    if (r < kRoseRadius + 2.0f) {
        const float t = r / kRoseRadius;
        const float rings = 0.94f + 0.09f * std::cos(t * 22.0f) * (1.0f - 0.5f * t);
        const float boss = 1.0f + 0.08f * (1.0f - smoothstep(0.0f, 0.25f, t));
        const float rose = rings * boss;
        const float outline =
            1.0f - 0.25f * (1.0f - smoothstep(0.5f, 1.8f, std::fabs(r - kRoseRadius)));
        const float inside = coverageFromDistance(r - kRoseRadius);
        light = mix(light, 1.03f * rose, inside) * outline;
    }

    const float seamDistance = std::min(std::min(px, width - px), std::min(py, height - py));
    return scaled(kCeilingPaint, light * cornerOcclusion(seamDistance, 0.18f));
}

}  // namespace

Canvas makeFloorPicture() {
    Canvas canvas(pixelsFor(kRoomLength), pixelsFor(kRoomDepth));
    canvas.fill(floorColour);
    return canvas;
}

Canvas makeWallPicture(float widthMetres, int panels, std::uint32_t seed) {
    const WallLayout wall{float(pixelsFor(widthMetres)), float(pixelsFor(kRoomHeight)),
                          float(pixelsFor(widthMetres)) / float(panels), seed};
    Canvas canvas(pixelsFor(widthMetres), pixelsFor(kRoomHeight));
    canvas.fill([&wall](int x, int y) { return wallColour(wall, x, y); });
    return canvas;
}

Canvas makeCeilingPicture() {
    Canvas canvas(pixelsFor(kRoomLength), pixelsFor(kRoomDepth));
    canvas.fill(ceilingColour);
    return canvas;
}

}  // namespace assets
