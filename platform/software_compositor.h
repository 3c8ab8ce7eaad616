#pragma once

// The reference rasteriser behind platform::createSoftwareCompositor(): exact
// integer coverage with the top-left fill rule, single-threaded, the same bytes
// on every run. Private to the platform layer; users see only Compositor.
//
// Every request can also be drawn restricted to some destination rows, which is
// how the parallel compositor shares one request among threads:
//
//     RowBands mine{.bandHeight = 8, .period = threads, .phase = thread};
//     drawTrianglesInRows(batch, mine);   // from each thread, inside one bracket

#include <climits>
#include <cstdint>

#include "platform/compositor.h"

namespace platform {

class SoftwareCompositor final : public Compositor {
public:
    // Checks the operator first (kUnsupported), then the pointers (kInvalidRequest);
    // a request that passes both draws what lies inside the destination and
    // returns kSuccess.
    int drawTriangles(const TriangleBatch& batch) override;
    int drawRectangle(const PictureRectangle& rectangle) override;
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

// SoftwareCompositor's requests drawn only into the rows of `rows`, with the same
// checks and results, but without bracketing the destination (the caller does).
// A pixel's value depends only on the ordered list of triangles covering it, so
// drawing each band of a request once, in any order or at the same time from
// several threads, gives exactly the bytes of drawing it whole, as long as the
// source is not the destination.
int drawTrianglesInRows(const TriangleBatch& batch, const RowBands& rows);
int drawRectangleInRows(const PictureRectangle& rectangle, const RowBands& rows);

// A request judged without drawing it: the result it would return and an upper
// bound of the destination pixels it may write (sums of bounding boxes clipped
// to the destination). Counting stops once the bound reaches `enough`.
struct RequestSize {
    int result = composite::kSuccess;
    std::int64_t pixels = 0;
};
RequestSize measureTriangles(const TriangleBatch& batch, std::int64_t enough);
RequestSize measureRectangle(const PictureRectangle& rectangle);

}  // namespace platform
