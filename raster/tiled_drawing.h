#pragma once

// The tiled compositor's drawing: the reference's triangle set-up, coverage,
// sampling and blending, restricted to one rectangle of the destination (a
// tile). Every pixel is computed from the request and its own position exactly
// as the reference computes it, so drawing a request tile by tile, in any
// order of tiles, gives the reference's bytes.

#include <cstdint>
#include <memory>

#include "platform/bitmap.h"
#include "platform/compositor.h"
#include "raster/reference_geometry.h"
#include "raster/reference_sampling.h"

namespace raster::tiled {

using reference::SourceView;

// The reference's geometry: its triangle set-up is the tiled compositor's.
using reference::Edge;
using reference::PixelRectangle;
using reference::Plane;
using reference::setUpTriangle;
using reference::triangleCorners;
using reference::TriangleSetup;

// Composites pixels[k] with the sample at (xs[k], ys[k]) for k < count; the
// position and texel arrays hold kSpanSlack entries more. `table`, when not
// null, is the source's row table (rowTable): the texels are read from it.
using SamplesFunction = void (*)(const SourceView& source, const std::uint32_t* table,
                                 std::uint32_t opacity, const std::int32_t* xs,
                                 const std::int32_t* ys, std::uint32_t* texels,
                                 std::uint32_t* pixels, int count);

// A bilinear source of one row (the lighting ramp) samples the same texel
// wherever a position x falls on the row, whatever its y: the table holds
// reference::sampleBilinear(x, ·) at index x + kFilterHalf, for every x a
// sample can take (−kFilterHalf … width · kFilterOne − kFilterHalf). Sources
// at most kMostRowTableWidth wide have one; throws std::bad_alloc.
inline constexpr std::int32_t kMostRowTableWidth = 1024;
bool hasRowTable(const platform::Bitmap& source, bool bilinear);
std::unique_ptr<std::uint32_t[]> rowTable(const platform::Bitmap& source);

// The bounding box of a bitmap's texels whose alpha is not 0, in texels;
// empty when every texel is transparent.
struct VisibleBounds {
    std::int32_t left = 0, top = 0, right = -1, bottom = -1;  // inclusive
    bool empty() const { return left > right || top > bottom; }
};

// What a triangle batch draws with: its source, opacity, filter and operator
// (known, not destination).
struct TriangleRequest {
    SourceView source;
    std::uint32_t opacity;
    std::int32_t sampleOffset;  // subtracted from every sample position
    SamplesFunction composite;
    const std::uint32_t* table;  // the source's row table, or null
    // For an operator that keeps the destination where the sample's alpha is
    // 0, the source's visible bounds: triangles are binned only where their
    // samples may reach a texel inside, and the pixels at the ends of a run
    // whose samples touch none are left out. Empty: nothing is skipped.
    VisibleBounds visible;
    bool skipsTransparent() const { return !visible.empty(); }
};
// `visible`, when given, is the source's visible bounds (not empty) for such
// an operator; `table`, when given, its row table, which must stay as it is
// while the request is pending.
TriangleRequest triangleRequest(const platform::Bitmap& source, platform::composite::Operator op,
                                bool bilinear, std::uint32_t opacity,
                                const VisibleBounds* visible = nullptr,
                                const std::uint32_t* table = nullptr);

// The triangles of a tile, drawn a request at a time. A request's triangles
// are first covered: each covered pixel's sample position is computed from its
// own triangle's planes and kept with the tile; then every row's runs of
// covered pixels are sampled and blended at once, across the triangles'
// shared edges. A pixel covered a second time within a request first draws
// what was covered before it, so each pixel still sees the operations of the
// frame in the reference's order.
//
// The engine draws a lit surface as several requests over the same triangles
// (the texture, then the lighting passes): the same edges and the same w
// plane, other texture coordinates. When a triangle is the same as one of the
// request before (in the tile), its spans are taken from that one and the
// reciprocals 1 / w its pixels computed are used again, which gives exactly
// the positions the reference computes.
//
//     TileSamples samples(64, 64);
//     samples.begin(destination, tile);
//     samples.add(setup, request);      // for each triangle of the tile, in order
//     samples.flush();                  // before anything else draws into the tile
class TileSamples {
public:
    // Room for tiles up to this size; throws std::bad_alloc.
    TileSamples(int tileWidth, int tileHeight);

