#pragma once

// A frame of the tiled compositor: its requests as recorded (with copies of
// the arrays they use), their triangles' set-ups, the bins of its tiles, and
// how a tile, or the whole frame in order, is drawn from them. The compositor
// (tiled_compositor.cpp) decides when a frame is drawn and on which threads;
// the frame holds what they share.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "platform/bitmap.h"
#include "platform/compositor.h"
#include "raster/tiled_drawing.h"

namespace raster::tiled {

using platform::Bitmap;

struct Frame {
    struct Triangle {
        TriangleSetup setup;
        std::uint32_t request;  // into requests
    };
    struct Rectangle {
        PictureSetup job;
        RectangleFunction draw;
    };
    struct Fill {
        PixelRectangle area;
        std::uint32_t argb;
    };
    // A triangle batch as recorded: the request as asked (its arrays are the
    // copies in vertices and indices) and what its set-up needs.
    struct Batch {
        platform::TriangleBatch asked;  // its arrays are the caller's: see view()
        std::size_t firstVertex, firstIndex;
        std::uint32_t vertexCount;    // copied, from firstVertex
        std::uint32_t firstTriangle;  // into triangles and triangleTiles
        std::uint32_t triangleCount;  // ≥ 1; with no indices, whole triangles only
        bool indexed;
    };
    // The tiles of columns [firstColumn, lastColumn] and rows [firstRow, lastRow].
    struct TileSpan {
        std::int32_t firstColumn, lastColumn, firstRow, lastRow;
    };
    static constexpr TileSpan kNoTiles{0, -1, std::numeric_limits<std::int32_t>::max(),
                                       std::numeric_limits<std::int32_t>::min()};

    // A bin entry: an index into triangles, rectangles or fills above the
    // kind, which takes the low kKindShift bits (kKindMask). The frame's order
    // of requests holds batches, rectangles and fills.
    enum Kind : std::uint32_t { kTriangle = 0, kRectangle = 1, kFill = 2, kBatch = 3 };
    static constexpr unsigned kKindShift = 2;
    static constexpr std::uint32_t kKindMask = (std::uint32_t{1} << kKindShift) - 1;
    static constexpr std::size_t kMostItems = std::size_t{1} << 29;
    // In 64 bits, where size_t has 32 (wasm32).
    static_assert(std::uint64_t{kMostItems} << kKindShift <= std::uint64_t{1} << 32,
                  "an index fits beside its kind");
    static std::uint32_t entryOf(std::size_t index, Kind kind) {
        return std::uint32_t(index << kKindShift) | kind;
    }
    static std::size_t indexOf(std::uint32_t entry) { return entry >> kKindShift; }
    static bool isKind(std::uint32_t entry, Kind kind) { return (entry & kKindMask) == kind; }

    Bitmap* destination = nullptr;
    int tileWidth = 1, tileHeight = 1;
    int columns = 0, rows = 0;
    std::vector<std::uint32_t> order;       // the requests, as bin entries (batches: kBatch)
    std::vector<TriangleRequest> requests;  // one per batch
    std::vector<Batch> batches;
    std::vector<platform::CompositeVertex> vertices;
    std::vector<std::uint16_t> indices;
    std::vector<Rectangle> rectangles;
    std::vector<Fill> fills;
    std::vector<std::vector<std::uint32_t>> bins;  // per tile, row by row

    // With a pool, the tiles are claimed the most costly first, as the frame
    // before found them (frames follow one another closely), so that no
    // thread is left with a slow tile when the others are done.
    std::vector<std::uint32_t> tileOrder;
    std::vector<std::int64_t> tileNanoseconds;  // as each tile took, this frame

    // Keeps the order when the tiles are as many as before; noexcept: without
    // memory the tiles go in their own order and are not timed.
    void prepareTileOrder(std::uint32_t tiles) noexcept;
    bool ordersTiles() const { return !tileOrder.empty(); }
    void orderTilesByCost();

    // Set up when the frame is drawn, one of each per triangle of the batches:
    // the set-up, and the tiles its bounds touch (kNoTiles when it is skipped).
    std::uint32_t triangleCount = 0;
    std::size_t triangleRoom = 0;
    std::unique_ptr<Triangle[]> triangles;
    std::unique_ptr<TileSpan[]> triangleTiles;

    // How drawFrame() cuts the work into units: chunks of triangles to set up,
    // bands of tile rows to bin, then the tiles.
    static constexpr std::uint32_t kChunkTriangles = 32;
    std::uint32_t chunks = 0, bands = 0, rowsPerBand = 1, tileCount = 0;

    bool empty() const { return order.empty(); }
    // The frame holds as much as it should before it is drawn.
    std::size_t mostPending = 0;
    bool holdsEnough() const {
        return std::size_t(triangleCount) + order.size() >= mostPending ||
               vertices.size() >= 3 * mostPending;
    }

    void begin(Bitmap& target);

    // Room for `count` triangles in all; throws bad_alloc and then keeps the
    // room it had. Nothing in it is kept from one frame to the next.
    void makeRoomForTriangles(std::size_t count);

    // The batch as asked, drawing from the copies of its arrays.
    platform::TriangleBatch view(const Batch& batch) const;

    PixelRectangle tile(std::uint32_t index) const;

    void drawTile(std::uint32_t index, TileSamples& samples) const;

    void drawFill(const Fill& fill, const PixelRectangle& area) const;

    // The frame's requests in order over the whole destination, by the
    // reference for triangles: when the bins could not be filled.
    void drawInOrder() const;

    TileSpan tilesOf(const PixelRectangle& bounds) const {
        return {std::int32_t(bounds.left / tileWidth), std::int32_t(bounds.right / tileWidth),
                std::int32_t(bounds.top / tileHeight), std::int32_t(bounds.bottom / tileHeight)};
    }

    // False only when the request skips transparent texels and no pixel of
    // `area` can sample a visible one.
    static bool mayTouchVisible(const TriangleRequest& request, const TriangleSetup& setup,
                                const PixelRectangle& area) {
        return !request.skipsTransparent() ||
               mayTouchVisibleTexels(setup, area, request.visible, double(request.source.width),
                                     double(request.source.height));
    }

    // Sets up triangles [first, end) of the frame.
    void setUpTriangles(std::uint32_t first, std::uint32_t end);

    // Fills the bins of tile rows [firstRow, lastRow] with the frame's
    // requests in order: each bin gets its entries in the requests' order
    // whichever thread fills it. False, with the bins incomplete, once the
    // frame's bins would hold more than mostBinEntries (binEntries counts
    // them over every band, a batch of entries at a time). May throw bad_alloc.
    bool binRows(std::int32_t firstRow, std::int32_t lastRow);
    std::size_t mostBinEntries = 0;
    std::atomic<std::size_t> binEntries{0};

    // How much a frame holds: a request that ran out of memory is taken back
    // to what it held before.
    struct Sizes {
        std::size_t order, requests, vertices, indices, rectangles, fills;
        std::uint32_t triangles;
    };
    Sizes sizes() const {
        return {order.size(),      requests.size(), vertices.size(), indices.size(),
                rectangles.size(), fills.size(),    triangleCount};
    }
    void dropSince(const Sizes& before);
    // Every request goes, unseen (a fill of the whole destination follows);
    // the destination stays.
    void dropRequests() { dropSince(Sizes{}); }

    void clear();
};

}  // namespace raster::tiled
