// The tiled compositor's drawing inside one tile. The set-up, the edge
// functions, the planes and the sample positions are the reference's own
// (reference_geometry.h), and the span loops do the reference's arithmetic
// operation for operation: the same integers, the same floating-point
// operations in the same order (the build forbids contraction into fused
// multiply-adds), so that every pixel gets the reference's value. Only the
// span of a row is further clipped to the tile, which changes which pixels a
// call visits, not what any of them becomes.

#include "raster/tiled_drawing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "raster/raster_config.h"
#include "raster/reference_blending.h"
#include "raster/tiled_spans.h"

namespace raster::tiled {

using platform::Bitmap;
using platform::CompositeVertex;
using platform::composite::Operator;
using reference::ceilToPixel;
using reference::clampedCoordinate;
using reference::clipSpanToEdge;
using reference::compositePixel;
using reference::floorToPixel;
using reference::kFilterOne;
using reference::kHalfPixel;
using reference::kSampleOffset;
using reference::kSubPixel;
using reference::makeEdge;
using reference::makePlane;
using reference::sampleAt;
using reference::scaledLength;
using reference::ScaledPositions;
using reference::SnappedVertex;
using reference::snapVertex;
using reference::toFilterPosition;
using reference::toSamplePosition;
namespace composite = platform::composite;

namespace {

// pixels[k] composited with the sample at (xs[k], ys[k]), k < count ≤ kSpanPiece.
template <Operator Op, bool Bilinear>
inline void compositeSamples(const SourceView& view, const std::uint32_t* table,
                             std::uint32_t opacity, const std::int32_t* xs, const std::int32_t* ys,
                             std::uint32_t* texels, std::uint32_t* pixels, int count) {
    if (table)
        sampleTable(table, xs, kSampleOffset<Bilinear>, texels, count);
    else
        sampleTexels(Bilinear, view, xs, ys, texels, count);
    blendTexels(Op, opacity, texels, pixels, count);
}

template <bool Bilinear, std::size_t... Ops>
constexpr std::array<SamplesFunction, sizeof...(Ops)> samplesFunctions(
    std::index_sequence<Ops...>) {
    return {&compositeSamples<Operator(Ops), Bilinear>...};
}

constexpr auto kNearestSamples =
    samplesFunctions<false>(std::make_index_sequence<composite::kOperatorCount>());
constexpr auto kBilinearSamples =
    samplesFunctions<true>(std::make_index_sequence<composite::kOperatorCount>());

// The span of a triangle on each row, row after row: what clipSpanToEdge
// computes afresh for every row, stepped instead. Moving down a row adds
// D = dx · kSubPixel to an edge's E at every column, so the bound it sets,
// a quotient of E by the step across a column, moves by the quotient of D,
// and the remainders carry: exact integers, no division per row.
class EdgeWalk {
public:
    EdgeWalk(const Edge (&edges)[3], std::int64_t firstRow) {
        for (int k = 0; k < 3; ++k) walks_[k] = start(edges[k], firstRow);
    }

    // Narrows [left, right] to the current row's pixels inside the edges.
    void clip(std::int64_t& left, std::int64_t& right) const {
        for (const Walk& walk : walks_) {
            if (walk.kind == Kind::kLeft)
                left = std::max(left, walk.quotient);
            else if (walk.kind == Kind::kRight)
                right = std::min(right, walk.quotient);
            else if (walk.quotient < walk.remainder)  // E below the threshold
                right = left - 1;
        }
    }

    void nextRow() {
        for (Walk& walk : walks_) {
            if (walk.kind == Kind::kFlat) {
                walk.quotient += walk.stepQuotient;
                continue;
            }
            // kLeft keeps q = ceil(N / step), r = q · step − N with N = threshold − E,
            // which moves by −D; kRight keeps q = floor(M / s), r = M − q · s with
            // M = E − threshold, which moves by D. Either way r gains D mod the
            // divisor and q the quotient, one more when r reaches the divisor.
            walk.quotient += walk.stepQuotient;
            walk.remainder += walk.stepRemainder;
            if (walk.remainder >= walk.divisor) {
                walk.quotient += walk.kind == Kind::kLeft ? -1 : 1;
                walk.remainder -= walk.divisor;
            }
        }
    }

private:
    enum class Kind { kLeft, kRight, kFlat };
    struct Walk {
        Kind kind;
        // kLeft, kRight: the bound and its remainder; kFlat: E and the threshold.
        std::int64_t quotient, remainder;
        std::int64_t stepQuotient, stepRemainder, divisor;
    };

