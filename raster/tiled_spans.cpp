// The tiled compositor's SIMD loops, compiled once per instruction set by
// Highway (foreach_target) and chosen at run time.
//
// Why each gives the reference's values:
//
// Positions. The reference computes, per pixel, 1 / (w + w′ · i), then
// (s + s′ · i) · that, clamps and converts with truncation; the lanes do the
// same IEEE operations in the same order (the build forbids contraction into
// fused multiply-adds), the column i being the exact integer first + k.
//
// Bilinear sampling. The reference filters in 16-bit lanes in two steps (see
// reference_sampling.h): per channel h = c0 · (256 − fx) + c1 · fx for the two
// rows, then H = high bytes and L = low bytes of h weighted down, and the
// result (H + (L >> 8) + 128) >> 8, with two short cuts: a texel centre returns
// c00, and one row returns (h0 + 128) >> 8. No step overflows 16 bits, so the
// same sums in 16-bit fields of 32-bit lanes (two channels to a lane) give the
// same numbers; and the general formula gives the short cuts' values (with
// fx = fy = 0 it is c00; with one row, or fy = 0, H + (L >> 8) is h0), so the
// lanes use it everywhere.
//
// Blending. Source over, destination in and plus are (K + 127) / 255 per
// channel with K as in reference_blending.h, the division done as
// (x + 1 + (x >> 8)) >> 8 for x = K + 127 < 65535; their short cuts (an opaque
// texel copied, a transparent one leaving the destination) are what the
// general formula gives at αs = 255 and αs = 0. The other operators use the
// reference's general formula itself, its division by 65025 done exactly by
// a multiplication (see BlendTexelsByFormula).

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "raster/tiled_spans.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Highway's own headers after foreach_target.
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cstring>

#include "raster/raster_config.h"
#include "raster/reference_blending.h"
#include "raster/reference_sampling.h"
#include "raster/tiled_spans.h"

HWY_BEFORE_NAMESPACE();
namespace raster::tiled::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using platform::composite::Operator;

// Room for one vector of 32-bit lanes on any target.
constexpr int kMostLanes = HWY_MAX_BYTES / 4;
static_assert(kMostLanes <= kSpanSlack, "the position and texel arrays hold one more vector");

#if !HWY_HAVE_FLOAT64
// Columns [begin, count) of a span in the reference's own scalar arithmetic,
// for targets without double lanes or the last few columns of a vector loop.
// The reciprocals 1 / w are read from `given` (kGiven) instead of divided
// out, and stored in `kept` when that is not null.
template <bool kGiven>
void ScalarPositionsOf(const RowPlanes& planes, double firstColumn, int begin, int count,
                       double width, double height, std::int32_t offset, std::int32_t* xs,
                       std::int32_t* ys, const double* given, double* kept) {
    for (int k = begin; k < count; ++k) {
        const double column = firstColumn + double(k);
        double reciprocal;
        if constexpr (kGiven)
            reciprocal = given[k];
        else
            reciprocal = 1.0 / (planes.w + planes.wPerX * column);
        if (kept) kept[k] = reciprocal;
        xs[k] = reference::toFilterPosition(reference::clampedCoordinate(
                    (planes.s + planes.sPerX * column) * reciprocal, width)) -
                offset;
        if (ys)
            ys[k] = reference::toFilterPosition(reference::clampedCoordinate(
                        (planes.t + planes.tPerX * column) * reciprocal, height)) -
                    offset;
    }
}
#endif

