#include "platform/software_compositor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/raster_config.h"

// How the software compositor works
//
// Coverage. Vertex positions are snapped to 1/256 pixel (raster::kSubPixelBits)
// and every edge is an exact int64 edge function on the snapped positions. A
// pixel (i, j) is covered when its centre (i + 0.5, j + 0.5) is inside the
// triangle; a centre exactly on an edge belongs to the triangle only when the
// edge is a top edge (horizontal, interior below) or a left edge (interior to
// its right). Two triangles sharing an edge walk it in opposite directions, so
// exactly one of them owns every centre on it: no gaps, nothing blended twice.
// For each row the covered x-range is solved from the three edge functions with
// integer divisions, so only covered pixels are visited.
//
// Interpolation. s, t and w are planes over the screen, evaluated directly at
// each pixel centre (no running sums), so a pixel's value does not depend on
// where its span starts, on clipping or on which rows are drawn. The texture is
// sampled at (s / w, t / w) texels, texel (u, v) having its centre at
// (u + 0.5, v + 0.5), clamped to the edge texels; NaN coordinates become 0.
//
// Blending. See compositePixel below for the operators and their rounding.
//
// Rows. Nothing carries from one destination row to the next: every row is
// computed from the triangle's setup (or the rectangle's geometry) and its own
// index. That is what lets a request be drawn in bands of rows, in any order.
//
// The flag word, bit by bit: 0x04 bilinear filtering (otherwise nearest); 0x08
// clamp to edge, which we always do (there is no wrapping mode); 0x10 (keep the
// destination alpha) is ignored: alpha always follows the operator. Other bits
// are ignored.

