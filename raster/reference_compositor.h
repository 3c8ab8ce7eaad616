#pragma once

// The reference rasteriser: exact integer coverage with the top-left fill rule,
// single-threaded, the same bytes on every run. Every other compositor is
// tested against it.
//
// Every request can also be drawn restricted to some destination rows, which is
// how the parallel compositor shares one request among threads:
//
//     RowBands mine{.bandHeight = 8, .period = threads, .phase = thread};
//     drawTrianglesInRows(batch, mine);   // from each thread, inside one bracket

#include <climits>
#include <cstdint>
#include <memory>

#include "platform/compositor.h"

namespace raster {

using platform::PictureRectangle;
using platform::TriangleBatch;

class ReferenceCompositor final : public platform::Compositor {
public:
    // Checks the operator first (kUnsupported), then the pointers (kInvalidRequest);
    // a request that passes both draws what lies inside the destination and
    // returns kSuccess.
    platform::composite::Result drawTriangles(const TriangleBatch& batch) override;
    platform::composite::Result drawRectangle(const PictureRectangle& rectangle) override;
};

// A set of destination rows: those in [begin, end) that lie in a band whose
// number is phase modulo period, band n holding rows n · bandHeight up to
// (n + 1) · bandHeight − 1. The default is every row. A set with bandHeight or
// period below 1, or a phase outside [0, period), is empty.
struct RowBands {
    int begin = 0;
    int end = INT_MAX;
    int bandHeight = 1;
    int period = 1;
    int phase = 0;
};

// ReferenceCompositor's requests drawn only into the rows of `rows`, with the same
// checks and results, but without bracketing the destination (the caller does).
// A pixel's value depends only on the ordered list of triangles covering it, so
// drawing each band of a request once, in any order or at the same time from
// several threads, gives exactly the bytes of drawing it whole, as long as the
// source is not the destination.
platform::composite::Result drawTrianglesInRows(const TriangleBatch& batch, const RowBands& rows);
platform::composite::Result drawRectangleInRows(const PictureRectangle& rectangle,
                                                const RowBands& rows);

// The result a request gets before anything is drawn: kUnsupported for an
// unknown operator, then kInvalidRequest for missing pointers, else kSuccess.
platform::composite::Result checkTriangles(const TriangleBatch& batch);
platform::composite::Result checkRectangle(const PictureRectangle& rectangle);

// A request judged without drawing it: the result it would return and an upper
// bound of the destination pixels it may write (sums of bounding boxes clipped
// to the destination). Counting stops once the bound reaches `enough`.
struct RequestSize {
    platform::composite::Result result = platform::composite::Result::kSuccess;
    std::int64_t pixels = 0;
};
RequestSize measureTriangles(const TriangleBatch& batch, std::int64_t enough);
RequestSize measureRectangle(const PictureRectangle& rectangle);

std::unique_ptr<platform::Compositor> createReferenceCompositor();

}  // namespace raster