#if HWY_HAVE_FLOAT64
// The reciprocals 1 / w are read from `given` (kGiven: computed before for
// the same w plane) instead of divided out, and stored in `kept` when that is
// not null.
template <bool kGiven>
void PositionsOf(const RowPlanes& planes, double firstColumn, int count, double width,
                 double height, std::int32_t offset, std::int32_t* xs, std::int32_t* ys,
                 const double* given, double* kept) {
    const hn::ScalableTag<double> df;
    const hn::Rebind<std::int32_t, decltype(df)> di;
    const int lanes = int(hn::Lanes(df));
    const auto one = hn::Set(df, 1.0), zero = hn::Zero(df);
    const auto filterOne = hn::Set(df, double(reference::kFilterOne)), half = hn::Set(df, 0.5);
    const auto sizeX = hn::Set(df, width), sizeY = hn::Set(df, height);
    const auto s = hn::Set(df, planes.s), sPerX = hn::Set(df, planes.sPerX);
    const auto t = hn::Set(df, planes.t), tPerX = hn::Set(df, planes.tPerX);
    const auto w = hn::Set(df, planes.w), wPerX = hn::Set(df, planes.wPerX);
    const auto shift = hn::Set(di, offset);
    // reference::clampedCoordinate: NaN compares false both times and becomes 0.
    auto clamp = [&](auto coordinate, auto size) {
        const auto below = hn::IfThenElse(coordinate < size, coordinate, size);
        return hn::IfThenElse(coordinate >= zero, below, zero);
    };
    const bool rows = ys != nullptr;
    using VD = hn::Vec<decltype(df)>;
    auto positions = [&](int k, auto& x, auto& y, VD& reciprocal) HWY_ATTR
        __attribute__((always_inline)) {
        const auto column = hn::Iota(df, firstColumn + double(k));
        if constexpr (kGiven)
            reciprocal = hn::LoadU(df, given + k);  // the array's slack past count
        else
            reciprocal = hn::Div(one, hn::Add(w, hn::Mul(wPerX, column)));
        const auto u = clamp(hn::Mul(hn::Add(s, hn::Mul(sPerX, column)), reciprocal), sizeX);
        x = hn::Sub(hn::DemoteTo(di, hn::Add(hn::Mul(u, filterOne), half)), shift);
        if (!rows) return;
        const auto v = clamp(hn::Mul(hn::Add(t, hn::Mul(tPerX, column)), reciprocal), sizeY);
        y = hn::Sub(hn::DemoteTo(di, hn::Add(hn::Mul(v, filterOne), half)), shift);
    };
    const bool keep = kept != nullptr;
    hn::Vec<decltype(di)> x, y = hn::Zero(di);
    VD reciprocal;
    int k = 0;
    for (; k + lanes <= count; k += lanes) {
        positions(k, x, y, reciprocal);
        hn::StoreU(x, di, xs + k);
        if (rows) hn::StoreU(y, di, ys + k);
        if (keep) hn::StoreU(reciprocal, df, kept + k);
    }
    if (k < count) {  // the columns beyond the span are computed, and not stored
        positions(k, x, y, reciprocal);
        const auto valid = hn::FirstN(di, std::size_t(count - k));
        hn::BlendedStore(x, valid, di, xs + k);
        if (rows) hn::BlendedStore(y, valid, di, ys + k);
        if (keep)
            hn::BlendedStore(reciprocal, hn::FirstN(df, std::size_t(count - k)), df, kept + k);
    }
}

#elif HWY_TARGET == HWY_WASM
// WebAssembly has double lanes, two to a vector, which this Highway does not
// wrap: the same operations in its own instructions, four columns at a time
// (two vectors of two), the last few in the reference's scalar arithmetic.
template <bool kGiven>
void PositionsOf(const RowPlanes& planes, double firstColumn, int count, double width,
                 double height, std::int32_t offset, std::int32_t* xs, std::int32_t* ys,
                 const double* given, double* kept) {
    const v128_t one = wasm_f64x2_splat(1.0), zero = wasm_f64x2_splat(0.0);
    const v128_t filterOne = wasm_f64x2_splat(double(reference::kFilterOne));
    const v128_t half = wasm_f64x2_splat(0.5), two = wasm_f64x2_splat(2.0);
    const v128_t four = wasm_f64x2_splat(4.0);
    // 2^52: added to a whole number below it, the sum's low 32 bits are that number.
    const v128_t wholeBits = wasm_f64x2_splat(4503599627370496.0);
    const v128_t sizeX = wasm_f64x2_splat(width), sizeY = wasm_f64x2_splat(height);
    const v128_t s = wasm_f64x2_splat(planes.s), sPerX = wasm_f64x2_splat(planes.sPerX);
    const v128_t t = wasm_f64x2_splat(planes.t), tPerX = wasm_f64x2_splat(planes.tPerX);
    const v128_t w = wasm_f64x2_splat(planes.w), wPerX = wasm_f64x2_splat(planes.wPerX);
    const v128_t shift = wasm_i32x4_splat(offset);
    // reference::clampedCoordinate: pmax(0, c) is c where 0 < c and 0 otherwise
    // (NaN and negatives, and −0 where the reference keeps −0, which rounds
    // to the same position), then pmin(size, ·) is it where it is below size.
    // reference::toFilterPosition: the rounded value is not negative, so its
    // truncation is its floor, a whole number whose low bits the sum with 2^52
    // holds.
    auto position = [&](v128_t base, v128_t perX, v128_t column, v128_t reciprocal, v128_t size) {
        const v128_t coordinate =
            wasm_f64x2_mul(wasm_f64x2_add(base, wasm_f64x2_mul(perX, column)), reciprocal);
        const v128_t clamped = wasm_f64x2_pmin(size, wasm_f64x2_pmax(zero, coordinate));
        return wasm_f64x2_add(
            wasm_f64x2_floor(wasm_f64x2_add(wasm_f64x2_mul(clamped, filterOne), half)), wholeBits);
    };
    auto both = [&](v128_t low, v128_t high) {
        return wasm_i32x4_sub(wasm_i32x4_shuffle(low, high, 0, 2, 4, 6), shift);
    };
    int k = 0;
    v128_t column0 = wasm_f64x2_make(firstColumn, firstColumn + 1.0);
    for (; k + 4 <= count; k += 4, column0 = wasm_f64x2_add(column0, four)) {
        const v128_t column1 = wasm_f64x2_add(column0, two);
        v128_t reciprocal0, reciprocal1;
        if constexpr (kGiven) {
            reciprocal0 = wasm_v128_load(given + k);
            reciprocal1 = wasm_v128_load(given + k + 2);
        } else {
            reciprocal0 = wasm_f64x2_div(one, wasm_f64x2_add(w, wasm_f64x2_mul(wPerX, column0)));
            reciprocal1 = wasm_f64x2_div(one, wasm_f64x2_add(w, wasm_f64x2_mul(wPerX, column1)));
        }
        if (kept) {
            wasm_v128_store(kept + k, reciprocal0);
            wasm_v128_store(kept + k + 2, reciprocal1);
        }
        wasm_v128_store(xs + k, both(position(s, sPerX, column0, reciprocal0, sizeX),
                                     position(s, sPerX, column1, reciprocal1, sizeX)));
        if (ys)
            wasm_v128_store(ys + k, both(position(t, tPerX, column0, reciprocal0, sizeY),
                                         position(t, tPerX, column1, reciprocal1, sizeY)));
    }
    ScalarPositionsOf<kGiven>(planes, firstColumn, k, count, width, height, offset, xs, ys, given,
                              kept);
}

