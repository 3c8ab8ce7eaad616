#pragma once

// Seeded noise addressed by position: the same seed and position always give
// the same value, on every run and every machine, so the pictures never change
// unless the code does.

#include <cstdint>

namespace assets {

// A well-mixed 32-bit hash of a lattice point.
std::uint32_t hashPoint(std::int32_t x, std::int32_t y, std::uint32_t seed);

// hashPoint mapped to [0, 1).
float hashUnit(std::int32_t x, std::int32_t y, std::uint32_t seed);

// Smooth value noise with one lattice cell per unit; result in [0, 1].
float valueNoise(float x, float y, std::uint32_t seed);

// `octaves` layers of value noise, each twice the frequency and half the
// amplitude of the one before, normalised back to [0, 1].
float fractalNoise(float x, float y, std::uint32_t seed, int octaves);

// A small deterministic generator of uniform numbers (SplitMix64).
class SeededSequence {
public:
    explicit SeededSequence(std::uint64_t seed) : state(seed) {}
    std::uint64_t next();
    // Uniform in [-1, 1).
    float nextSigned();

private:
    std::uint64_t state;
};

}  // namespace assets
