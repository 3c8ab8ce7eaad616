#pragma once

// Tunables of the software compositors.

#include <cstdint>

namespace raster {

// Vertex positions are snapped to 1 / 2^kSubPixelBits of a pixel before the
// coverage test, so that the edge functions are exact integers.
inline constexpr int kSubPixelBits = 8;
inline constexpr std::int64_t kSubPixelScale = std::int64_t{1} << kSubPixelBits;

// A triangle with a vertex coordinate of larger magnitude (or not finite) is
// skipped. With 8 sub-pixel bits the snapped coordinates stay below 2^28, the
// edge-function products below 2^58: int64 never overflows.
inline constexpr double kMaxCoordinate = double(1 << 20);

// Bilinear weights are this many bits of a texel. The compositor's packed
// filtering keeps a channel times a weight in a 16-bit lane: it is written for 8.
inline constexpr int kFilterBits = 8;

static_assert(kSubPixelBits >= 8 && kSubPixelBits <= 9, "edge functions must fit in int64");

}  // namespace raster