#else
// Without double lanes the positions are the reference's own scalar
// arithmetic; sampling and blending stay in vectors.
template <bool kGiven>
void PositionsOf(const RowPlanes& planes, double firstColumn, int count, double width,
                 double height, std::int32_t offset, std::int32_t* xs, std::int32_t* ys,
                 const double* given, double* kept) {
    ScalarPositionsOf<kGiven>(planes, firstColumn, 0, count, width, height, offset, xs, ys, given,
                              kept);
}
#endif  // HWY_HAVE_FLOAT64, HWY_WASM

void SamplePositions(const RowPlanes& planes, double firstColumn, int count, double width,
                     double height, std::int32_t offset, std::int32_t* xs, std::int32_t* ys,
                     double* reciprocals) {
    PositionsOf<false>(planes, firstColumn, count, width, height, offset, xs, ys, nullptr,
                       reciprocals);
}

void SamplePositionsFrom(const RowPlanes& planes, const double* reciprocals, double firstColumn,
                         int count, double width, double height, std::int32_t offset,
                         std::int32_t* xs, std::int32_t* ys) {
    PositionsOf<true>(planes, firstColumn, count, width, height, offset, xs, ys, reciprocals,
                      nullptr);
}

// Four texels filtered with weights fx, fy, a channel to a 16-bit lane (blue
// and red in the even bytes' lanes, green and alpha in the odd ones'). Each of
// the reference's sums is a weighted pair a · (256 − f) + b · f, which is
// (a << 8) + (b − a) · f: with the result between 0 and 255 · 256, the same
// number comes out of 16-bit lanes that wrap, with one multiplication.
#if HWY_TARGET == HWY_SCALAR
// One lane: two channels to its 32-bit lane, in 16-bit fields.
template <class D, class V>
HWY_INLINE V FilterTexels(D d, V c00, V c10, V c01, V c11, V fx, V fy) {
    const auto bytes = hn::Set(d, 0x00FF00FF), filterOne = hn::Set(d, reference::kFilterOne);
    const auto roundHalf = hn::Set(d, 0x00800080);
    const V gx = hn::Sub(filterOne, fx), gy = hn::Sub(filterOne, fy);
    auto filterPair = [&](V a00, V a10, V a01, V a11) {
        const V h0 = hn::Add(hn::Mul(a00, gx), hn::Mul(a10, fx));
        const V h1 = hn::Add(hn::Mul(a01, gx), hn::Mul(a11, fx));
        const V high = hn::Add(hn::Mul(hn::And(hn::ShiftRight<8>(h0), bytes), gy),
                               hn::Mul(hn::And(hn::ShiftRight<8>(h1), bytes), fy));
        const V low = hn::Add(hn::Mul(hn::And(h0, bytes), gy), hn::Mul(hn::And(h1, bytes), fy));
        return hn::And(hn::ShiftRight<8>(hn::Add(
                           hn::Add(high, hn::And(hn::ShiftRight<8>(low), bytes)), roundHalf)),
                       bytes);
    };
    auto even = [&](V c) { return hn::And(c, bytes); };
    auto odd = [&](V c) { return hn::And(hn::ShiftRight<8>(c), bytes); };
    const V blueRed = filterPair(even(c00), even(c10), even(c01), even(c11));
    const V greenAlpha = filterPair(odd(c00), odd(c10), odd(c01), odd(c11));
    return hn::Or(blueRed, hn::ShiftLeft<8>(greenAlpha));
}
#else
template <class D, class V>
HWY_INLINE V FilterTexels(D d, V c00, V c10, V c01, V c11, V fx, V fy) {
    const hn::Repartition<std::uint16_t, D> d16;
    using V16 = hn::Vec<decltype(d16)>;
    const V16 byte = hn::Set(d16, 0xFF), roundHalf = hn::Set(d16, 0x80);
    // The weights (at most 255) in both halves of their 32-bit lane.
    const V16 fx16 = hn::BitCast(d16, hn::Or(fx, hn::ShiftLeft<16>(fx)));
    const V16 fy16 = hn::BitCast(d16, hn::Or(fy, hn::ShiftLeft<16>(fy)));
    auto weigh = [](V16 a, V16 b, V16 f)
                     HWY_ATTR { return hn::Add(hn::ShiftLeft<8>(a), hn::Mul(hn::Sub(b, a), f)); };
    auto filterPair = [&](V16 a00, V16 a10, V16 a01, V16 a11) HWY_ATTR {
        const V16 h0 = weigh(a00, a10, fx16), h1 = weigh(a01, a11, fx16);
        const V16 high = weigh(hn::ShiftRight<8>(h0), hn::ShiftRight<8>(h1), fy16);
        const V16 low = weigh(hn::And(h0, byte), hn::And(h1, byte), fy16);
        return hn::ShiftRight<8>(hn::Add(hn::Add(high, hn::ShiftRight<8>(low)), roundHalf));
    };
    auto even = [&](V c) HWY_ATTR { return hn::And(hn::BitCast(d16, c), byte); };
    auto odd = [&](V c) HWY_ATTR { return hn::ShiftRight<8>(hn::BitCast(d16, c)); };
    const V16 blueRed = filterPair(even(c00), even(c10), even(c01), even(c11));
    const V16 greenAlpha = filterPair(odd(c00), odd(c10), odd(c01), odd(c11));
    return hn::BitCast(d, hn::Or(blueRed, hn::ShiftLeft<8>(greenAlpha)));
}
#endif

