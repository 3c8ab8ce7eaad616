// The reference compositor: setting up triangles and covering their pixels.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "raster/raster_config.h"
#include "raster/reference_blending.h"
#include "raster/reference_compositor.h"
#include "raster/reference_geometry.h"
#include "raster/reference_rows.h"
#include "raster/reference_sampling.h"

namespace raster {

using platform::Bitmap;
using platform::CompositeVertex;
using platform::PictureRectangle;
using platform::TriangleBatch;
using platform::composite::Operator;
using platform::composite::Result;
namespace composite = platform::composite;

namespace reference {
namespace {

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
template <composite::Operator Op, bool Bilinear>
void drawTriangleRows(const TriangleSetup& setup, const SourceView& source, Bitmap& destination,
                      std::uint32_t opacity, std::int64_t first, std::int64_t last) {
    // A copy the pixel writes cannot alias, so that its fields stay in registers.
    const SourceView view = source;
    alignas(16) std::int32_t xs[kSpanPiece];
    alignas(16) std::int32_t ys[kSpanPiece];
    const double sourceWidth = double(view.width), sourceHeight = double(view.height);
    for (std::int64_t j = first; j <= last; ++j) {
        const std::int64_t py = j * kSubPixel + kHalfPixel;
        std::int64_t left = setup.bounds.left, right = setup.bounds.right;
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
    return {&drawTriangleRows<composite::Operator(Ops), Bilinear>...};
}

constexpr auto kNearestTriangle =
    triangleFunctions<false>(std::make_index_sequence<composite::kOperatorCount>());
constexpr auto kBilinearTriangle =
    triangleFunctions<true>(std::make_index_sequence<composite::kOperatorCount>());

// The clipped destination extent of one coordinate range, as a pixel count.
inline double clippedExtent(double low, double high, double size) {
    low = low > 0.0 ? low : 0.0;  // NaN becomes 0 …
    high = high < size ? high : size;
    return high > low ? high - low : 0.0;  // … and here nothing
}

}  // namespace
}  // namespace reference

using namespace reference;

Result checkTriangles(const TriangleBatch& batch) {
    if (!isKnownOperator(batch.op)) return Result::kUnsupported;
    if (!batch.source || !batch.destination || (batch.triangleCount > 0 && !batch.vertices))
        return Result::kInvalidRequest;
    return Result::kSuccess;
}

Result drawTrianglesInRows(const TriangleBatch& batch, const RowBands& rows) {
    if (const Result result = checkTriangles(batch); result != Result::kSuccess) return result;
    // Destination leaves every pixel as it is.
    if (batch.triangleCount == 0 || batch.op == Operator::kDestination) return Result::kSuccess;

    const SourceView source = wholeBitmap(*batch.source);
    Bitmap& destination = *batch.destination;
    const std::uint32_t opacity = clampedOpacity(batch.sourceOpacity);
    const TriangleFunction draw = hasFlag(batch.flags, composite::Flags::kBilinear)
                                      ? kBilinearTriangle[std::size_t(batch.op)]
                                      : kNearestTriangle[std::size_t(batch.op)];

    for (std::uint64_t triangle = 0; triangle < batch.triangleCount; ++triangle) {
        std::uint32_t index[3];
        bool endOfBatch = false;
        if (!triangleCorners(batch, triangle, index, endOfBatch)) {
            if (endOfBatch) break;
            continue;
        }

        TriangleSetup setup;
        const auto inRows = [&](std::int64_t top, std::int64_t bottom) {
            return !RowRuns(rows, top, bottom).empty();
        };
        if (!setUpTriangle(batch.vertices[index[0]], batch.vertices[index[1]],
                           batch.vertices[index[2]], destination.width(), destination.height(),
                           setup, inRows))
            continue;
        RowRuns(rows, setup.bounds.top, setup.bounds.bottom)
            .forEach([&](std::int64_t first, std::int64_t last) {
                draw(setup, source, destination, opacity, first, last);
            });
    }
    return Result::kSuccess;
}

RequestSize measureTriangles(const TriangleBatch& batch, std::int64_t enough) {
    RequestSize size{checkTriangles(batch), 0};
    if (size.result != Result::kSuccess || batch.op == Operator::kDestination) return size;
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

}  // namespace raster
