#pragma once

// Colours as the generator paints them: straight (not premultiplied) red,
// green, blue and alpha in 0…1, plus the small shaping functions every
// picture uses.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace assets {

struct Colour {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;
};

// 0xRRGGBB with the given alpha.
constexpr Colour rgb(std::uint32_t hex, float alpha = 1.0f) {
    return {float((hex >> 16) & 0xff) / 255.0f, float((hex >> 8) & 0xff) / 255.0f,
            float(hex & 0xff) / 255.0f, alpha};
}

inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

inline float mix(float a, float b, float t) { return a + (b - a) * t; }

// Every channel, alpha included, from a (t = 0) to b (t = 1).
inline Colour mix(Colour a, Colour b, float t) {
    return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t), mix(a.a, b.a, t)};
}

// Colour channels times factor (unclamped until written); alpha kept.
inline Colour scaled(Colour c, float factor) {
    return {c.r * factor, c.g * factor, c.b * factor, c.a};
}

inline Colour withAlpha(Colour c, float alpha) { return {c.r, c.g, c.b, alpha}; }

// 0 below edge0, 1 above edge1, the cubic Hermite step between.
inline float smoothstep(float edge0, float edge1, float x) {
    const float t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

// Coverage of a pixel by a shape whose signed distance (in pixels, negative
// inside) at the pixel's centre is d: a one-pixel-wide linear ramp, which is
// what box-filtering a straight edge through the pixel gives.
inline float coverageFromDistance(float d) { return clamp01(0.5f - d); }

}  // namespace assets