template <bool kBilinear>
void SampleTexelsOf(const reference::SourceView& view, const std::int32_t* xs,
                    const std::int32_t* ys, std::uint32_t* texels, int count) {
    const hn::ScalableTag<std::int32_t> d;
    const int lanes = int(hn::Lanes(d));
    const auto* base = reinterpret_cast<const std::int32_t*>(view.origin);
    const auto stride = hn::Set(d, std::int32_t(view.stride));
    const auto lastX = hn::Set(d, view.width - 1), lastY = hn::Set(d, view.height - 1);
    const auto zero = hn::Zero(d), oneTexel = hn::Set(d, 1);
    const auto fraction = hn::Set(d, reference::kFilterOne - 1);
    auto* out = reinterpret_cast<std::int32_t*>(texels);
    const bool oneRow = view.height == 1;
#if HWY_TARGET != HWY_SCALAR
    const hn::Repartition<std::int64_t, decltype(d)> d64;
    const bool pairs = view.width >= 2;
    const auto lastPair = hn::Set(d, view.width - 2);
#endif
    using V = hn::Vec<decltype(d)>;
    [[maybe_unused]] const std::int32_t* nextXs = nullptr;  // the next vector's positions
    [[maybe_unused]] const std::int32_t* nextYs = nullptr;
    auto texelsAt = [&](V x, V y, std::int32_t * to) HWY_ATTR __attribute__((always_inline)) {
        if constexpr (kBilinear) {
            const auto x0 = hn::ShiftRight<kFilterBits>(x);
            const auto y0 = hn::ShiftRight<kFilterBits>(y);
            const auto fx = hn::And(x, fraction), fy = hn::And(y, fraction);
            const auto xa = hn::Max(x0, zero), xb = hn::Min(hn::Add(x0, oneTexel), lastX);
            const auto rowA = hn::Mul(hn::Max(y0, zero), stride);
            const auto rowB = hn::Mul(hn::Min(hn::Add(y0, oneTexel), lastY), stride);
#if HWY_TARGET != HWY_SCALAR
            if (pairs) {
                // Both texels of a row in one 64-bit load from column p = min(xa, width − 2):
                // xa and xb are each p or p + 1 (xb = xa at the edges), so every
                // load stays inside the row.
                const auto p = hn::Min(xa, lastPair);
                // Mostly the lanes sample the same rows of the source and
                // columns p, p + 1 within two vectors' width of texels: those
                // are loaded as they lie and the texels at xa and xb picked out
                // by lane, the same texels a gather would fetch, without its cost.
                // (xa and xb lie in the window: both are at most p + 1.)
                // The window starts at the first pair, or earlier where that
                // would reach past the row's end.
                const std::int32_t firstPair =
                    std::min(hn::GetLane(hn::MinOfLanes(d, p)), view.width - 2 * lanes);
                const bool window =
                    firstPair >= 0 && hn::AllTrue(d, hn::Eq(rowA, hn::Set(d, hn::GetLane(rowA)))) &&
                    (oneRow || hn::AllTrue(d, hn::Eq(rowB, hn::Set(d, hn::GetLane(rowB))))) &&
                    hn::GetLane(hn::MaxOfLanes(d, p)) - firstPair <= 2 * lanes - 2;
                const auto inWindowA = hn::Sub(xa, hn::Set(d, firstPair));
                const auto inWindowB = hn::Sub(xb, hn::Set(d, firstPair));
                auto rowTexels = [&](auto row, auto& left, auto& right) HWY_ATTR
                    __attribute__((always_inline)) {
                    if (window) {
                        const std::int32_t* at = base + hn::GetLane(row) + firstPair;
                        const auto lower = hn::LoadU(d, at), upper = hn::LoadU(d, at + lanes);
#if HWY_TARGET == HWY_WASM
                        // This Highway looks lanes up on WebAssembly byte by byte
                        // through memory; the swizzle instruction picks from both
                        // vectors at once, as it gives 0 for a byte index past 15.
                        auto pick = [&](V index) HWY_ATTR __attribute__((always_inline)) {
                            const v128_t bytes =
                                wasm_i32x4_add(wasm_i32x4_mul(wasm_i32x4_shl(index.raw, 2),
                                                              wasm_i32x4_splat(0x01010101)),
                                               wasm_i32x4_splat(0x03020100));
                            const v128_t inUpper = wasm_i8x16_sub(bytes, wasm_i8x16_splat(16));
                            return V{wasm_v128_or(wasm_i8x16_swizzle(lower.raw, bytes),
                                                  wasm_i8x16_swizzle(upper.raw, inUpper))};
                        };
#else
                        const auto laneBits = hn::Set(d, lanes - 1), laneCount = hn::Set(d, lanes);
                        auto pick = [&](auto index) HWY_ATTR __attribute__((always_inline)) {
                            const auto lane = hn::IndicesFromVec(d, hn::And(index, laneBits));
                            return hn::IfThenElse(hn::Lt(index, laneCount),
                                                  hn::TableLookupLanes(lower, lane),
                                                  hn::TableLookupLanes(upper, lane));
                        };
#endif
                        left = pick(inWindowA);
                        right = pick(inWindowB);
                        return;
                    }
                    // Lanes this scattered miss the caches, and so will the
                    // next vector's: its pairs are fetched while these load.
                    if (nextXs) {
                        const auto nextX = hn::ShiftRight<kFilterBits>(hn::LoadU(d, nextXs));
                        const auto nextY =
                            oneRow ? zero : hn::ShiftRight<kFilterBits>(hn::LoadU(d, nextYs));
                        HWY_ALIGN std::int32_t next[kMostLanes];
                        hn::Store(hn::Add(hn::Mul(hn::Max(nextY, zero), stride),
                                          hn::Min(hn::Max(nextX, zero), lastPair)),
                                  d, next);
                        for (int lane = 0; lane < lanes; ++lane) {
                            hwy::Prefetch(base + next[lane]);
                            if (!oneRow) hwy::Prefetch(base + next[lane] + view.stride);
                        }
                    }
                    // Loaded pair by pair: on some processors a gather costs
                    // more than as many plain loads.
                    HWY_ALIGN std::int32_t start[kMostLanes];
                    HWY_ALIGN std::int64_t pairs[kMostLanes];
                    hn::Store(hn::Add(row, p), d, start);
                    for (int lane = 0; lane < lanes; ++lane)
                        std::memcpy(&pairs[lane], base + start[lane], sizeof pairs[lane]);
                    const auto low = hn::BitCast(d, hn::Load(d64, pairs));
                    const auto high = hn::BitCast(d, hn::Load(d64, pairs + lanes / 2));
                    const auto first = hn::ConcatEven(d, high, low);
                    const auto second = hn::ConcatOdd(d, high, low);
                    left = hn::IfThenElse(hn::Eq(xa, p), first, second);
                    right = hn::IfThenElse(hn::Eq(xb, p), first, second);
                };
                hn::Vec<decltype(d)> c00, c10, c01, c11;
                rowTexels(rowA, c00, c10);
                if (oneRow) {
                    hn::StoreU(FilterTexels(d, c00, c10, c00, c10, fx, fy), d, to);
                    return;
                }
                rowTexels(rowB, c01, c11);
                hn::StoreU(FilterTexels(d, c00, c10, c01, c11, fx, fy), d, to);
                return;
            }
#endif
            const auto c00 = hn::GatherIndex(d, base, hn::Add(rowA, xa));
            const auto c10 = hn::GatherIndex(d, base, hn::Add(rowA, xb));
            if (oneRow) {  // the lighting ramp: both rows are the one row
                hn::StoreU(FilterTexels(d, c00, c10, c00, c10, fx, fy), d, to);
                return;
            }
            const auto c01 = hn::GatherIndex(d, base, hn::Add(rowB, xa));
            const auto c11 = hn::GatherIndex(d, base, hn::Add(rowB, xb));
            hn::StoreU(FilterTexels(d, c00, c10, c01, c11, fx, fy), d, to);
        } else {
            const auto column = hn::Min(hn::ShiftRight<kFilterBits>(x), lastX);
            const auto row = hn::Min(hn::ShiftRight<kFilterBits>(y), lastY);
            hn::StoreU(hn::GatherIndex(d, base, hn::Add(hn::Mul(row, stride), column)), d, to);
        }
    };
    // A source of one row gives the same texels whatever the rows of the
    // positions (and the bilinear weights across rows do not matter): those
    // are not read.
    auto rowsAt = [&](int k) HWY_ATTR { return oneRow ? zero : hn::LoadU(d, ys + k); };
    int k = 0;
    for (; k + lanes <= count; k += lanes) {
        nextXs = k + 2 * lanes <= count ? xs + k + lanes : nullptr;  // a whole vector more
        nextYs = ys + k + lanes;
        texelsAt(hn::LoadU(d, xs + k), rowsAt(k), out + k);
    }
    nextXs = nullptr;
    if (k < count) {
        // The lanes past count (the arrays' slack) sample the first position of
        // the rest again; their texels land in the slack of `texels`.
        const auto valid = hn::FirstN(d, std::size_t(count - k));
        texelsAt(hn::IfThenElse(valid, hn::LoadU(d, xs + k), hn::Set(d, xs[k])),
                 oneRow ? zero : hn::IfThenElse(valid, rowsAt(k), hn::Set(d, ys[k])), out + k);
    }
}