    static Walk start(const Edge& edge, std::int64_t row) {
        const std::int64_t py = row * kSubPixel + kHalfPixel;
        const std::int64_t e0 = edge.dx * (py - edge.ay) - edge.dy * (kHalfPixel - edge.ax);
        const std::int64_t step = -edge.dy * kSubPixel, down = edge.dx * kSubPixel;
        Walk walk{};
        if (step > 0) {
            const std::int64_t n = edge.threshold - e0;
            walk.kind = Kind::kLeft;
            walk.divisor = step;
            walk.quotient = reference::ceilDivide(n, step);
            walk.remainder = walk.quotient * step - n;
            const std::int64_t q = reference::floorDivide(down, step);
            walk.stepQuotient = -q;
            walk.stepRemainder = down - q * step;
        } else if (step < 0) {
            const std::int64_t m = e0 - edge.threshold, s = -step;
            walk.kind = Kind::kRight;
            walk.divisor = s;
            walk.quotient = reference::floorDivide(m, s);
            walk.remainder = m - walk.quotient * s;
            const std::int64_t q = reference::floorDivide(down, s);
            walk.stepQuotient = q;
            walk.stepRemainder = down - q * s;
        } else {
            walk.kind = Kind::kFlat;
            walk.quotient = e0;
            walk.remainder = edge.threshold;
            walk.stepQuotient = down;
        }
        return walk;
    }

