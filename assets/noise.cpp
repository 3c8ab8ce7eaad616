#include "assets/noise.h"

#include <cmath>

namespace assets {

std::uint32_t hashPoint(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    // Two rounds of the murmur3 finaliser over the coordinates folded in with
    // distinct odd constants; enough avalanche that neighbouring cells look
    // unrelated.
    std::uint32_t h = seed * 0x9E3779B9u;
    h ^= std::uint32_t(x) * 0x85EBCA6Bu;
    h = (h ^ (h >> 16)) * 0x7FEB352Du;
    h ^= std::uint32_t(y) * 0xC2B2AE35u;
    h = (h ^ (h >> 15)) * 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

float hashUnit(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    return float(hashPoint(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

namespace {
// The quintic fade: zero first and second derivatives at the lattice points,
// so the noise shows no creases along cell edges.
float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
}  // namespace

float valueNoise(float x, float y, std::uint32_t seed) {
    const float fx = std::floor(x);
    const float fy = std::floor(y);
    const auto ix = std::int32_t(fx);
    const auto iy = std::int32_t(fy);
    const float tx = fade(x - fx);
    const float ty = fade(y - fy);
    const float v00 = hashUnit(ix, iy, seed);
    const float v10 = hashUnit(ix + 1, iy, seed);
    const float v01 = hashUnit(ix, iy + 1, seed);
    const float v11 = hashUnit(ix + 1, iy + 1, seed);
    const float top = v00 + (v10 - v00) * tx;
    const float bottom = v01 + (v11 - v01) * tx;
    return top + (bottom - top) * ty;
}

float fractalNoise(float x, float y, std::uint32_t seed, int octaves) {
    float sum = 0.0f;
    float amplitude = 1.0f;
    float total = 0.0f;
    for (int octave = 0; octave < octaves; ++octave) {
        sum += amplitude * valueNoise(x, y, seed + std::uint32_t(octave) * 101u);
        total += amplitude;
        amplitude *= 0.5f;
        x *= 2.0f;
        y *= 2.0f;
    }
    return sum / total;
}

std::uint64_t SeededSequence::next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

float SeededSequence::nextSigned() { return float(next() >> 40) * (2.0f / 16777216.0f) - 1.0f; }

}  // namespace assets