void SampleTexels(bool bilinear, const reference::SourceView& view, const std::int32_t* xs,
                  const std::int32_t* ys, std::uint32_t* texels, int count) {
    if (bilinear)
        SampleTexelsOf<true>(view, xs, ys, texels, count);
    else
        SampleTexelsOf<false>(view, xs, ys, texels, count);
}

void SampleTable(const std::uint32_t* table, const std::int32_t* xs, std::int32_t offset,
                 std::uint32_t* texels, int count) {
    const hn::ScalableTag<std::int32_t> d;
    const int lanes = int(hn::Lanes(d));
    const auto* entries = reinterpret_cast<const std::int32_t*>(table);
    auto* out = reinterpret_cast<std::int32_t*>(texels);
    const auto shift = hn::Set(d, offset);
    int k = 0;
    for (; k + lanes <= count; k += lanes)
        hn::StoreU(hn::GatherIndex(d, entries, hn::Add(hn::LoadU(d, xs + k), shift)), d, out + k);
    for (; k < count; ++k) texels[k] = table[xs[k] + offset];
}

// pixels[k] = blend(texels[k], pixels[k]) a vector at a time, the last pixels
// through masks so that no lane reads or writes past them; targets without
// masked loads that may start anywhere take the reference's own arithmetic
// for those few.
template <Operator Op, class D, class Blend>
HWY_INLINE void BlendEach(D d, Blend blend, std::uint32_t opacity, const std::uint32_t* texels,
                          std::uint32_t* pixels, int count) {
    using T = hn::TFromD<D>;
    const auto* in = reinterpret_cast<const T*>(texels);
    auto* out = reinterpret_cast<T*>(pixels);
    const int lanes = int(hn::Lanes(d));
    int k = 0;
    for (; k + lanes <= count; k += lanes)
        hn::StoreU(blend(hn::LoadU(d, in + k), hn::LoadU(d, out + k)), d, out + k);
    if (k == count) return;
#if HWY_TARGET <= HWY_AVX2
    const auto valid = hn::FirstN(d, std::size_t(count - k));
    hn::BlendedStore(blend(hn::MaskedLoad(valid, d, in + k), hn::MaskedLoad(valid, d, out + k)),
                     valid, d, out + k);
#else
    (void)blend;
    for (; k < count; ++k) pixels[k] = reference::compositePixel<Op>(texels[k], opacity, pixels[k]);
#endif
}