    Walk walks_[3];
};

// The bits first … last (inclusive, within one word) of a mask word.
inline std::uint64_t bitRange(int first, int last) {
    return (~std::uint64_t{0} << first) & (~std::uint64_t{0} >> (63 - last));
}

// ---- Picture rectangles ----------------------------------------------------------

// Unscaled columns sample texel centres. At scale 1 (65536 in 16.16) column k
// of the rectangle has the position ((2k + 1) · 2^23) / 2^16 = 256 · k + 128,
// below width · 256 since k < scaledLength(width, 65536) = width: no clamp.
// Nearest reads texel min(k, width − 1) = k; bilinear gets 256 · k, whose
// fraction fx is 0. A row whose position y (as handed to the sampler) has a
// fraction of 0 as well is then texel row y >> 8 as it lies: sampleBilinear
// returns c00 when fx = fy = 0, and 0 ≤ y >> 8 < height because the position
// before the half texel was taken off, y + 128, lies in [0, height · 256]. For nearest
// every row is one of the source's, min(y >> 8, height − 1). A row copied so
// is blended straight from the source, with no positions and no sampling:
// the texels are those the samplers would give.
inline constexpr std::int32_t kUnitScale = std::int32_t{1} << reference::kScaleBits;

// The source row that destination row's samples read as they lie, or −1.
template <bool Bilinear>
inline std::int32_t rowReadAsItLies(std::int32_t y, std::int32_t height) {
    if constexpr (Bilinear)
        return (y & (kFilterOne - 1)) == 0 ? y >> kFilterBits : -1;
    else
        return std::min(y >> kFilterBits, height - 1);
}

// The sample positions of the rectangle's columns start … start + count − 1
// (as handed to the samplers).
template <bool Bilinear>
void columnPositions(const PictureSetup& job, std::int64_t start, int count, std::int32_t* xs) {
    ScaledPositions columns(start - job.originX, job.scaleX);
    for (int k = 0; k < count; ++k, columns.advance())
        xs[k] = toSamplePosition(columns.current(), job.source.width) - kSampleOffset<Bilinear>;
}

template <Operator Op, bool Bilinear>
void drawRectangleInTile(const PictureSetup& job, Bitmap& destination, const PixelRectangle& tile) {
    constexpr std::int32_t kOffset = kSampleOffset<Bilinear>;
    const SourceView view = job.source;
    const std::int64_t first = std::max(job.bounds.top, tile.top);
    const std::int64_t last = std::min(job.bounds.bottom, tile.bottom);
    const std::int64_t firstColumn = std::max(job.bounds.left, tile.left);
    const std::int64_t lastColumn = std::min(job.bounds.right, tile.right);
    if (first > last || firstColumn > lastColumn) return;
    alignas(64) std::int32_t xs[kSpanArray];
    alignas(64) std::int32_t ys[kSpanArray];
    alignas(64) std::uint32_t texels[kSpanArray];
    if (job.scaleX == kUnitScale) {
        const int width = int(lastColumn - firstColumn + 1);
        const std::uint32_t* columns = view.origin + (firstColumn - job.originX);
        ScaledPositions rows(first - job.originY, job.scaleY);
        for (std::int64_t j = first; j <= last; ++j, rows.advance()) {
            const std::int32_t y = toSamplePosition(rows.current(), view.height) - kOffset;
            std::uint32_t* pixels = destination.row(int(j)) + firstColumn;
            if (const std::int32_t row = rowReadAsItLies<Bilinear>(y, view.height); row >= 0) {
                blendTexels(Op, job.opacity, columns + std::size_t(row) * view.stride, pixels,
                            width);
                continue;
            }
            // Bilinear between two source rows (a rectangle scaled down the rows).
            for (int start = 0; start < width; start += kSpanPiece) {
                const int count = std::min(kSpanPiece, width - start);
                columnPositions<Bilinear>(job, firstColumn + start, count, xs);
                std::fill_n(ys, count, y);
                compositeSamples<Op, Bilinear>(view, nullptr, job.opacity, xs, ys, texels,
                                               pixels + start, count);
            }
        }
        return;
    }
    // The columns' positions are the same on every row: one piece of them at a time.
    for (std::int64_t start = firstColumn; start <= lastColumn; start += kSpanPiece) {
        const int count = int(std::min<std::int64_t>(kSpanPiece, lastColumn - start + 1));
        columnPositions<Bilinear>(job, start, count, xs);
        ScaledPositions rows(first - job.originY, job.scaleY);
        for (std::int64_t j = first; j <= last; ++j, rows.advance()) {
            const std::int32_t y = toSamplePosition(rows.current(), view.height) - kOffset;
            std::fill_n(ys, count, y);
            compositeSamples<Op, Bilinear>(view, nullptr, job.opacity, xs, ys, texels,
                                           destination.row(int(j)) + start, count);
        }
    }
}

template <bool Bilinear, std::size_t... Ops>
constexpr std::array<RectangleFunction, sizeof...(Ops)> rectangleFunctions(
    std::index_sequence<Ops...>) {
    return {&drawRectangleInTile<Operator(Ops), Bilinear>...};
}

constexpr auto kNearestRectangle =
    rectangleFunctions<false>(std::make_index_sequence<composite::kOperatorCount>());
constexpr auto kBilinearRectangle =
    rectangleFunctions<true>(std::make_index_sequence<composite::kOperatorCount>());

}  // namespace

TriangleRequest triangleRequest(const Bitmap& source, Operator op, bool bilinear,
                                std::uint32_t opacity, const VisibleBounds* visible,
                                const std::uint32_t* table) {
    return {reference::wholeBitmap(source),
            opacity,
            bilinear ? kSampleOffset<true> : kSampleOffset<false>,
            bilinear ? kBilinearSamples[std::size_t(op)] : kNearestSamples[std::size_t(op)],
            table,
            visible ? *visible : VisibleBounds{}};
}

bool hasRowTable(const Bitmap& source, bool bilinear) {
    return bilinear && source.height() == 1 && source.width() <= kMostRowTableWidth;
}

// Positions on a bilinear row are x ∈ [−kFilterHalf, width · kFilterOne −
// kFilterHalf]: clamped to [0, width] texels, rounded to the filter's steps,
// then moved by half a texel.
std::unique_ptr<std::uint32_t[]> rowTable(const Bitmap& source) {
    const SourceView view = reference::wholeBitmap(source);
    const std::int32_t entries = view.width * kFilterOne + 1;
    auto table = std::make_unique<std::uint32_t[]>(std::size_t(entries));
    for (std::int32_t index = 0; index < entries; ++index)
        table[std::size_t(index)] =
            reference::sampleBilinear(view, index - reference::kFilterHalf, 0);
    return table;
}

// ---- A tile's triangles ---------------------------------------------------------

namespace {

// False when the sample at (x, y) (a position as handed to the samplers)
// touches no texel inside `visible`: nearest reads the texel at
// min(x >> 8, width − 1), bilinear texels among x >> 8 and the next one
// (clamped to the source), and the same down the rows (a source of one row
// has its rows inside `visible` whenever it has a visible texel).
inline bool touchesVisible(const TriangleRequest& request, std::int32_t x, const std::int32_t* y) {
    const VisibleBounds& visible = request.visible;
    const bool bilinear = request.sampleOffset != 0;
    auto overlaps = [&](std::int32_t position, std::int32_t size, std::int32_t low,
                        std::int32_t high) {
        const std::int32_t first = std::min(position >> kFilterBits, size - 1);
        const std::int32_t last = bilinear ? first + 1 : first;
        return last >= low && first <= high;
    };
    return overlaps(x, request.source.width, visible.left, visible.right) &&
           (!y || overlaps(*y, request.source.height, visible.top, visible.bottom));
}

// The first bit at or after `from` that is set (or clear) in a mask of
// `words` words; words · 64 when there is none.
int nextBit(const std::uint64_t* mask, int words, int from, bool set) {
    int word = from >> 6;
    if (word >= words) return words * 64;
    std::uint64_t bits = (set ? mask[word] : ~mask[word]) & (~std::uint64_t{0} << (from & 63));
    while (bits == 0) {
        if (++word == words) return words * 64;
        bits = set ? mask[word] : ~mask[word];
    }
    return word * 64 + std::countr_zero(bits);
}

}  // namespace

TileSamples::TileSamples(int tileWidth, int tileHeight)
    : width_(tileWidth), height_(tileHeight), words_((tileWidth + 63) / 64) {
    const std::size_t pixels = std::size_t(width_) * std::size_t(height_);
    xs_ = std::make_unique<std::int32_t[]>(pixels + kSpanSlack);
    ys_ = std::make_unique<std::int32_t[]>(pixels + kSpanSlack);
    reciprocals_ = std::make_unique<double[]>(pixels + kSpanSlack);
    texels_ = std::make_unique<std::uint32_t[]>(std::size_t(width_) + kSpanSlack);
    masks_ = std::make_unique<std::uint64_t[]>(std::size_t(words_) * std::size_t(height_));
    firstRow_ = height_;
    lastRow_ = -1;
    // Room for the coverage of a request of many small triangles; a request
    // with more in one tile is simply not looked up again.
    mostTriangles_ = 1024;
    mostSpans_ =
        std::uint32_t(std::min<std::size_t>(std::size_t(16) * std::size_t(height_), 1 << 20));
    for (Coverage* coverage : {&current_, &previous_}) {
        coverage->triangles = std::make_unique<CoveredTriangle[]>(mostTriangles_);
        coverage->spans = std::make_unique<Span[]>(mostSpans_);
    }
}

void TileSamples::begin(Bitmap& destination, const PixelRectangle& tile) {
    destination_ = &destination;
    tile_ = tile;
    request_ = nullptr;
    current_.clear(false);
    previous_.clear(false);
}

void TileSamples::startRequest() {
    std::swap(current_, previous_);
    current_.clear(true);
    nextSame_ = 0;
}

// Two triangles with the same edges and w plane cover the same pixels and
// give them the same reciprocals.
inline bool sameCoverage(const TriangleSetup& a, const TriangleSetup& b) {
    for (int k = 0; k < 3; ++k) {
        const Edge &e = a.edges[k], &f = b.edges[k];
        if (e.ax != f.ax || e.ay != f.ay || e.dx != f.dx || e.dy != f.dy ||
            e.threshold != f.threshold)
            return false;
    }
    return a.bounds.left == b.bounds.left && a.bounds.top == b.bounds.top &&
           a.bounds.right == b.bounds.right && a.bounds.bottom == b.bounds.bottom &&
           a.w.base == b.w.base && a.w.perX == b.w.perX && a.w.perY == b.w.perY;
}

bool TileSamples::covered(int row, int first, int last) const {
    const std::uint64_t* mask = masks_.get() + std::size_t(row) * std::size_t(words_);
    for (int word = first >> 6; word <= last >> 6; ++word) {
        const int from = word == first >> 6 ? first & 63 : 0;
        const int to = word == last >> 6 ? last & 63 : 63;
        if (mask[word] & bitRange(from, to)) return true;
    }
    return false;
}

void TileSamples::cover(int row, int first, int last) {
    std::uint64_t* mask = masks_.get() + std::size_t(row) * std::size_t(words_);
    for (int word = first >> 6; word <= last >> 6; ++word) {
        const int from = word == first >> 6 ? first & 63 : 0;
        const int to = word == last >> 6 ? last & 63 : 63;
        mask[word] |= bitRange(from, to);
    }
    firstRow_ = std::min(firstRow_, row);
    lastRow_ = std::max(lastRow_, row);
}

void TileSamples::add(const TriangleSetup& setup, const TriangleRequest& request) {
    if (request_ != &request) {
        flush();
        request_ = &request;
        startRequest();
    }
    // The request before's triangles are looked up in order. Once one is not
    // found the rest are covered afresh: their reciprocals may then overwrite
    // those of triangles further on.
    if (previous_.usable) {
        std::uint32_t k = nextSame_;
        while (k < previous_.triangleCount && !sameCoverage(*previous_.triangles[k].setup, setup))
            ++k;
        if (k < previous_.triangleCount) {
            nextSame_ = k + 1;
            coverAgain(setup, request, previous_.triangles[k]);
            return;
        }
        previous_.usable = false;
    }

    const std::int64_t first = std::max(setup.bounds.top, tile_.top);
    const std::int64_t last = std::min(setup.bounds.bottom, tile_.bottom);
    const std::int64_t spanLeft = std::max(setup.bounds.left, tile_.left);
    const std::int64_t spanRight = std::min(setup.bounds.right, tile_.right);
    if (first > last || spanLeft > spanRight) return;

    CoveredTriangle* kept = nullptr;
    if (current_.usable && current_.triangleCount < mostTriangles_) {
        kept = &current_.triangles[current_.triangleCount++];
        *kept = {&setup, current_.spanCount, 0};
    } else {
        current_.usable = false;
    }
    const double sourceWidth = double(request.source.width);
    const double sourceHeight = double(request.source.height);
    EdgeWalk walk(setup.edges, first);
    for (std::int64_t j = first; j <= last; ++j, walk.nextRow()) {
        std::int64_t left = spanLeft, right = spanRight;
        walk.clip(left, right);
        if (left > right) continue;

        const int row = int(j - tile_.top);
        const int a = int(left - tile_.left), b = int(right - tile_.left);
        if (covered(row, a, b)) {
            flush();
            request_ = &request;
            current_.usable = false;
        }
        cover(row, a, b);
        if (current_.usable && current_.spanCount < mostSpans_) {
            current_.spans[current_.spanCount++] = {row, a, b};
            ++kept->spanCount;
        } else {
            current_.usable = false;
        }
        const double y = double(j);
        const RowPlanes planes{setup.s.base + setup.s.perY * y, setup.s.perX,
                               setup.t.base + setup.t.perY * y, setup.t.perX,
                               setup.w.base + setup.w.perY * y, setup.w.perX};
        const std::size_t at = pixelAt(row, a);
        samplePositions(planes, double(left), b - a + 1, sourceWidth, sourceHeight,
                        request.sampleOffset, xs_.get() + at,
                        request.source.height == 1 ? nullptr : ys_.get() + at,
                        current_.usable ? reciprocals_.get() + at : nullptr);
    }
}

// The spans are those of `same`, whose pixels no other triangle of its request
// covered, so none is covered twice here either, and each pixel's reciprocal
// is still the one `same` computed with this w plane.
void TileSamples::coverAgain(const TriangleSetup& setup, const TriangleRequest& request,
                             const CoveredTriangle& same) {
    CoveredTriangle* kept = nullptr;
    if (current_.usable && current_.triangleCount < mostTriangles_ &&
        current_.spanCount + same.spanCount <= mostSpans_) {
        kept = &current_.triangles[current_.triangleCount++];
        *kept = {&setup, current_.spanCount, same.spanCount};
        std::copy_n(previous_.spans.get() + same.firstSpan, same.spanCount,
                    current_.spans.get() + current_.spanCount);
        current_.spanCount += same.spanCount;
    } else {
        current_.usable = false;
    }
    const double sourceWidth = double(request.source.width);
    const double sourceHeight = double(request.source.height);
    for (std::uint32_t k = 0; k < same.spanCount; ++k) {
        const Span& span = previous_.spans[same.firstSpan + k];
        cover(span.row, span.first, span.last);
        const double y = double(tile_.top + span.row);
        const RowPlanes planes{setup.s.base + setup.s.perY * y,
                               setup.s.perX,
                               setup.t.base + setup.t.perY * y,
                               setup.t.perX,
                               0.0,
                               0.0};
        const std::size_t at = pixelAt(span.row, span.first);
        samplePositionsFrom(planes, reciprocals_.get() + at, double(tile_.left + span.first),
                            span.last - span.first + 1, sourceWidth, sourceHeight,
                            request.sampleOffset, xs_.get() + at,
                            request.source.height == 1 ? nullptr : ys_.get() + at);
    }
}

void TileSamples::flush() {
    const TriangleRequest* request = request_;
    request_ = nullptr;
    if (!request || firstRow_ > lastRow_) return;
    for (int row = firstRow_; row <= lastRow_; ++row) {
        std::uint64_t* mask = masks_.get() + std::size_t(row) * std::size_t(words_);
        std::uint32_t* pixels = destination_->row(int(tile_.top) + row) + tile_.left;
        const std::size_t rowStart = std::size_t(row) * std::size_t(width_);
        // The row's runs of covered pixels (no bit beyond the tile's width is set).
        const int bits = words_ * 64;
        const std::int32_t* xs = xs_.get() + rowStart;
        const std::int32_t* ys = ys_.get() + rowStart;
        const bool rows = request->source.height > 1;
        for (int run = nextBit(mask, words_, 0, true); run < bits;) {
            const int runEnd = nextBit(mask, words_, run, false);
            int first = run, end = runEnd;
            if (request->skipsTransparent()) {
                while (first < end &&
                       !touchesVisible(*request, xs[first], rows ? ys + first : nullptr))
                    ++first;
                while (end > first &&
                       !touchesVisible(*request, xs[end - 1], rows ? ys + end - 1 : nullptr))
                    --end;
            }
            if (first < end)
                request->composite(request->source, request->table, request->opacity, xs + first,
                                   ys + first, texels_.get(), pixels + first, end - first);
            run = nextBit(mask, words_, runEnd, true);
        }
        std::fill_n(mask, words_, 0);
    }
    firstRow_ = height_;
    lastRow_ = -1;
}

RectangleFunction rectangleFunction(Operator op, bool bilinear) {
    return bilinear ? kBilinearRectangle[std::size_t(op)] : kNearestRectangle[std::size_t(op)];
}

// With αs = 0 every term of the source in Fa · S + Fb · D carries the factor
// αs, and Fb is 255 for these operators (255 − αs, or 255 outright), so each
// channel is (255 · 255 · Dc + 32512) / 65025 = Dc: the pixel keeps its bytes.
// The reference's short cuts (source over, destination out and plus return the
// destination when αs = 0) say the same.
bool keepsDestinationWhereTransparent(Operator op) {
    switch (op) {
        case Operator::kDestination:
        case Operator::kSourceOver:
        case Operator::kDestinationOver:
        case Operator::kDestinationOut:
        case Operator::kSourceAtop:
        case Operator::kXor:
        case Operator::kPlus:
            return true;
        default:
            return false;
    }
}

bool opacityHidesEverything(std::uint32_t opacity) { return ((255 * opacity + 32768) >> 16) == 0; }

VisibleBounds visibleBounds(const Bitmap& bitmap) {
    VisibleBounds bounds{bitmap.width(), bitmap.height(), -1, -1};
    for (int y = 0; y < bitmap.height(); ++y) {
        const std::uint32_t* row = bitmap.row(y);
        int first = 0;
        while (first < bitmap.width() && (row[first] >> 24) == 0) ++first;
        if (first == bitmap.width()) continue;
        int last = bitmap.width() - 1;
        while ((row[last] >> 24) == 0) --last;
        bounds.left = std::min(bounds.left, first);
        bounds.right = std::max(bounds.right, last);
        bounds.top = std::min(bounds.top, y);
        bounds.bottom = y;
    }
    return bounds;
}

// Why the corners decide. The sample of pixel (i, j) is at (s / w, t / w) of
// the three planes. With w of one sign and away from 0 over a convex area,
// s / w along any line is a quotient of two linear functions without a pole,
// so monotonic: its extremes over the area are at the corners of the area
// (the pixel centres inside it lie in the hull of the four corner centres).
// The clamping to [0, size] is monotonic too. The values computed here and
// those computed per pixel differ from the exact quotients of the same planes
// by rounding: a plane evaluated in a few operations is within
// kRounding · extent of its exact value (extent: the sum of its terms'
// magnitudes), and a quotient s / w whose exact value lies within 8 texels of
// the source is then off by at most (δs + (size + 8) · δw) / (|w| − δw). When
// twice that stays below half a texel, a sample at u touches only texels
// between floor(u) − 2 and floor(u) + 2 (nearest rounds u · 256; bilinear adds
// the texel to the right of the one at u − 0.5), so a corner range that misses
// the visible texels by kMargin texels misses them with every sample inside.
bool mayTouchVisibleTexels(const TriangleSetup& setup, const PixelRectangle& area,
                           const VisibleBounds& visible, double width, double height) {
    if (visible.empty()) return false;
    constexpr double kRounding = 8 * std::numeric_limits<double>::epsilon();
    constexpr double kMargin = 4.0;
    auto rounding = [&](const Plane& plane) {
        return kRounding * (std::fabs(plane.base) + std::fabs(plane.perX) * double(area.right) +
                            std::fabs(plane.perY) * double(area.bottom));
    };
    const double deltaS = rounding(setup.s), deltaT = rounding(setup.t), deltaW = rounding(setup.w);
    double uLow = 0, uHigh = 0, vLow = 0, vHigh = 0, smallestW = 0;
    int positive = 0;
    for (int corner = 0; corner < 4; ++corner) {
        const double i = double(corner & 1 ? area.right : area.left);
        const double j = double(corner & 2 ? area.bottom : area.top);
        const double w = setup.w.base + setup.w.perX * i + setup.w.perY * j;
        const double s = setup.s.base + setup.s.perX * i + setup.s.perY * j;
        const double t = setup.t.base + setup.t.perX * i + setup.t.perY * j;
        if (!std::isfinite(w) || !std::isfinite(s) || !std::isfinite(t)) return true;
        positive += w > 0;
        const double u = clampedCoordinate(s / w, width), v = clampedCoordinate(t / w, height);
        const bool first = corner == 0;
        uLow = first ? u : std::min(uLow, u);
        uHigh = first ? u : std::max(uHigh, u);
        vLow = first ? v : std::min(vLow, v);
        vHigh = first ? v : std::max(vHigh, v);
        smallestW = first ? std::fabs(w) : std::min(smallestW, std::fabs(w));
    }
    if (positive != 0 && positive != 4) return true;
    if (!(smallestW > 4 * deltaW)) return true;
    const double errorU = 2 * (deltaS + (width + 8) * deltaW) / (smallestW - deltaW);
    const double errorV = 2 * (deltaT + (height + 8) * deltaW) / (smallestW - deltaW);
    if (!(errorU <= 0.5 && errorV <= 0.5)) return true;
    return uHigh + kMargin >= double(visible.left) && uLow - kMargin <= double(visible.right) + 1 &&
           vHigh + kMargin >= double(visible.top) && vLow - kMargin <= double(visible.bottom) + 1;
}

}  // namespace raster::tiled
