#pragma once

// The reference compositor's texture sampling: nearest and bilinear, clamped
// to the edge, in fixed point.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/bitmap.h"
#include "raster/raster_config.h"
#include "raster/reference_blending.h"

namespace raster::reference {

using platform::Bitmap;

// // Sample positions are fixed point with kFilterBits fractional bits, in
// texels relative to the top-left corner of the sampled rectangle. Every
// position handed to the samplers lies in [0, size · kFilterOne] (for bilinear
// before subtracting half a texel), so each texel index can step out of the
// rectangle on one side only and needs one comparison to be clamped.

inline constexpr std::int32_t kFilterOne = std::int32_t{1} << kFilterBits;
inline constexpr std::int32_t kFilterHalf = kFilterOne / 2;
static_assert(kFilterBits == 8, "the packed bilinear arithmetic assumes weights of 8 bits");

// A rectangle of a bitmap that samples are clamped to (at least one texel).
struct SourceView {
    const std::uint32_t* origin;  // the rectangle's top-left texel
    std::size_t stride;           // words per row
    std::int32_t width;
    std::int32_t height;

    std::uint32_t at(std::int32_t x, std::int32_t y) const {
        return origin[std::size_t(y) * stride + std::size_t(x)];
    }
};

// (x, y): the sample position; the texel containing it.
inline std::uint32_t sampleNearest(const SourceView& view, std::int32_t x, std::int32_t y) {
    return view.at(std::min(x >> kFilterBits, view.width - 1),
                   std::min(y >> kFilterBits, view.height - 1));
}

// (x, y): the sample position minus half a texel, so that its integer part is
// the top-left texel of the 2 × 2 footprint and its fraction the weights. Each
// channel is Σ c · wx · wy over the four texels, weights in 1/256, rounded to
// nearest; at a texel centre the fractions are 0 and the texel comes back as is.
// Channels are filtered straight (not premultiplied).
//
// The sum is taken in two steps that lose nothing. Across: h = c0 · (256 − fx)
// + c1 · fx ≤ 255 · 256 for each of the two rows, every channel in a 16-bit
// lane. Down: with h = 256 · high + low (bytes),
//
//     Σ = h0 · (256 − fy) + h1 · fy = 256 · H + L,
//     H = high0 · (256 − fy) + high1 · fy,   L = low0 · (256 − fy) + low1 · fy,
//
// H and L again at most 255 · 256, and the rounded result
// (Σ + 2^15) >> 16 = (H + (L >> 8) + 128) >> 8, whose sum stays below 2^16
// because Σ ≤ 255 · 2^16. When both rows are one (fy = 0, or clamped to the
// edge, as always for the one-row lighting ramp) Σ = 256 · h0 and the result
// is (h0 + 128) >> 8.
#if defined(__SSE2__)
// Two texels to a register, in 16-bit lanes.
inline std::uint32_t filterTexels(std::uint32_t c00, std::uint32_t c10, std::uint32_t c01,
                                  std::uint32_t c11, std::uint32_t fx, std::uint32_t fy,
                                  bool oneRow) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    const __m128i across =
        _mm_unpacklo_epi64(_mm_set1_epi16(short(kFilterOne - fx)), _mm_set1_epi16(short(fx)));
    // [left · (256 − fx) | right · fx]
    auto weightedRow = [&](std::uint32_t left, std::uint32_t right) {
        const __m128i texels = _mm_unpacklo_epi8(
            _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(left)), _mm_cvtsi32_si128(int(right))), zero);
        return _mm_mullo_epi16(texels, across);
    };
    const __m128i top = weightedRow(c00, c10);
    __m128i sum;  // Σ / 256, rounded down
    if (oneRow) {
        sum = _mm_add_epi16(top, _mm_srli_si128(top, 8));
    } else {
        const __m128i bottom = weightedRow(c01, c11);
        const __m128i h = _mm_add_epi16(_mm_unpacklo_epi64(top, bottom),
                                        _mm_unpackhi_epi64(top, bottom));  // [h0 | h1]
        const __m128i down =
            _mm_unpacklo_epi64(_mm_set1_epi16(short(kFilterOne - fy)), _mm_set1_epi16(short(fy)));
        const __m128i high = _mm_mullo_epi16(_mm_srli_epi16(h, 8), down);
        const __m128i low = _mm_mullo_epi16(_mm_and_si128(h, _mm_set1_epi16(0xFF)), down);
        sum = _mm_add_epi16(_mm_add_epi16(high, _mm_srli_si128(high, 8)),
                            _mm_srli_epi16(_mm_add_epi16(low, _mm_srli_si128(low, 8)), 8));
    }
    const __m128i result = _mm_srli_epi16(_mm_add_epi16(sum, half), 8);
    return std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(result, result)));
}
#else
// All four channels in the lanes of spreadChannels.
inline std::uint32_t filterTexels(std::uint32_t c00, std::uint32_t c10, std::uint32_t c01,
                                  std::uint32_t c11, std::uint32_t fx, std::uint32_t fy,
                                  bool oneRow) {
    const std::uint64_t h0 = spreadChannels(c00) * (kFilterOne - fx) + spreadChannels(c10) * fx;
    if (oneRow) return packChannels((h0 + 128 * kLaneOnes) >> 8);
    const std::uint64_t h1 = spreadChannels(c01) * (kFilterOne - fx) + spreadChannels(c11) * fx;
    const std::uint64_t high =
        ((h0 >> 8) & kLaneLowBytes) * (kFilterOne - fy) + ((h1 >> 8) & kLaneLowBytes) * fy;
    const std::uint64_t low = (h0 & kLaneLowBytes) * (kFilterOne - fy) + (h1 & kLaneLowBytes) * fy;
    return packChannels((high + ((low >> 8) & kLaneLowBytes) + 128 * kLaneOnes) >> 8);
}
#endif