// Two channels to a 32-bit lane, blue and red in the even bytes' 16-bit
// fields, green and alpha in the odd ones', as the reference packs them into
// 16-bit lanes: no field exceeds 16 bits, so the lanes give its numbers.
template <Operator Op>
void BlendTexelsWith(std::uint32_t opacity, const std::uint32_t* texels, std::uint32_t* pixels,
                     int count) {
    const hn::ScalableTag<std::int32_t> d;
    const auto byte = hn::Set(d, 0xFF), unit = hn::Set(d, 255);
    const auto bytes = hn::Set(d, 0x00FF00FF), fieldOnes = hn::Set(d, 0x00010001);
    const auto opacityLanes = hn::Set(d, std::int32_t(opacity)), halfUnit = hn::Set(d, 32768);
    const auto bias = hn::Set(d, 0x007F007F), opaque = hn::Set(d, std::int32_t(0xFF000000u));
    // (K + 127) / 255 in both fields: (x + 1 + (x >> 8)) >> 8 with x = K + 127.
    auto divide = [&](auto k) {
        const auto x = hn::Add(k, bias);
        return hn::And(
            hn::ShiftRight<8>(hn::Add(hn::Add(x, fieldOnes), hn::And(hn::ShiftRight<8>(x), bytes))),
            bytes);
    };
    auto even = [&](auto c) { return hn::And(c, bytes); };
    auto odd = [&](auto c) { return hn::And(hn::ShiftRight<8>(c), bytes); };
    using V = hn::Vec<decltype(d)>;
    auto blend = [&](V texel, V destination) HWY_ATTR __attribute__((always_inline)) {
        const auto as = hn::ShiftRight<16>(
            hn::Add(hn::Mul(hn::And(hn::ShiftRight<24>(texel), byte), opacityLanes), halfUnit));
        const auto source = hn::Or(texel, opaque);  // the alpha channel takes Cs = 255
        V low, high;
        if constexpr (Op == Operator::kSourceOver) {
            const auto rest = hn::Sub(unit, as);
            low = divide(hn::Add(hn::Mul(even(source), as), hn::Mul(even(destination), rest)));
            high = divide(hn::Add(hn::Mul(odd(source), as), hn::Mul(odd(destination), rest)));
        } else if constexpr (Op == Operator::kDestinationIn) {
            low = divide(hn::Mul(even(destination), as));
            high = divide(hn::Mul(odd(destination), as));
        } else {  // plus: a field at 256 or above has bit 8 set and saturates to 255
            auto saturate = [&](auto sum) {
                return hn::And(
                    hn::Or(sum, hn::Mul(hn::And(hn::ShiftRight<8>(sum), fieldOnes), unit)), bytes);
            };
            low = saturate(hn::Add(even(destination), divide(hn::Mul(even(source), as))));
            high = saturate(hn::Add(odd(destination), divide(hn::Mul(odd(source), as))));
        }
        return hn::Or(low, hn::ShiftLeft<8>(high));
    };
    BlendEach<Op>(d, blend, opacity, texels, pixels, count);
}

