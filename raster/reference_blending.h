#pragma once

// The reference compositor's pixel arithmetic: opacity, the Porter–Duff
// operators and their rounding, shared by every software compositor that must
// give the reference's bytes.

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/compositor.h"

namespace raster::reference {

using platform::composite::Operator;

// The opacity of a request, clamped to 0 … 1 in 16.16.
inline std::uint32_t clampedOpacity(const std::optional<std::int32_t>& opacity) {
    const std::int32_t value = opacity.value_or(platform::composite::kOpaque);
    return std::uint32_t(std::clamp(value, 0, platform::composite::kOpaque));
}

// ---------------------------------------------------------------------------
// Pixel arithmetic
//
// Notation: all values are 8-bit integers. Cs is a straight (not premultiplied)
// source channel, a the texel's alpha, o the opacity in 16.16 (0 … 65536), Dc a
// destination channel and αd the destination alpha, the destination being
// premultiplied. The source alpha is
//
//     αs = round(a · o / 65536) = (a · o + 32768) >> 16      (exact a when o = 65536)
//
// and the premultiplied source is S = (Cs · αs / 255, αs). Every operator is
// Result = Fa · S + Fb · D on each channel, alpha included, with Fa and Fb from
// the Porter–Duff table, held as integers fa, fb in 0 … 255 (standing for
// fa / 255, fb / 255):
//
//     op  name               fa          fb
//      0  clear              0           0
//      1  source             255         0
//      2  destination        0           255
//      3  source over        255         255 − αs
//      4  destination over   255 − αd    255
//      5  source in          αd          0
//      6  destination in     0           αs
//      7  source out         255 − αd    0
//      8  destination out    0           255 − αs
//      9  source atop        αd          255 − αs
//     10  destination atop   255 − αd    αs
//     11  xor                255 − αd    255 − αs
//     12  plus               255         255
//
// Without any intermediate rounding a channel is
//
//     R = (fa · Cs · αs + 255 · fb · Dc) / 255²
//
// (the alpha channel takes Cs = 255 and Dc = αd), rounded once to the nearest
// integer: (N + 32512) / 65025. 65025 is odd, so N / 65025 is never exactly
// halfway and this is true round-to-nearest. The numerator stays below 2^25.
// Results above 255 saturate at 255: that is the saturation of plus, and it
// also keeps a destination that is not validly premultiplied (colour above
// alpha) in range.
//
// Consequences the engine relies on: destination in with the lighting ramp's
// white texel of alpha αs gives round(Dc · αs / 255) on every channel; plus
// with white adds exactly αs = round(a · o / 65536), saturating; source over
// with an opaque texel at full opacity copies the texel.

inline constexpr std::uint32_t kRoundingBias = 32512;  // floor(65025 / 2)
inline constexpr std::uint32_t kUnitSquared = 65025;   // 255²

inline std::uint32_t sourceAlpha(std::uint32_t texel, std::uint32_t opacity) {
    return ((texel >> 24) * opacity + 32768) >> 16;
}

struct BlendFactors {
    std::uint32_t source;
    std::uint32_t destination;
};

template <Operator Op>
constexpr BlendFactors blendFactors(std::uint32_t as, std::uint32_t ad) {
    // clang-format off
    switch (Op) {
        case Operator::kClear:           return {0, 0};
        case Operator::kSource:          return {255, 0};
        case Operator::kDestination:     return {0, 255};
        case Operator::kSourceOver:      return {255, 255 - as};
        case Operator::kDestinationOver: return {255 - ad, 255};
        case Operator::kSourceIn:        return {ad, 0};
        case Operator::kDestinationIn:   return {0, as};
        case Operator::kSourceOut:       return {255 - ad, 0};
        case Operator::kDestinationOut:  return {0, 255 - as};
        case Operator::kSourceAtop:      return {ad, 255 - as};
        case Operator::kDestinationAtop: return {255 - ad, as};
        case Operator::kXor:             return {255 - ad, 255 - as};
        default:                          return {255, 255};  // plus
    }
    // clang-format on
}

inline std::uint32_t blendChannel(BlendFactors f, std::uint32_t cs, std::uint32_t as,
                                  std::uint32_t dc) {
    const std::uint32_t n = f.source * cs * as + 255 * f.destination * dc;
    const std::uint32_t r = (n + kRoundingBias) / kUnitSquared;
    return r < 255 ? r : 255;
}

// Packed channels. The three operators the engine draws with (source over,
// destination in, plus) have fa ∈ {0, 255}, so their numerator is N = 255 · K
// with K = (fa / 255) · Cs · αs + fb · Dc, and for every integer K ≥ 0
//
//     (255 · K + 32512) / 65025 = (K + 127) / 255            (integer divisions)
//
// because (K + 127.498…) / 255 and (K + 127) / 255 pass the same integers.
// For plus that is Dc + (Cs · αs + 127) / 255. What is divided is at most
// 255², so the four channels of a pixel fit one 64-bit word in 16-bit lanes
// (blue, red, green, alpha from the low end) and every product is one
// multiplication of the whole word. Division by 255, rounded down, of a lane x
// below 65535 is (x + 1 + (x >> 8)) >> 8, again lane by lane.

inline constexpr std::uint64_t kLaneLowBytes = 0x00FF00FF00FF00FF;
inline constexpr std::uint64_t kLaneOnes = 0x0001000100010001;

inline std::uint64_t spreadChannels(std::uint32_t argb) {
    return (argb & 0x00FF00FFu) | std::uint64_t((argb >> 8) & 0x00FF00FFu) << 32;
}

inline std::uint32_t packChannels(std::uint64_t lanes) {
    return (std::uint32_t(lanes) & 0x00FF00FFu) | (std::uint32_t(lanes >> 32) & 0x00FF00FFu) << 8;
}

// (K + 127) / 255 in every lane, each K at most 255².
inline std::uint64_t roundedDivideBy255(std::uint64_t k) {
    const std::uint64_t x = k + 127 * kLaneOnes;
    return ((x + kLaneOnes + ((x >> 8) & kLaneLowBytes)) >> 8) & kLaneLowBytes;
}

// Cs · αs in every lane, the alpha lane taking Cs = 255.
inline std::uint64_t weightedSource(std::uint32_t texel, std::uint32_t as) {
    return spreadChannels(texel | 0xFF000000u) * as;
}

// One destination pixel composited with one (filtered) texel.
template <Operator Op>
inline std::uint32_t compositePixel(std::uint32_t texel, std::uint32_t opacity,
                                    std::uint32_t destination) {
    const std::uint32_t as = sourceAlpha(texel, opacity);
    // Short cuts that give exactly what the general formula gives.
    if constexpr (Op == Operator::kSourceOver) {
        if (as == 255) return texel;
        if (as == 0) return destination;
        // K = Cs · αs + (255 − αs) · Dc ≤ 255².
        return packChannels(roundedDivideBy255(weightedSource(texel, as) +
                                               spreadChannels(destination) * (255 - as)));
    } else if constexpr (Op == Operator::kDestinationIn) {
        if (as == 255) return destination;
        return packChannels(roundedDivideBy255(spreadChannels(destination) * as));
    } else if constexpr (Op == Operator::kPlus) {
        if (as == 0) return destination;
        // Dc + (Cs · αs + 127) / 255, at most 510: a lane at 256 or above has bit 8
        // set and saturates to 255.
        const std::uint64_t sum =
            spreadChannels(destination) + roundedDivideBy255(weightedSource(texel, as));
        const std::uint64_t saturated = ((sum >> 8) & kLaneOnes) * 255;
        return packChannels(sum | saturated);
    } else {
        if constexpr (Op == Operator::kDestinationOut) {
            if (as == 0) return destination;
        }
        const std::uint32_t ad = destination >> 24;
        const BlendFactors f = blendFactors<Op>(as, ad);
        const std::uint32_t r =
            blendChannel(f, (texel >> 16) & 0xFF, as, (destination >> 16) & 0xFF);
        const std::uint32_t g = blendChannel(f, (texel >> 8) & 0xFF, as, (destination >> 8) & 0xFF);
        const std::uint32_t b = blendChannel(f, texel & 0xFF, as, destination & 0xFF);
        const std::uint32_t a = blendChannel(f, 255, as, ad);
        return (a << 24) | (r << 16) | (g << 8) | b;
    }
}

}  // namespace raster::reference