    // Starts a tile (not larger than the size given above).
    void begin(platform::Bitmap& destination, const PixelRectangle& tile);
    // Covers the triangle's pixels inside the tile; draws what is pending first
    // when it belongs to another request or the triangle covers a pixel again.
    // The request must stay where it is until flush().
    void add(const TriangleSetup& setup, const TriangleRequest& request);
    // Draws the pending pixels.
    void flush();

private:
    // A row's covered pixels first … last (relative to the tile).
    struct Span {
        std::int32_t row, first, last;
    };
    struct CoveredTriangle {
        const TriangleSetup* setup;
        std::uint32_t firstSpan, spanCount;
    };
    // The spans of one request's triangles in the tile, in order; usable when
    // every pixel of them was covered once and each kept its reciprocal.
    struct Coverage {
        std::unique_ptr<CoveredTriangle[]> triangles;
        std::unique_ptr<Span[]> spans;
        std::uint32_t triangleCount = 0, spanCount = 0;
        bool usable = false;
        void clear(bool nowUsable) {
            triangleCount = spanCount = 0;
            usable = nowUsable;
        }
    };

    bool covered(int row, int first, int last) const;
    void cover(int row, int first, int last);
    void startRequest();
    // Covers the triangle as `same` of the request before covered it.
    void coverAgain(const TriangleSetup& setup, const TriangleRequest& request,
                    const CoveredTriangle& same);
    std::size_t pixelAt(int row, int column) const {
        return std::size_t(row) * std::size_t(width_) + std::size_t(column);
    }

    int width_, height_, words_;  // words_: mask words per row
    std::unique_ptr<std::int32_t[]> xs_, ys_;
    std::unique_ptr<double[]> reciprocals_;  // 1 / w per pixel, as its last triangle gave it
    std::unique_ptr<std::uint32_t[]> texels_;
    std::unique_ptr<std::uint64_t[]> masks_;  // covered pixels, a bit each, row by row
    platform::Bitmap* destination_ = nullptr;
    PixelRectangle tile_{};
    const TriangleRequest* request_ = nullptr;
    int firstRow_, lastRow_;  // rows with covered pixels (relative to the tile)
    std::uint32_t mostTriangles_, mostSpans_;
    Coverage current_, previous_;  // the request being covered, and the one before
    std::uint32_t nextSame_ = 0;   // where in previous_ the next triangle may be found
};

// A picture rectangle is set up as the reference sets it up.
using reference::PictureSetup;
using reference::setUpPicture;

using RectangleFunction = void (*)(const PictureSetup&, platform::Bitmap&,
                                   const PixelRectangle& tile);
RectangleFunction rectangleFunction(platform::composite::Operator op, bool bilinear);

// Operators that leave a destination pixel exactly as it is where the source
// alpha αs is 0 (source over, destination over, destination out, source atop,
// xor, plus; and destination, which never changes anything): for them only
// the pixels whose sample may touch a texel of non-zero alpha matter.
bool keepsDestinationWhereTransparent(platform::composite::Operator op);

// True when αs = round(a · o / 65536) is 0 for every texel alpha a.
bool opacityHidesEverything(std::uint32_t opacity);

VisibleBounds visibleBounds(const platform::Bitmap& bitmap);

// False only when no pixel of `area` (inside the triangle's bounds) can take
// a sample touching a texel inside `visible` of a width × height source; true
// whenever that cannot be shown.
bool mayTouchVisibleTexels(const TriangleSetup& setup, const PixelRectangle& area,
                           const VisibleBounds& visible, double width, double height);

}  // namespace raster::tiled