// The other operators by the reference's general formula, a pixel to a 32-bit
// lane: per channel N = fa · Cs · αs + 255 · fb · Dc, at most 2 · 255³ < 2^25,
// and min((N + 32512) / 65025, 255). The division of m = N + 32512 < 2^26 is
// floor(m · M / 2^47) with M = ceil(2^47 / 65025) = 2164359683: M · 65025
// exceeds 2^47 by e = 31747, and m · e < 2^47 keeps every quotient exact.
template <Operator Op>
void BlendTexelsByFormula(std::uint32_t opacity, const std::uint32_t* texels, std::uint32_t* pixels,
                          int count) {
#if HWY_TARGET == HWY_SCALAR
    for (int k = 0; k < count; ++k)
        pixels[k] = reference::compositePixel<Op>(texels[k], opacity, pixels[k]);
#else
    const hn::ScalableTag<std::uint32_t> d;
    const hn::Repartition<std::uint64_t, decltype(d)> d64;
    using V = hn::Vec<decltype(d)>;
    const V byte = hn::Set(d, 0xFF), unit = hn::Set(d, 255), opacityLanes = hn::Set(d, opacity);
    const V halfUnit = hn::Set(d, 32768), bias = hn::Set(d, reference::kRoundingBias);
    const V magic = hn::Set(d, 2164359683u);
    auto divide = [&](V m) HWY_ATTR {
        const auto even = hn::ShiftRight<47>(hn::MulEven(m, magic));
        const auto odd = hn::ShiftRight<47>(
            hn::MulEven(hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(d64, m))), magic));
        return hn::Or(hn::BitCast(d, even), hn::BitCast(d, hn::ShiftLeft<32>(odd)));
    };
    auto blend = [&](V texel, V destination) HWY_ATTR __attribute__((always_inline)) {
        const V as =
            hn::ShiftRight<16>(hn::Add(hn::Mul(hn::ShiftRight<24>(texel), opacityLanes), halfUnit));
        const V ad = hn::ShiftRight<24>(destination);
        const V zero = hn::Zero(d);
        V fa = unit, fb = unit;
        // clang-format off
        if constexpr (Op == Operator::kClear)                { fa = zero; fb = zero; }
        else if constexpr (Op == Operator::kSource)          { fb = zero; }
        else if constexpr (Op == Operator::kDestinationOver) { fa = hn::Sub(unit, ad); }
        else if constexpr (Op == Operator::kSourceIn)        { fa = ad; fb = zero; }
        else if constexpr (Op == Operator::kSourceOut)       { fa = hn::Sub(unit, ad); fb = zero; }
        else if constexpr (Op == Operator::kDestinationOut)  { fa = zero; fb = hn::Sub(unit, as); }
        else if constexpr (Op == Operator::kSourceAtop)      { fa = ad; fb = hn::Sub(unit, as); }
        else if constexpr (Op == Operator::kDestinationAtop) { fa = hn::Sub(unit, ad); fb = as; }
        else if constexpr (Op == Operator::kXor)             { fa = hn::Sub(unit, ad); fb = hn::Sub(unit, as); }
        // clang-format on
        const V sourceWeight = hn::Mul(fa, as), destinationWeight = hn::Mul(fb, unit);
        auto channel = [&](V cs, V dc) HWY_ATTR {
            const V n = hn::Add(hn::Mul(sourceWeight, cs), hn::Mul(destinationWeight, dc));
            return hn::Min(divide(hn::Add(n, bias)), unit);
        };
        const V blue = channel(hn::And(texel, byte), hn::And(destination, byte));
        const V green = channel(hn::And(hn::ShiftRight<8>(texel), byte),
                                hn::And(hn::ShiftRight<8>(destination), byte));
        const V red = channel(hn::And(hn::ShiftRight<16>(texel), byte),
                              hn::And(hn::ShiftRight<16>(destination), byte));
        const V alpha = channel(unit, ad);
        return hn::Or(hn::Or(hn::ShiftLeft<24>(alpha), hn::ShiftLeft<16>(red)),
                      hn::Or(hn::ShiftLeft<8>(green), blue));
    };
    BlendEach<Op>(d, blend, opacity, texels, pixels, count);
