// The reference compositor: scaled picture rectangles.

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

// Draws the rectangle's rows first … last (inclusive, inside its rows).
template <composite::Operator Op, bool Bilinear>
void drawPictureRectangle(const PictureSetup& job, Bitmap& destination, std::int64_t first,
                          std::int64_t last) {
    constexpr std::int32_t kOffset = kSampleOffset<Bilinear>;
    const SourceView view = job.source;  // as in drawTriangleRows
    // Measured from the job's origin, not from the run's first row, so a run that begins lower
    // down starts at its own place in the source.
    ScaledPositions rows(first - job.originY, job.scaleY);
    for (std::int64_t j = first; j <= last; ++j, rows.advance()) {
        // Bilinear positions lose half a texel: 384, the centre of texel 1, becomes 256, so index
        // 1 with fraction 0 returns that texel unchanged. Nearest subtracts 0, and 384 >> 8 is
        // also 1.
        const std::int32_t y = toSamplePosition(rows.current(), view.height) - kOffset;
        std::uint32_t* pixels = destination.row(int(j));
        ScaledPositions columns(job.bounds.left - job.originX, job.scaleX);
        for (std::int64_t i = job.bounds.left; i <= job.bounds.right; ++i, columns.advance()) {
            const std::int32_t x = toSamplePosition(columns.current(), view.width) - kOffset;
            const std::uint32_t texel = sampleAt<Bilinear>(view, x, y);
            // Blends in place, so if source and destination are the same bitmap, later samples can
            // read pixels already written and the top-down, left-to-right order affects the
            // result.
            pixels[i] = compositePixel<Op>(texel, job.opacity, pixels[i]);
        }
    }
}

using RectangleFunction = void (*)(const PictureSetup&, Bitmap&, std::int64_t, std::int64_t);

template <bool Bilinear, std::size_t... Ops>
constexpr std::array<RectangleFunction, sizeof...(Ops)> rectangleFunctions(
    std::index_sequence<Ops...>) {
    // Entry n is the instance for Operator(n), which lets a request's operator value serve
    // directly as the index.
    return {&drawPictureRectangle<composite::Operator(Ops), Bilinear>...};
}

constexpr auto kNearestRectangle =
    rectangleFunctions<false>(std::make_index_sequence<composite::kOperatorCount>());
constexpr auto kBilinearRectangle =
    rectangleFunctions<true>(std::make_index_sequence<composite::kOperatorCount>());

}  // namespace
}  // namespace reference

using namespace reference;

Result checkRectangle(const PictureRectangle& rectangle) {
    // Must pass before the operator indexes a function table. It also comes first in precedence:
    // an unknown operator with a null bitmap gives kUnsupported.
    if (!isKnownOperator(rectangle.op)) return Result::kUnsupported;
    if (!rectangle.source || !rectangle.destination) return Result::kInvalidRequest;
    return Result::kSuccess;
}

Result drawRectangleInRows(const PictureRectangle& rectangle, const RowBands& rows) {
    if (const Result result = checkRectangle(rectangle); result != Result::kSuccess) return result;
    PictureSetup job;
    if (!setUpPicture(rectangle, job)) return Result::kSuccess;
    const RectangleFunction draw = hasFlag(rectangle.flags, composite::Flags::kBilinear)
                                       ? kBilinearRectangle[std::size_t(rectangle.op)]
                                       : kNearestRectangle[std::size_t(rectangle.op)];
    // Bounds are inclusive. With bandHeight 16, period 3, phase 1 and rows 0 to 99 all within
    // begin and end, the runs are 16–31 and 64–79. Invalid RowBands give no runs, and the call
    // still succeeds.
    RowRuns(rows, job.bounds.top, job.bounds.bottom)
        .forEach([&](std::int64_t first, std::int64_t last) {
            draw(job, *rectangle.destination, first, last);
        });
    return Result::kSuccess;
}

// Counts the whole set-up area, whatever rows a later call draws. Columns 10 to 19 and rows 0 to 4
// give 10 · 5 = 50; a failed check or set-up leaves 0.
RequestSize measureRectangle(const PictureRectangle& rectangle) {
    RequestSize size{checkRectangle(rectangle), 0};
    PictureSetup job;
    if (size.result == Result::kSuccess && setUpPicture(rectangle, job))
        size.pixels =
            (job.bounds.right - job.bounds.left + 1) * (job.bounds.bottom - job.bounds.top + 1);
    return size;
}

}  // namespace raster