namespace platform {
namespace {

constexpr int kOperatorCount = composite::kPlus + 1;

bool isKnownOperator(int op) { return op >= composite::kClear && op <= composite::kPlus; }

std::uint32_t clampedOpacity(const std::optional<std::int32_t>& opacity) {
    const std::int32_t value = opacity.value_or(composite::kOpaque);
    return std::uint32_t(std::clamp(value, 0, composite::kOpaque));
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

constexpr std::uint32_t kRoundingBias = 32512;  // floor(65025 / 2)
constexpr std::uint32_t kUnitSquared = 65025;   // 255²

inline std::uint32_t sourceAlpha(std::uint32_t texel, std::uint32_t opacity) {
    return ((texel >> 24) * opacity + 32768) >> 16;
}

struct BlendFactors {
    std::uint32_t source;
    std::uint32_t destination;
};

template <int Op>
constexpr BlendFactors blendFactors(std::uint32_t as, std::uint32_t ad) {
    // clang-format off
    switch (Op) {
        case composite::kClear:           return {0, 0};
        case composite::kSource:          return {255, 0};
        case composite::kDestination:     return {0, 255};
        case composite::kSourceOver:      return {255, 255 - as};
        case composite::kDestinationOver: return {255 - ad, 255};
        case composite::kSourceIn:        return {ad, 0};
        case composite::kDestinationIn:   return {0, as};
        case composite::kSourceOut:       return {255 - ad, 0};
        case composite::kDestinationOut:  return {0, 255 - as};
        case composite::kSourceAtop:      return {ad, 255 - as};
        case composite::kDestinationAtop: return {255 - ad, as};
        case composite::kXor:             return {255 - ad, 255 - as};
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

constexpr std::uint64_t kLaneLowBytes = 0x00FF00FF00FF00FF;
constexpr std::uint64_t kLaneOnes = 0x0001000100010001;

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
template <int Op>
inline std::uint32_t compositePixel(std::uint32_t texel, std::uint32_t opacity,
                                    std::uint32_t destination) {
    const std::uint32_t as = sourceAlpha(texel, opacity);
    // Short cuts that give exactly what the general formula gives.
    if constexpr (Op == composite::kSourceOver) {
        if (as == 255) return texel;
        if (as == 0) return destination;
        // K = Cs · αs + (255 − αs) · Dc ≤ 255².
        return packChannels(roundedDivideBy255(weightedSource(texel, as) +
                                               spreadChannels(destination) * (255 - as)));
    } else if constexpr (Op == composite::kDestinationIn) {
        if (as == 255) return destination;
        return packChannels(roundedDivideBy255(spreadChannels(destination) * as));
    } else if constexpr (Op == composite::kPlus) {
        if (as == 0) return destination;
        // Dc + (Cs · αs + 127) / 255, at most 510: a lane at 256 or above has bit 8
        // set and saturates to 255.
        const std::uint64_t sum =
            spreadChannels(destination) + roundedDivideBy255(weightedSource(texel, as));
        const std::uint64_t saturated = ((sum >> 8) & kLaneOnes) * 255;
        return packChannels(sum | saturated);
    } else {
        if constexpr (Op == composite::kDestinationOut) {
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

// ---------------------------------------------------------------------------
// Sampling
//
// Sample positions are fixed point with raster::kFilterBits fractional bits, in
// texels relative to the top-left corner of the sampled rectangle. Every
// position handed to the samplers lies in [0, size · kFilterOne] (for bilinear
// before subtracting half a texel), so each texel index can step out of the
// rectangle on one side only and needs one comparison to be clamped.

constexpr int kFilterBits = raster::kFilterBits;
constexpr std::int32_t kFilterOne = std::int32_t{1} << kFilterBits;
constexpr std::int32_t kFilterHalf = kFilterOne / 2;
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
constexpr std::int32_t kSampleOffset = Bilinear ? kFilterHalf : 0;

template <bool Bilinear>
inline std::uint32_t sampleAt(const SourceView& view, std::int32_t x, std::int32_t y) {
    if constexpr (Bilinear)
        return sampleBilinear(view, x, y);
    else
        return sampleNearest(view, x, y);
}

SourceView wholeBitmap(const Bitmap& bitmap) {
    return {bitmap.row(0), std::size_t(bitmap.stride()), bitmap.width(), bitmap.height()};
}

// ---------------------------------------------------------------------------
// Row sets

bool isValid(const RowBands& rows) {
    return rows.bandHeight >= 1 && rows.period >= 1 && rows.phase >= 0 && rows.phase < rows.period;
}

// The runs of consecutive rows of a RowBands inside [top, bottom], top to bottom.
class RowRuns {
public:
    // top must not be negative.
    RowRuns(const RowBands& rows, std::int64_t top, std::int64_t bottom) {
        if (!isValid(rows)) return;
        top_ = std::max<std::int64_t>(top, rows.begin);
        bottom_ = std::min<std::int64_t>(bottom, std::int64_t(rows.end) - 1);
        if (rows.period == 1) {
            // One run: a band as tall as everything.
            band_ = 0;
            bandHeight_ = bottom_ + 1;
            period_ = 1;
            return;
        }
        bandHeight_ = rows.bandHeight;
        period_ = rows.period;
        band_ = top_ / bandHeight_;
        band_ += (rows.phase - band_ % period_ + period_) % period_;
    }

    bool empty() const { return top_ > bottom_ || band_ * bandHeight_ > bottom_; }

    // Calls draw(first, last) for every run.
    template <typename Draw>
    void forEach(Draw&& draw) const {
        if (top_ > bottom_) return;
        for (std::int64_t band = band_; band * bandHeight_ <= bottom_; band += period_)
            draw(std::max(top_, band * bandHeight_),
                 std::min(bottom_, (band + 1) * bandHeight_ - 1));
    }

private:
    std::int64_t top_ = 1, bottom_ = 0;
    std::int64_t band_ = 0, bandHeight_ = 1, period_ = 1;
};

// ---------------------------------------------------------------------------
// Triangles

constexpr std::int64_t kSubPixel = raster::kSubPixelScale;
constexpr std::int64_t kHalfPixel = kSubPixel / 2;

// Floor and ceiling of a / b for b > 0.
inline std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
inline std::int64_t ceilDivide(std::int64_t a, std::int64_t b) { return -floorDivide(-a, b); }

// The same for b = kSubPixel; an arithmetic shift is a floor division.
inline std::int64_t floorToPixel(std::int64_t a) { return a >> raster::kSubPixelBits; }
inline std::int64_t ceilToPixel(std::int64_t a) { return -((-a) >> raster::kSubPixelBits); }

struct SnappedVertex {
    std::int64_t x, y;  // sub-pixels
    double s, t, w;
};

bool snapVertex(const CompositeVertex& vertex, SnappedVertex& snapped) {
    // Written so that NaN fails as well.
    if (!(std::fabs(vertex.x) <= raster::kMaxCoordinate) ||
        !(std::fabs(vertex.y) <= raster::kMaxCoordinate))
        return false;
    snapped.x = std::int64_t(std::floor(double(vertex.x) * double(kSubPixel) + 0.5));
    snapped.y = std::int64_t(std::floor(double(vertex.y) * double(kSubPixel) + 0.5));
    snapped.s = vertex.s;
    snapped.t = vertex.t;
    snapped.w = vertex.w;
    return true;
}

// E(px, py) = dx · (py − ay) − dy · (px − ax) for the edge from a to a + (dx, dy),
// positive inside a triangle of positive area. A pixel centre is inside the edge
// when E ≥ threshold: 0 for top and left edges, 1 for the others.
struct Edge {
    std::int64_t ax, ay, dx, dy;
    std::int64_t threshold;
};

Edge makeEdge(const SnappedVertex& a, const SnappedVertex& b) {
    const std::int64_t dx = b.x - a.x, dy = b.y - a.y;
    // With positive area (clockwise on a y-down screen) the interior is to the
    // right of the direction of travel: an edge going up (dy < 0) has it on its
    // right, i.e. is a left edge; a horizontal edge going right has it below.
    const bool topOrLeft = dy < 0 || (dy == 0 && dx > 0);
    return {a.x, a.y, dx, dy, topOrLeft ? 0 : 1};
}

// Narrows [left, right] to the pixels of row centre py inside the edge.
inline void clipSpanToEdge(const Edge& edge, std::int64_t py, std::int64_t& left,
                           std::int64_t& right) {
    // E at the centre of pixel column i: e0 + step · i.
    const std::int64_t e0 = edge.dx * (py - edge.ay) - edge.dy * (kHalfPixel - edge.ax);
    const std::int64_t step = -edge.dy * kSubPixel;
    if (step > 0) {
        left = std::max(left, ceilDivide(edge.threshold - e0, step));
    } else if (step < 0) {
        right = std::min(right, floorDivide(e0 - edge.threshold, -step));
    } else if (e0 < edge.threshold) {
        right = left - 1;
    }
}

// An attribute at the centre of pixel (i, j): base + perX · i + perY · j.
struct Plane {
    double base, perX, perY;
};

struct TriangleSetup {
    Edge edges[3];
    std::int64_t left, top, right, bottom;  // inclusive pixel bounds inside the destination
    Plane s, t, w;
};

Plane makePlane(double a0, double a1, double a2, const double (&x)[3], const double (&y)[3],
                double area) {
    const double d1 = a1 - a0, d2 = a2 - a0;
    const double perX = (d1 * (y[2] - y[0]) - d2 * (y[1] - y[0])) / area;
    const double perY = (d2 * (x[1] - x[0]) - d1 * (x[2] - x[0])) / area;
    return {a0 + perX * (0.5 - x[0]) + perY * (0.5 - y[0]), perX, perY};
}

// The inclusive pixel bounds of the centres a triangle may cover, clipped to a
// width × height destination. Pixel i can be covered only when its centre
// 256 i + 128 lies within the vertices' range.
void boundTriangle(const SnappedVertex& v0, const SnappedVertex& v1, const SnappedVertex& v2,
                   int width, int height, TriangleSetup& setup) {
    const std::int64_t minX = std::min({v0.x, v1.x, v2.x}), maxX = std::max({v0.x, v1.x, v2.x});
    const std::int64_t minY = std::min({v0.y, v1.y, v2.y}), maxY = std::max({v0.y, v1.y, v2.y});
    setup.left = std::max<std::int64_t>(ceilToPixel(minX - kHalfPixel), 0);
    setup.right = std::min<std::int64_t>(floorToPixel(maxX - kHalfPixel), width - 1);
    setup.top = std::max<std::int64_t>(ceilToPixel(minY - kHalfPixel), 0);
    setup.bottom = std::min<std::int64_t>(floorToPixel(maxY - kHalfPixel), height - 1);
}

// False when the triangle has no area or no pixel of its bounding box lies in
// the destination rows of `rows`.
bool setUpTriangle(SnappedVertex v0, SnappedVertex v1, SnappedVertex v2, int width, int height,
                   const RowBands& rows, TriangleSetup& setup) {
    std::int64_t area = (v1.x - v0.x) * (v2.y - v0.y) - (v2.x - v0.x) * (v1.y - v0.y);
    if (area == 0) return false;
    if (area < 0) {
        std::swap(v1, v2);  // both windings are drawn
        area = -area;
    }

    boundTriangle(v0, v1, v2, width, height, setup);
    if (setup.left > setup.right || setup.top > setup.bottom) return false;
    if (RowRuns(rows, setup.top, setup.bottom).empty()) return false;

    setup.edges[0] = makeEdge(v0, v1);
    setup.edges[1] = makeEdge(v1, v2);
    setup.edges[2] = makeEdge(v2, v0);

    // The planes through the snapped positions, in pixels.
    const double scale = 1.0 / double(kSubPixel);
    const double x[3] = {double(v0.x) * scale, double(v1.x) * scale, double(v2.x) * scale};
    const double y[3] = {double(v0.y) * scale, double(v1.y) * scale, double(v2.y) * scale};
    const double pixelArea = double(area) * scale * scale;
    setup.s = makePlane(v0.s, v1.s, v2.s, x, y, pixelArea);
    setup.t = makePlane(v0.t, v1.t, v2.t, x, y, pixelArea);
    setup.w = makePlane(v0.w, v1.w, v2.w, x, y, pixelArea);
    return true;
}

// The planes of one row: each attribute at column i is value + perX · i.
struct RowPlanes {
    double s, sPerX, t, tPerX, w, wPerX;
};

// Pixels of a span are drawn in pieces of this many: first every sample
// position of the piece (floating point, which the compiler can vectorise),
// then the texels and blending (integer).
constexpr int kSpanPiece = 64;

// The sample positions of `count` pixels of a row from column `firstColumn` on,
// minus `offset`. Two loops, because the conversion to integers in the first
// would keep the compiler from vectorising it.
inline void samplePositions(const RowPlanes& planes, double firstColumn, int count, double width,
                            double height, std::int32_t offset, std::int32_t* __restrict xs,
                            std::int32_t* __restrict ys) {
    double u[kSpanPiece], v[kSpanPiece];
    for (int k = 0; k < count; ++k) {
        const double column = firstColumn + double(k);  // exact: integers below 2^53
        const double reciprocal = 1.0 / (planes.w + planes.wPerX * column);
        u[k] = clampedCoordinate((planes.s + planes.sPerX * column) * reciprocal, width);
        v[k] = clampedCoordinate((planes.t + planes.tPerX * column) * reciprocal, height);
    }
    for (int k = 0; k < count; ++k) {
        xs[k] = toFilterPosition(u[k]) - offset;
        ys[k] = toFilterPosition(v[k]) - offset;
    }
}

// Draws the triangle's rows first … last (inclusive, inside its bounds).
template <int Op, bool Bilinear>
void drawTriangleRows(const TriangleSetup& setup, const SourceView& source, Bitmap& destination,
                      std::uint32_t opacity, std::int64_t first, std::int64_t last) {
    // A copy the pixel writes cannot alias, so that its fields stay in registers.
    const SourceView view = source;
    alignas(16) std::int32_t xs[kSpanPiece];
    alignas(16) std::int32_t ys[kSpanPiece];
    const double sourceWidth = double(view.width), sourceHeight = double(view.height);
    for (std::int64_t j = first; j <= last; ++j) {
        const std::int64_t py = j * kSubPixel + kHalfPixel;
        std::int64_t left = setup.left, right = setup.right;
        for (const Edge& edge : setup.edges) clipSpanToEdge(edge, py, left, right);
        if (left > right) continue;

        const double row = double(j);
        const RowPlanes planes{setup.s.base + setup.s.perY * row, setup.s.perX,
                               setup.t.base + setup.t.perY * row, setup.t.perX,
                               setup.w.base + setup.w.perY * row, setup.w.perX};
        std::uint32_t* pixels = destination.row(int(j));
        for (std::int64_t start = left; start <= right; start += kSpanPiece) {
            const int count = int(std::min<std::int64_t>(kSpanPiece, right - start + 1));
            samplePositions(planes, double(start), count, sourceWidth, sourceHeight,
                            kSampleOffset<Bilinear>, xs, ys);
            std::uint32_t* piece = pixels + start;
            for (int k = 0; k < count; ++k)
                piece[k] =
                    compositePixel<Op>(sampleAt<Bilinear>(view, xs[k], ys[k]), opacity, piece[k]);
        }
    }
}

using TriangleFunction = void (*)(const TriangleSetup&, const SourceView&, Bitmap&, std::uint32_t,
                                  std::int64_t, std::int64_t);

template <bool Bilinear, std::size_t... Ops>
constexpr std::array<TriangleFunction, sizeof...(Ops)> triangleFunctions(
    std::index_sequence<Ops...>) {
    return {&drawTriangleRows<int(Ops), Bilinear>...};
}

constexpr auto kNearestTriangle =
    triangleFunctions<false>(std::make_index_sequence<kOperatorCount>());
constexpr auto kBilinearTriangle =
    triangleFunctions<true>(std::make_index_sequence<kOperatorCount>());

int checkTriangles(const TriangleBatch& batch) {
    if (!isKnownOperator(batch.op)) return composite::kUnsupported;
    if (!batch.source || !batch.destination || (batch.triangleCount > 0 && !batch.vertices))
        return composite::kInvalidRequest;
    return composite::kSuccess;
}

// The vertex indices of triangle i, false when it is to be skipped.
// endOfBatch is set when no later triangle can be drawn either.
inline bool triangleCorners(const TriangleBatch& batch, std::uint64_t triangle,
                            std::uint32_t (&index)[3], bool& endOfBatch) {
    if (batch.indices) {
        for (int corner = 0; corner < 3; ++corner)
            index[corner] = batch.indices[3 * triangle + std::uint64_t(corner)];
    } else {
        if (3 * triangle + 2 >= batch.vertexCount) {
            endOfBatch = true;
            return false;
        }
        for (int corner = 0; corner < 3; ++corner)
            index[corner] = std::uint32_t(3 * triangle) + std::uint32_t(corner);
    }
    return index[0] < batch.vertexCount && index[1] < batch.vertexCount &&
           index[2] < batch.vertexCount;
}

// ---------------------------------------------------------------------------
// Picture rectangles
//
// Destination pixel k (counted from the rectangle's destination corner) has its
// centre at k + 0.5, which maps back to (k + 0.5) / scale texels from the source
// rectangle's edge. In 16.16 scale and filter fixed point that is
// ((2k + 1) · 2^(15 + kFilterBits)) / scale, kept exact by stepping quotient and
// remainder. Pixel k is drawn when its centre maps inside the rectangle,
// (k + 0.5) · scale < size, that is for k below (size · scale + 32767) >> 16.

constexpr int kScaleBits = 16;

std::int64_t scaledLength(std::int64_t size, std::int32_t scale) {
    return (size * scale + ((std::int64_t{1} << (kScaleBits - 1)) - 1)) >> kScaleBits;
}

// Exact sample positions floor((2k + 1) · 2^(15 + kFilterBits) / scale) for
// k = first, first + 1, …
class ScaledPositions {
public:
    ScaledPositions(std::int64_t first, std::int32_t scale) : scale_(scale) {
        const std::int64_t numerator = (2 * first + 1) << kNumeratorShift;
        quotient_ = numerator / scale;
        remainder_ = numerator % scale;
        stepQuotient_ = (std::int64_t{2} << kNumeratorShift) / scale;
        stepRemainder_ = (std::int64_t{2} << kNumeratorShift) % scale;
    }

    std::int64_t current() const { return quotient_; }

    void advance() {
        quotient_ += stepQuotient_;
        remainder_ += stepRemainder_;
        if (remainder_ >= scale_) {
            ++quotient_;
            remainder_ -= scale_;
        }
    }

private:
    static constexpr int kNumeratorShift = kScaleBits - 1 + kFilterBits;
    std::int64_t scale_;
    std::int64_t quotient_, remainder_, stepQuotient_, stepRemainder_;
};

// Positions are below size · kFilterOne by construction; the clamp only keeps
// the conversion to 32 bits honest.
inline std::int32_t toSamplePosition(std::int64_t position, std::int32_t size) {
    return std::int32_t(std::min<std::int64_t>(position, std::int64_t(size) * kFilterOne));
}

struct RectangleJob {
    SourceView source;
    Bitmap* destination;
    std::int64_t firstColumn, lastColumn;  // inclusive, inside the destination
    std::int64_t firstRow, lastRow;
    std::int64_t originX, originY;  // destination position of the rectangle's corner
    std::int32_t scaleX, scaleY;
    std::uint32_t opacity;
};

// Draws the rectangle's rows first … last (inclusive, inside its rows).
template <int Op, bool Bilinear>
void drawPictureRectangle(const RectangleJob& job, std::int64_t first, std::int64_t last) {
    constexpr std::int32_t kOffset = kSampleOffset<Bilinear>;
    const SourceView view = job.source;  // as in drawTriangleRows
    ScaledPositions rows(first - job.originY, job.scaleY);
    for (std::int64_t j = first; j <= last; ++j, rows.advance()) {
        const std::int32_t y = toSamplePosition(rows.current(), view.height) - kOffset;
        std::uint32_t* pixels = job.destination->row(int(j));
        ScaledPositions columns(job.firstColumn - job.originX, job.scaleX);
        for (std::int64_t i = job.firstColumn; i <= job.lastColumn; ++i, columns.advance()) {
            const std::int32_t x = toSamplePosition(columns.current(), view.width) - kOffset;
            const std::uint32_t texel = sampleAt<Bilinear>(view, x, y);
            pixels[i] = compositePixel<Op>(texel, job.opacity, pixels[i]);
        }
    }
}

using RectangleFunction = void (*)(const RectangleJob&, std::int64_t, std::int64_t);

template <bool Bilinear, std::size_t... Ops>
constexpr std::array<RectangleFunction, sizeof...(Ops)> rectangleFunctions(
    std::index_sequence<Ops...>) {
    return {&drawPictureRectangle<int(Ops), Bilinear>...};
}

constexpr auto kNearestRectangle =
    rectangleFunctions<false>(std::make_index_sequence<kOperatorCount>());
constexpr auto kBilinearRectangle =
    rectangleFunctions<true>(std::make_index_sequence<kOperatorCount>());

int checkRectangle(const PictureRectangle& rectangle) {
    if (!isKnownOperator(rectangle.op)) return composite::kUnsupported;
    if (!rectangle.source || !rectangle.destination) return composite::kInvalidRequest;
    return composite::kSuccess;
}

// False when the rectangle draws nothing.
bool setUpRectangle(const PictureRectangle& rectangle, RectangleJob& job) {
    if (rectangle.scaleX <= 0 || rectangle.scaleY <= 0 || rectangle.sourceWidth <= 0 ||
        rectangle.sourceHeight <= 0 || rectangle.op == composite::kDestination)
        return false;

    // The source rectangle clipped to the picture; the clipped rectangle is what
    // is drawn, its top-left corner at the destination position.
    const Bitmap& picture = *rectangle.source;
    const std::int64_t sourceLeft = std::max<std::int64_t>(rectangle.sourceLeft, 0);
    const std::int64_t sourceTop = std::max<std::int64_t>(rectangle.sourceTop, 0);
    const std::int64_t sourceRight = std::min<std::int64_t>(
        std::int64_t(rectangle.sourceLeft) + rectangle.sourceWidth, picture.width());
    const std::int64_t sourceBottom = std::min<std::int64_t>(
        std::int64_t(rectangle.sourceTop) + rectangle.sourceHeight, picture.height());
    if (sourceLeft >= sourceRight || sourceTop >= sourceBottom) return false;

    const std::int32_t width = std::int32_t(sourceRight - sourceLeft);
    const std::int32_t height = std::int32_t(sourceBottom - sourceTop);
    Bitmap& destination = *rectangle.destination;
    job.source = {picture.row(int(sourceTop)) + sourceLeft, std::size_t(picture.stride()), width,
                  height};
    job.destination = &destination;
    job.originX = rectangle.destinationX;
    job.originY = rectangle.destinationY;
    job.firstColumn = std::max<std::int64_t>(job.originX, 0);
    job.lastColumn = std::min<std::int64_t>(job.originX + scaledLength(width, rectangle.scaleX),
                                            destination.width()) -
                     1;
    job.firstRow = std::max<std::int64_t>(job.originY, 0);
    job.lastRow = std::min<std::int64_t>(job.originY + scaledLength(height, rectangle.scaleY),
                                         destination.height()) -
                  1;
    if (job.firstColumn > job.lastColumn || job.firstRow > job.lastRow) return false;
    job.scaleX = rectangle.scaleX;
    job.scaleY = rectangle.scaleY;
    job.opacity = clampedOpacity(rectangle.sourceOpacity);
    return true;
}

// The clipped destination extent of one coordinate range, as a pixel count.
inline double clippedExtent(double low, double high, double size) {
    low = low > 0.0 ? low : 0.0;  // NaN becomes 0 …
    high = high < size ? high : size;
    return high > low ? high - low : 0.0;  // … and here nothing
}

}  // namespace

int drawTrianglesInRows(const TriangleBatch& batch, const RowBands& rows) {
    if (const int result = checkTriangles(batch); result != composite::kSuccess) return result;
    // Destination leaves every pixel as it is.
    if (batch.triangleCount == 0 || batch.op == composite::kDestination) return composite::kSuccess;

    const SourceView source = wholeBitmap(*batch.source);
    Bitmap& destination = *batch.destination;
    const std::uint32_t opacity = clampedOpacity(batch.sourceOpacity);
    const TriangleFunction draw = (batch.flags & composite::kFlagBilinear)
                                      ? kBilinearTriangle[std::size_t(batch.op)]
                                      : kNearestTriangle[std::size_t(batch.op)];

    for (std::uint64_t triangle = 0; triangle < batch.triangleCount; ++triangle) {
        std::uint32_t index[3];
        bool endOfBatch = false;
        if (!triangleCorners(batch, triangle, index, endOfBatch)) {
            if (endOfBatch) break;
            continue;
        }

        SnappedVertex corners[3];
        if (!snapVertex(batch.vertices[index[0]], corners[0]) ||
            !snapVertex(batch.vertices[index[1]], corners[1]) ||
            !snapVertex(batch.vertices[index[2]], corners[2]))
            continue;
        TriangleSetup setup;
        if (!setUpTriangle(corners[0], corners[1], corners[2], destination.width(),
                           destination.height(), rows, setup))
            continue;
        RowRuns(rows, setup.top, setup.bottom).forEach([&](std::int64_t first, std::int64_t last) {
            draw(setup, source, destination, opacity, first, last);
        });
    }
    return composite::kSuccess;
}

int drawRectangleInRows(const PictureRectangle& rectangle, const RowBands& rows) {
    if (const int result = checkRectangle(rectangle); result != composite::kSuccess) return result;
    RectangleJob job;
    if (!setUpRectangle(rectangle, job)) return composite::kSuccess;
    const RectangleFunction draw = (rectangle.flags & composite::kFlagBilinear)
                                       ? kBilinearRectangle[std::size_t(rectangle.op)]
                                       : kNearestRectangle[std::size_t(rectangle.op)];
    RowRuns(rows, job.firstRow, job.lastRow).forEach([&](std::int64_t first, std::int64_t last) {
        draw(job, first, last);
    });
    return composite::kSuccess;
}

RequestSize measureTriangles(const TriangleBatch& batch, std::int64_t enough) {
    RequestSize size{checkTriangles(batch), 0};
    if (size.result != composite::kSuccess || batch.op == composite::kDestination) return size;
    const double width = batch.destination->width(), height = batch.destination->height();
    double pixels = 0.0;
    for (std::uint64_t triangle = 0; triangle < batch.triangleCount && pixels < double(enough);
         ++triangle) {
        std::uint32_t index[3];
        bool endOfBatch = false;
        if (!triangleCorners(batch, triangle, index, endOfBatch)) {
            if (endOfBatch) break;
            continue;
        }
        const CompositeVertex& a = batch.vertices[index[0]];
        const CompositeVertex& b = batch.vertices[index[1]];
        const CompositeVertex& c = batch.vertices[index[2]];
        pixels += clippedExtent(std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}) + 1, width) *
                  clippedExtent(std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}) + 1, height);
    }
    size.pixels = pixels < double(enough) ? std::int64_t(pixels) : enough;
    return size;
}

RequestSize measureRectangle(const PictureRectangle& rectangle) {
    RequestSize size{checkRectangle(rectangle), 0};
    RectangleJob job;
    if (size.result == composite::kSuccess && setUpRectangle(rectangle, job))
        size.pixels = (job.lastColumn - job.firstColumn + 1) * (job.lastRow - job.firstRow + 1);
    return size;
}

int SoftwareCompositor::drawTriangles(const TriangleBatch& batch) {
    if (const int result = checkTriangles(batch); result != composite::kSuccess) return result;
    CompositingBracket bracket(*batch.destination);
    return drawTrianglesInRows(batch, RowBands{});
}

int SoftwareCompositor::drawRectangle(const PictureRectangle& rectangle) {
    if (const int result = checkRectangle(rectangle); result != composite::kSuccess) return result;
    CompositingBracket bracket(*rectangle.destination);
    return drawRectangleInRows(rectangle, RowBands{});
}

std::unique_ptr<Compositor> createSoftwareCompositor() {
    return std::make_unique<SoftwareCompositor>();
}

}  // namespace platform