#endif
}

void BlendTexels(Operator op, std::uint32_t opacity, const std::uint32_t* texels,
                 std::uint32_t* pixels, int count) {
    switch (op) {
        case Operator::kSourceOver:
            return BlendTexelsWith<Operator::kSourceOver>(opacity, texels, pixels, count);
        case Operator::kDestinationIn:
            return BlendTexelsWith<Operator::kDestinationIn>(opacity, texels, pixels, count);
        case Operator::kPlus:
            return BlendTexelsWith<Operator::kPlus>(opacity, texels, pixels, count);
        case Operator::kClear:
            return BlendTexelsByFormula<Operator::kClear>(opacity, texels, pixels, count);
        case Operator::kSource:
            return BlendTexelsByFormula<Operator::kSource>(opacity, texels, pixels, count);
        case Operator::kDestinationOver:
            return BlendTexelsByFormula<Operator::kDestinationOver>(opacity, texels, pixels, count);
        case Operator::kSourceIn:
            return BlendTexelsByFormula<Operator::kSourceIn>(opacity, texels, pixels, count);
        case Operator::kSourceOut:
            return BlendTexelsByFormula<Operator::kSourceOut>(opacity, texels, pixels, count);
        case Operator::kDestinationOut:
            return BlendTexelsByFormula<Operator::kDestinationOut>(opacity, texels, pixels, count);
        case Operator::kSourceAtop:
            return BlendTexelsByFormula<Operator::kSourceAtop>(opacity, texels, pixels, count);
        case Operator::kDestinationAtop:
            return BlendTexelsByFormula<Operator::kDestinationAtop>(opacity, texels, pixels, count);
        case Operator::kXor:
            return BlendTexelsByFormula<Operator::kXor>(opacity, texels, pixels, count);
        default:  // destination: nothing changes
            return;
    }
}

// The widest stores the target has, the last few pixels one by one.
void FillPixels(std::uint32_t* pixels, int count, std::uint32_t argb) {
    const hn::ScalableTag<std::uint32_t> d;
    const int lanes = int(hn::Lanes(d));
    const auto value = hn::Set(d, argb);
    int k = 0;
    for (; k + lanes <= count; k += lanes) hn::StoreU(value, d, pixels + k);
    for (; k < count; ++k) pixels[k] = argb;
}

const char* TargetName() { return hwy::TargetName(HWY_TARGET); }

}  // namespace raster::tiled::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace raster::tiled {

HWY_EXPORT(SamplePositions);
HWY_EXPORT(SamplePositionsFrom);
HWY_EXPORT(SampleTexels);
HWY_EXPORT(SampleTable);
HWY_EXPORT(BlendTexels);
HWY_EXPORT(TargetName);
HWY_EXPORT(FillPixels);

const char* simdTargetName() { return HWY_DYNAMIC_DISPATCH(TargetName)(); }

void samplePositions(const RowPlanes& planes, double firstColumn, int count, double width,
                     double height, std::int32_t offset, std::int32_t* xs, std::int32_t* ys,
                     double* reciprocals) {
    HWY_DYNAMIC_DISPATCH(SamplePositions)
    (planes, firstColumn, count, width, height, offset, xs, ys, reciprocals);
}

void samplePositionsFrom(const RowPlanes& planes, const double* reciprocals, double firstColumn,
                         int count, double width, double height, std::int32_t offset,
                         std::int32_t* xs, std::int32_t* ys) {
    HWY_DYNAMIC_DISPATCH(SamplePositionsFrom)
    (planes, reciprocals, firstColumn, count, width, height, offset, xs, ys);
}

void sampleTable(const std::uint32_t* table, const std::int32_t* xs, std::int32_t offset,
                 std::uint32_t* texels, int count) {
    HWY_DYNAMIC_DISPATCH(SampleTable)(table, xs, offset, texels, count);
}

void fillPixels(std::uint32_t* pixels, int count, std::uint32_t argb) {
    HWY_DYNAMIC_DISPATCH(FillPixels)(pixels, count, argb);
}

void sampleTexels(bool bilinear, const reference::SourceView& view, const std::int32_t* xs,
                  const std::int32_t* ys, std::uint32_t* texels, int count) {
    HWY_DYNAMIC_DISPATCH(SampleTexels)(bilinear, view, xs, ys, texels, count);
}

void blendTexels(platform::composite::Operator op, std::uint32_t opacity,
                 const std::uint32_t* texels, std::uint32_t* pixels, int count) {
    HWY_DYNAMIC_DISPATCH(BlendTexels)(op, opacity, texels, pixels, count);
}

}  // namespace raster::tiled
#endif  // HWY_ONCE
