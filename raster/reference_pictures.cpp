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
template <composite::Operator Op, bool Bilinear>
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
    return {&drawPictureRectangle<composite::Operator(Ops), Bilinear>...};
}

constexpr auto kNearestRectangle =
    rectangleFunctions<false>(std::make_index_sequence<composite::kOperatorCount>());
constexpr auto kBilinearRectangle =
    rectangleFunctions<true>(std::make_index_sequence<composite::kOperatorCount>());

// False when the rectangle draws nothing.
bool setUpRectangle(const PictureRectangle& rectangle, RectangleJob& job) {
    if (rectangle.scaleX <= 0 || rectangle.scaleY <= 0 || rectangle.sourceWidth <= 0 ||
        rectangle.sourceHeight <= 0 || rectangle.op == Operator::kDestination)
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

}  // namespace
}  // namespace reference

using namespace reference;

Result checkRectangle(const PictureRectangle& rectangle) {
    if (!isKnownOperator(rectangle.op)) return Result::kUnsupported;
    if (!rectangle.source || !rectangle.destination) return Result::kInvalidRequest;
    return Result::kSuccess;
}

Result drawRectangleInRows(const PictureRectangle& rectangle, const RowBands& rows) {
    if (const Result result = checkRectangle(rectangle); result != Result::kSuccess) return result;
    RectangleJob job;
    if (!setUpRectangle(rectangle, job)) return Result::kSuccess;
    const RectangleFunction draw = hasFlag(rectangle.flags, composite::Flags::kBilinear)
                                       ? kBilinearRectangle[std::size_t(rectangle.op)]
                                       : kNearestRectangle[std::size_t(rectangle.op)];
    RowRuns(rows, job.firstRow, job.lastRow).forEach([&](std::int64_t first, std::int64_t last) {
        draw(job, first, last);
    });
    return Result::kSuccess;
}

RequestSize measureRectangle(const PictureRectangle& rectangle) {
    RequestSize size{checkRectangle(rectangle), 0};
    RectangleJob job;
    if (size.result == Result::kSuccess && setUpRectangle(rectangle, job))
        size.pixels = (job.lastColumn - job.firstColumn + 1) * (job.lastRow - job.firstRow + 1);
    return size;
}

}  // namespace raster