inline std::uint32_t sampleBilinear(const SourceView& view, std::int32_t x, std::int32_t y) {
    const std::int32_t x0 = x >> kFilterBits;  // floor, also for negative x; at least −1
    const std::int32_t y0 = y >> kFilterBits;
    const std::uint32_t fx = std::uint32_t(x & (kFilterOne - 1));
    const std::uint32_t fy = std::uint32_t(y & (kFilterOne - 1));
    const std::int32_t xa = std::max(x0, 0), xb = std::min(x0 + 1, view.width - 1);
    const std::int32_t ya = std::max(y0, 0), yb = std::min(y0 + 1, view.height - 1);
    const std::uint32_t c00 = view.at(xa, ya);
    if ((fx | fy) == 0) return c00;
    const bool oneRow = fy == 0 || ya == yb;
    return filterTexels(c00, view.at(xb, ya), view.at(xa, yb), view.at(xb, yb), fx, fy, oneRow);
}

// A texture coordinate in texels, clamped to [0, size] (beyond it every sample
// is the edge texel anyway; NaN becomes 0).
inline double clampedCoordinate(double coordinate, double size) {
    const double below = coordinate < size ? coordinate : size;  // NaN: size …
    return coordinate >= 0.0 ? below : 0.0;                      // … and here 0
}

// A clamped coordinate rounded to the nearest filter step. Rounding rather than
// flooring keeps a coordinate that lands an ulp short of a texel centre
// (s · (1 / w) with w = 3, say) on that centre: an exact copy.
inline std::int32_t toFilterPosition(double clamped) {
    return std::int32_t(clamped * double(kFilterOne) + 0.5);  // non-negative: truncation is floor
}

// Bilinear positions are handed over minus half a texel (see sampleBilinear).
template <bool Bilinear>
inline constexpr std::int32_t kSampleOffset = Bilinear ? kFilterHalf : 0;

template <bool Bilinear>
inline std::uint32_t sampleAt(const SourceView& view, std::int32_t x, std::int32_t y) {
    if constexpr (Bilinear)
        return sampleBilinear(view, x, y);
    else
        return sampleNearest(view, x, y);
}

inline SourceView wholeBitmap(const Bitmap& bitmap) {
    return {bitmap.row(0), std::size_t(bitmap.stride()), bitmap.width(), bitmap.height()};
}

}  // namespace raster::reference
