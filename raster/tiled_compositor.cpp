#include "raster/tiled_compositor.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <system_error>

#include "raster/parallel_compositor.h"
#include "raster/reference_blending.h"
#include "raster/reference_compositor.h"
#include "raster/tiled_drawing.h"

// How a frame is drawn
//
// Recording. A request is checked as the reference checks it and answered at
// once. A triangle batch is kept as asked, with copies of the vertices and
// indices its triangles may use (the caller's arrays need not outlive the
// call); a picture rectangle is set up, a fill kept as its area. The frame's
// order lists them as they came. Nothing is set up or binned yet: that is
// work for the whole pool.
//
// Dependencies. A frame has one destination; a request for another one first
// draws the frame. No request of a frame reads that destination: one whose
// source is its own destination draws the frame, then is drawn at once by the
// reference itself (reading rows that other tiles would be writing has only
// the reference's order as its answer). Every source and the destination know
// us (attachPendingCompositing), so a lock of any of them, or its destruction,
// draws the frame first. So a source keeps its texels from the moment a
// request is recorded until it is drawn, and any tile order gives the
// reference's bytes.
//
// Drawing. The frame's work is cut into units, in three phases: chunks of
// triangles to set up (each triangle's set-up and the tiles its bounds touch,
// written to its own slot), bands of tile rows to bin, and tiles to draw. The
// caller publishes the unit count in claims_ and wakes the pool; every
// thread, the caller's included, claims the next unit with one atomic
// increment, so a thread held up elsewhere delays only the units it has
// claimed. A unit of a later phase first waits until every unit of the phase
// before is done (setUpDone_, bandsDone_): a thread waits only for work that
// others have claimed and are doing. Binning a band scans the frame's order
// and its triangles in order and fills the bins of the band's tiles, so every
// bin holds the frame's work for its tile in the reference's order, whichever
// thread filled it. The caller sleeps on tilesDone_ until the last tile is
// drawn; idle workers sleep on generation_ (all of these are futex waits, no
// polling). With one thread the caller runs every unit itself, in order.
// Nothing carries from one tile to another: each pixel is computed from its
// request and its position. Within a tile a request's triangles are covered
// first, each pixel's sample position from its own triangle, and then each
// row's covered pixels are sampled and blended in one run across the
// triangles' shared edges (TileSamples in tiled_drawing.h; the loops over a
// run are SIMD, in tiled_spans.cpp). Every thread has its own TileSamples,
// made with the pool.
//
// Skipping. For operators that leave a pixel as it is where the sample's alpha
// is 0, a triangle is binned only to the tiles where its samples may touch a
// texel of non-zero alpha (the source's visible bounds, kept per bitmap until
// it changes), which spares the shadow pass every tile the shadow misses. A
// request whose opacity makes every source alpha 0 is not recorded at all.
//
// Memory. The frame's arrays, copies, set-up slots and bins keep their
// storage from frame to frame: once a frame like it has been drawn, a frame
// allocates nothing. A request that finds no memory while it is recorded is
// taken back out of the frame and drawn at once by the reference, so no call
// throws. The bins grow while the frame is drawn; when one finds no memory,
// no tile is drawn and the caller draws the frame request by request as the
// reference does (drawInOrder).

namespace raster {

using platform::Bitmap;
using platform::composite::Operator;
using platform::composite::Result;
using namespace tiled;

struct TiledCompositor::Frame {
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

    // A bin entry: an index into triangles, rectangles or fills, shifted left
    // by two, the kind in the low bits. The frame's order of requests holds
    // batches, rectangles and fills.
    enum Kind : std::uint32_t { kTriangle = 0, kRectangle = 1, kFill = 2, kBatch = 3 };
    static constexpr std::uint32_t kKindBits = 3;
    static constexpr std::size_t kMostItems = std::size_t{1} << 29;
    static std::uint32_t entryOf(std::size_t index, Kind kind) {
        return std::uint32_t(index << 2) | kind;
    }
    static bool isKind(std::uint32_t entry, Kind kind) { return (entry & kKindBits) == kind; }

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
    void prepareTileOrder(std::uint32_t tiles) noexcept {
        if (tileOrder.size() == tiles && tileNanoseconds.size() == tiles) return;
        try {
            tileOrder.resize(tiles);
            tileNanoseconds.assign(tiles, 0);
            for (std::uint32_t tile = 0; tile < tiles; ++tile) tileOrder[tile] = tile;
        } catch (const std::bad_alloc&) {
            tileOrder.clear();
            tileNanoseconds.clear();
        }
    }
    bool ordersTiles() const { return !tileOrder.empty(); }
    void orderTilesByCost() {
        std::sort(tileOrder.begin(), tileOrder.end(), [&](std::uint32_t a, std::uint32_t b) {
            return tileNanoseconds[a] > tileNanoseconds[b] ||
                   (tileNanoseconds[a] == tileNanoseconds[b] && a < b);
        });
    }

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

    // What is kept per bitmap: the visible bounds at a change count.
    struct Known {
        const Bitmap* bitmap;
        std::uint64_t changes;
        VisibleBounds bounds;
    };
    std::vector<Known> known;
    std::vector<Bitmap*> attached;  // bitmaps we attached ourselves to
    std::vector<Bitmap*> released;  // settled since our last call: perhaps taken by another

    bool empty() const { return order.empty(); }

    void begin(Bitmap& target) {
        const int newColumns = (target.width() + tileWidth - 1) / tileWidth;
        const int newRows = (target.height() + tileHeight - 1) / tileHeight;
        const std::size_t tiles = std::size_t(newColumns) * std::size_t(newRows);
        if (bins.size() < tiles) bins.resize(tiles);  // before anything changes: it may throw
        destination = &target;
        columns = newColumns;
        rows = newRows;
    }

    // Room for `count` triangles in all; throws bad_alloc and then keeps the
    // room it had. Nothing in it is kept from one frame to the next.
    void makeRoomForTriangles(std::size_t count) {
        if (count <= triangleRoom) return;
        const std::size_t room = std::max(count, 2 * triangleRoom);
#if defined(__cpp_lib_smart_ptr_for_overwrite)
        auto newTriangles = std::make_unique_for_overwrite<Triangle[]>(room);
        auto newTiles = std::make_unique_for_overwrite<TileSpan[]>(room);
#else  // emscripten's libc++: the same default-initialised arrays
        auto newTriangles = std::unique_ptr<Triangle[]>(new Triangle[room]);
        auto newTiles = std::unique_ptr<TileSpan[]>(new TileSpan[room]);
#endif
        triangles = std::move(newTriangles);
        triangleTiles = std::move(newTiles);
        triangleRoom = room;
    }

    // The batch as asked, drawing from the copies of its arrays.
    platform::TriangleBatch view(const Batch& batch) const {
        platform::TriangleBatch view = batch.asked;
        view.vertices = vertices.data() + batch.firstVertex;
        view.vertexCount = batch.vertexCount;
        view.indices = batch.indexed ? indices.data() + batch.firstIndex : nullptr;
        view.triangleCount = batch.triangleCount;
        return view;
    }

    PixelRectangle tile(std::uint32_t index) const {
        const std::int64_t column = index % std::uint32_t(columns),
                           row = index / std::uint32_t(columns);
        return {column * tileWidth, row * tileHeight,
                std::min<std::int64_t>((column + 1) * tileWidth, destination->width()) - 1,
                std::min<std::int64_t>((row + 1) * tileHeight, destination->height()) - 1};
    }

    void drawTile(std::uint32_t index, TileSamples& samples) const {
        const PixelRectangle area = tile(index);
        samples.begin(*destination, area);
        for (const std::uint32_t entry : bins[index]) {
            if (isKind(entry, kTriangle)) {
                const Triangle& triangle = triangles[entry >> 2];
                samples.add(triangle.setup, requests[triangle.request]);
                continue;
            }
            samples.flush();
            if (isKind(entry, kRectangle)) {
                const Rectangle& rectangle = rectangles[entry >> 2];
                rectangle.draw(rectangle.job, *destination, area);
            } else {
                drawFill(fills[entry >> 2], area);
            }
        }
        samples.flush();
    }

    void drawFill(const Fill& fill, const PixelRectangle& area) const {
        const std::int64_t left = std::max(fill.area.left, area.left);
        const std::int64_t right = std::min(fill.area.right, area.right);
        for (std::int64_t y = std::max(fill.area.top, area.top);
             y <= std::min(fill.area.bottom, area.bottom); ++y) {
            std::uint32_t* row = destination->row(int(y));
            std::fill(row + left, row + right + 1, fill.argb);
        }
    }

    // The frame's requests in order over the whole destination, by the
    // reference for triangles: when the bins could not be filled.
    void drawInOrder() const {
        const PixelRectangle all{0, 0, destination->width() - 1, destination->height() - 1};
        for (const std::uint32_t entry : order) {
            if (isKind(entry, kBatch)) {
                drawTrianglesInRows(view(batches[entry >> 2]), RowBands{});
            } else if (isKind(entry, kRectangle)) {
                const Rectangle& rectangle = rectangles[entry >> 2];
                rectangle.draw(rectangle.job, *destination, all);
            } else {
                drawFill(fills[entry >> 2], all);
            }
        }
    }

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
    void setUpTriangles(std::uint32_t first, std::uint32_t end) {
        auto batch = std::upper_bound(batches.begin(), batches.end(), first,
                                      [](std::uint32_t triangle, const Batch& batch) {
                                          return triangle < batch.firstTriangle;
                                      }) -
                     1;
        platform::TriangleBatch corners = view(*batch);
        for (std::uint32_t triangle = first; triangle < end; ++triangle) {
            while (triangle - batch->firstTriangle >= batch->triangleCount)
                corners = view(*++batch);
            triangleTiles[triangle] = kNoTiles;
            std::uint32_t index[3];
            bool endOfBatch = false;  // never: a batch without indices has whole triangles only
            if (!triangleCorners(corners, triangle - batch->firstTriangle, index, endOfBatch))
                continue;
            TriangleSetup& setup = triangles[triangle].setup;
            if (!setUpTriangle(corners.vertices[index[0]], corners.vertices[index[1]],
                               corners.vertices[index[2]], destination->width(),
                               destination->height(), setup))
                continue;
            const auto request = std::uint32_t(batch - batches.begin());
            if (!mayTouchVisible(requests[request], setup, setup.bounds)) continue;
            triangles[triangle].request = request;
            triangleTiles[triangle] = tilesOf(setup.bounds);
        }
    }

    // Fills the bins of tile rows [firstRow, lastRow] with the frame's
    // requests in order: each bin gets its entries in the requests' order
    // whichever thread fills it. May throw bad_alloc.
    void binRows(std::int32_t firstRow, std::int32_t lastRow) {
        auto binSpan = [&](std::uint32_t entry, const TileSpan& span, auto wanted) {
            for (std::int32_t row = std::max(span.firstRow, firstRow);
                 row <= std::min(span.lastRow, lastRow); ++row)
                for (std::int32_t column = span.firstColumn; column <= span.lastColumn; ++column)
                    if (wanted(row, column))
                        bins[std::size_t(row) * std::size_t(columns) + std::size_t(column)]
                            .push_back(entry);
        };
        auto always = [](std::int32_t, std::int32_t) { return true; };
        for (const std::uint32_t entry : order) {
            if (isKind(entry, kRectangle)) {
                binSpan(entry, tilesOf(rectangles[entry >> 2].job.bounds), always);
                continue;
            }
            if (isKind(entry, kFill)) {
                binSpan(entry, tilesOf(fills[entry >> 2].area), always);
                continue;
            }
            const Batch& batch = batches[entry >> 2];
            const TriangleRequest& request = requests[entry >> 2];
            const std::uint32_t end = batch.firstTriangle + batch.triangleCount;
            for (std::uint32_t triangle = batch.firstTriangle; triangle < end; ++triangle) {
                const TileSpan& span = triangleTiles[triangle];
                if (span.lastRow < firstRow || span.firstRow > lastRow) continue;
                const std::uint32_t triangleEntry = entryOf(triangle, kTriangle);
                if (!request.skipsTransparent()) {
                    binSpan(triangleEntry, span, always);
                    continue;
                }
                // Only the tiles where its samples may reach a visible texel.
                const TriangleSetup& setup = triangles[triangle].setup;
                binSpan(triangleEntry, span, [&](std::int32_t row, std::int32_t column) {
                    const PixelRectangle& bounds = setup.bounds;
                    const PixelRectangle area{
                        std::max<std::int64_t>(bounds.left, std::int64_t(column) * tileWidth),
                        std::max<std::int64_t>(bounds.top, std::int64_t(row) * tileHeight),
                        std::min<std::int64_t>(bounds.right,
                                               (std::int64_t(column) + 1) * tileWidth - 1),
                        std::min<std::int64_t>(bounds.bottom,
                                               (std::int64_t(row) + 1) * tileHeight - 1)};
                    return mayTouchVisible(request, setup, area);
                });
            }
        }
    }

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
    void dropSince(const Sizes& before) {
        order.resize(before.order);
        requests.resize(before.requests);
        batches.resize(before.requests);
        vertices.resize(before.vertices);
        indices.resize(before.indices);
        rectangles.resize(before.rectangles);
        fills.resize(before.fills);
        triangleCount = before.triangles;
    }

    void clear() {
        for (std::size_t index = 0; index < std::size_t(columns) * std::size_t(rows); ++index)
            bins[index].clear();
        order.clear();
        requests.clear();
        batches.clear();
        vertices.clear();
        indices.clear();
        rectangles.clear();
        fills.clear();
        triangleCount = 0;
        destination = nullptr;
        columns = rows = 0;
    }

    const VisibleBounds& boundsOf(const Bitmap& bitmap) {
        for (Known& entry : known)
            if (entry.bitmap == &bitmap) {
                if (entry.changes != bitmap.changeCount()) {
                    entry.bounds = visibleBounds(bitmap);
                    entry.changes = bitmap.changeCount();
                }
                return entry.bounds;
            }
        known.push_back({&bitmap, bitmap.changeCount(), visibleBounds(bitmap)});
        return known.back().bounds;
    }

    void dropKnown(const Bitmap& bitmap) {
        std::erase_if(known, [&](const Known& entry) { return entry.bitmap == &bitmap; });
    }
};

TiledCompositor::TiledCompositor(unsigned threads, TiledTuning tuning)
    : tuning_(tuning), frame_(std::make_unique<Frame>()) {
    frame_->tileWidth = std::max(tuning_.tileWidth, 1);
    frame_->tileHeight = std::max(tuning_.tileHeight, 1);
    const unsigned wanted = std::clamp(threads, 1u, kMaxThreads);
    samples_.reserve(wanted);
    workers_.reserve(wanted - 1);
    samples_.push_back(std::make_unique<TileSamples>(frame_->tileWidth, frame_->tileHeight));
    try {
        while (workers_.size() + 1 < wanted) {
            samples_.push_back(
                std::make_unique<TileSamples>(frame_->tileWidth, frame_->tileHeight));
            TileSamples& samples = *samples_.back();
            workers_.emplace_back([this, &samples] { work(samples); });
        }
    } catch (const std::system_error&) {
        // Fewer threads then.
    } catch (const std::bad_alloc&) {
        // Or for want of memory.
    }
}

TiledCompositor::~TiledCompositor() {
    {
        std::lock_guard lock(mutex_);
        pruneReleased();
        drawFrame();
        for (Bitmap* bitmap : frame_->attached)
            if (bitmap->pendingCompositing() == this) bitmap->attachPendingCompositing(nullptr);
    }
    stopping_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

template <typename Full, typename Record, typename DrawByReference>
Result TiledCompositor::recordRequest(Bitmap& destination, Bitmap& source, Full full, bool atOnce,
                                      Record record, DrawByReference drawByReference) {
    std::lock_guard lock(mutex_);
    pruneReleased();
    Frame& frame = *frame_;
    if (frame.destination && (frame.destination != &destination || full(frame))) drawFrame();
    auto drawNow = [&] {
        drawFrame();
        platform::CompositingBracket bracket(destination);
        drawByReference();
        frame.dropKnown(destination);
        return Result::kSuccess;
    };
    const Frame::Sizes before = frame.sizes();
    try {
        adopt(destination);
        adopt(source);
        if (&source == &destination || atOnce) return drawNow();
        if (!frame.destination) frame.begin(destination);
        record();
    } catch (const std::bad_alloc&) {
        frame.dropSince(before);
        return drawNow();
    }
    return Result::kSuccess;
}

Result TiledCompositor::drawTriangles(const platform::TriangleBatch& batch) {
    if (const Result result = checkTriangles(batch); result != Result::kSuccess) return result;
    if (batch.triangleCount == 0 || batch.op == Operator::kDestination) return Result::kSuccess;
    const std::uint32_t opacity = reference::clampedOpacity(batch.sourceOpacity);
    const bool keepsWhereTransparent = keepsDestinationWhereTransparent(batch.op);
    if (keepsWhereTransparent && opacityHidesEverything(opacity)) return Result::kSuccess;

    return recordRequest(
        *batch.destination, const_cast<Bitmap&>(*batch.source),
        [&](const Frame& frame) {
            return std::size_t(frame.triangleCount) + batch.triangleCount > Frame::kMostItems;
        },
        batch.triangleCount > Frame::kMostItems,
        [&] { recordTriangles(batch, opacity, keepsWhereTransparent); },
        [&] { drawTrianglesInRows(batch, RowBands{}); });
}

void TiledCompositor::recordTriangles(const platform::TriangleBatch& batch, std::uint32_t opacity,
                                      bool keepsWhereTransparent) {
    Frame& frame = *frame_;
    const Bitmap& source = *batch.source;

    const VisibleBounds visible =
        keepsWhereTransparent ? frame.boundsOf(source) : VisibleBounds{0, 0, 0, 0};
    if (keepsWhereTransparent && visible.empty()) return;
    // Every sample lies in the source: bounds covering all of it skip nothing.
    if (visible.left == 0 && visible.top == 0 && visible.right == source.width() - 1 &&
        visible.bottom == source.height() - 1)
        keepsWhereTransparent = false;

    // The vertices the triangles may use: with indices, up to the largest
    // index inside the array (an index beyond it skips its triangle, as it
    // does beyond the copy); without, the whole triangles.
    std::uint32_t triangles = batch.triangleCount, vertices = 0;
    if (batch.indices) {
        const std::uint16_t* end = batch.indices + 3 * std::size_t(triangles);
        for (const std::uint16_t* index = batch.indices; index != end; ++index)
            if (*index < batch.vertexCount) vertices = std::max(vertices, *index + 1u);
    } else {
        triangles = std::min(triangles, batch.vertexCount / 3);
        vertices = 3 * triangles;
    }
    if (triangles == 0) return;

    Frame::Batch recorded;
    recorded.asked = batch;
    recorded.firstVertex = frame.vertices.size();
    recorded.firstIndex = frame.indices.size();
    recorded.vertexCount = vertices;
    recorded.firstTriangle = frame.triangleCount;
    recorded.triangleCount = triangles;
    recorded.indexed = batch.indices != nullptr;

    frame.makeRoomForTriangles(std::size_t(frame.triangleCount) + triangles);
    frame.vertices.insert(frame.vertices.end(), batch.vertices, batch.vertices + vertices);
    if (batch.indices)
        frame.indices.insert(frame.indices.end(), batch.indices,
                             batch.indices + 3 * std::size_t(triangles));
    frame.order.push_back(Frame::entryOf(frame.batches.size(), Frame::kBatch));
    frame.requests.push_back(triangleRequest(
        source, batch.op, hasFlag(batch.flags, platform::composite::Flags::kBilinear), opacity,
        keepsWhereTransparent ? &visible : nullptr));
    frame.batches.push_back(recorded);
    frame.triangleCount += triangles;
}

Result TiledCompositor::drawRectangle(const platform::PictureRectangle& rectangle) {
    if (const Result result = checkRectangle(rectangle); result != Result::kSuccess) return result;
    PictureSetup job;
    if (!setUpPicture(rectangle, job)) return Result::kSuccess;
    if (keepsDestinationWhereTransparent(rectangle.op) && opacityHidesEverything(job.opacity))
        return Result::kSuccess;

    return recordRequest(
        *rectangle.destination, const_cast<Bitmap&>(*rectangle.source),
        [](const Frame& frame) { return frame.rectangles.size() + 1 > Frame::kMostItems; }, false,
        [&] {
            Frame& frame = *frame_;
            frame.order.push_back(Frame::entryOf(frame.rectangles.size(), Frame::kRectangle));
            frame.rectangles.push_back(
                {job,
                 rectangleFunction(rectangle.op, hasFlag(rectangle.flags,
                                                         platform::composite::Flags::kBilinear))});
        },
        [&] { drawRectangleInRows(rectangle, RowBands{}); });
}

// A fill of the frame's destination (or of a bitmap of ours when no frame is
// pending) is recorded like a request, so that a cleared screen is written
// once, tile by tile, in cache with the passes that follow.
bool TiledCompositor::fill(Bitmap& bitmap, int x0, int y0, int x1, int y1, std::uint32_t argb) {
    std::lock_guard lock(mutex_);
    pruneReleased();
    if (bitmap.pendingCompositing() != this) return false;
    Frame& frame = *frame_;
    if (frame.destination &&
        (frame.destination != &bitmap || frame.fills.size() + 1 > Frame::kMostItems))
        drawFrame();
    const Frame::Sizes before = frame.sizes();
    try {
        if (!frame.destination) frame.begin(bitmap);
        frame.order.push_back(Frame::entryOf(frame.fills.size(), Frame::kFill));
        frame.fills.push_back({PixelRectangle{x0, y0, x1, y1}, argb});
    } catch (const std::bad_alloc&) {
        frame.dropSince(before);
        drawFrame();
        return false;
    }
    return true;
}

void TiledCompositor::finish() {
    std::lock_guard lock(mutex_);
    pruneReleased();
    drawFrame();
}

void TiledCompositor::settle(Bitmap& bitmap) {
    std::lock_guard lock(mutex_);
    const auto start = std::chrono::steady_clock::now();
    drawFrame();
    settleTime_ += std::chrono::steady_clock::now() - start;
    // A lock, a destruction (forget follows) or another compositor taking the
    // bitmap over: the next call finds out which.
    auto& released = frame_->released;
    if (std::find(released.begin(), released.end(), &bitmap) == released.end()) {
        try {
            released.push_back(&bitmap);
        } catch (const std::bad_alloc&) {
            // Then it stays ours until it is destroyed or we are.
        }
    }
}

std::chrono::nanoseconds TiledCompositor::takeSettleTime() {
    std::lock_guard lock(mutex_);
    const auto spent = settleTime_;
    settleTime_ = {};
    return spent;
}

void TiledCompositor::forget(Bitmap& bitmap) {
    std::lock_guard lock(mutex_);
    std::erase(frame_->attached, &bitmap);
    std::erase(frame_->released, &bitmap);
    frame_->dropKnown(bitmap);
}

void TiledCompositor::adopt(Bitmap& bitmap) {
    if (bitmap.pendingCompositing() == this) return;
    auto& attached = frame_->attached;
    // Listed first: a bitmap must never name us without our knowing it.
    if (std::find(attached.begin(), attached.end(), &bitmap) == attached.end())
        attached.push_back(&bitmap);
    // New to us, or drawn by another compositor since: what we knew of it is stale.
    frame_->dropKnown(bitmap);
    bitmap.attachPendingCompositing(this);
}

// A bitmap settled since our last call that no longer names us was taken over
// by another compositor, which now hears of its destruction instead of us: we
// must neither keep it nor detach it later. (A takeover also calls forget(),
// which drops it at once; this catches a detach without one.)
void TiledCompositor::pruneReleased() {
    Frame& frame = *frame_;
    for (Bitmap* bitmap : frame.released)
        if (bitmap->pendingCompositing() != this) {
            std::erase(frame.attached, bitmap);
            frame.dropKnown(*bitmap);
        }
    frame.released.clear();
}

void TiledCompositor::drawFrame() {
    Frame& frame = *frame_;
    if (!frame.destination) return;
    if (!frame.empty()) {
        platform::CompositingBracket bracket(*frame.destination);
        frame.chunks = (frame.triangleCount + Frame::kChunkTriangles - 1) / Frame::kChunkTriangles;
        // A band's binning reads every triangle's tiles once: one band with no
        // pool, else a few per thread.
        const auto rows = std::uint32_t(frame.rows);
        const std::uint32_t wantedBands =
            workers_.empty() ? 1 : std::min(rows, kBandsPerThread * threadCount());
        frame.rowsPerBand = (rows + wantedBands - 1) / wantedBands;
        frame.bands = (rows + frame.rowsPerBand - 1) / frame.rowsPerBand;
        frame.tileCount = std::uint32_t(frame.columns) * rows;
        setUpDone_.store(0, std::memory_order_relaxed);
        bandsDone_.store(0, std::memory_order_relaxed);
        tilesDone_.store(0, std::memory_order_relaxed);
        binningFailed_.store(false, std::memory_order_relaxed);
        if (!workers_.empty()) frame.prepareTileOrder(frame.tileCount);
        const std::uint64_t units = std::uint64_t(frame.chunks) + frame.bands + frame.tileCount;
        claims_.store(units << 32, std::memory_order_release);
        if (!workers_.empty()) {
            generation_.fetch_add(1, std::memory_order_release);
            generation_.notify_all();
        }
        runClaimedUnits(*samples_[0]);
        waitUntil(tilesDone_, frame.tileCount);  // after every band, after every set-up
        // The bins are incomplete, and no tile was drawn.
        if (binningFailed_.load(std::memory_order_relaxed)) frame.drawInOrder();
        if (!workers_.empty() && frame.ordersTiles()) frame.orderTilesByCost();
    }
    frame.dropKnown(*frame.destination);
    frame.clear();
}

void TiledCompositor::runClaimedUnits(TileSamples& samples) {
    for (;;) {
        const std::uint64_t claim = claims_.fetch_add(1, std::memory_order_acquire);
        const auto units = std::uint32_t(claim >> 32), unit = std::uint32_t(claim);
        if (unit >= units) return;
        // A claim below the count is of the frame being drawn: the frame stays
        // as it is until every unit is done.
        Frame& frame = *frame_;
        if (unit < frame.chunks) {
            const std::uint32_t first = unit * Frame::kChunkTriangles;
            frame.setUpTriangles(first,
                                 std::min(first + Frame::kChunkTriangles, frame.triangleCount));
            countDone(setUpDone_, frame.chunks);
        } else if (const std::uint32_t band = unit - frame.chunks; band < frame.bands) {
            waitUntil(setUpDone_, frame.chunks);
            const auto firstRow = std::int32_t(band * frame.rowsPerBand);
            const auto lastRow =
                std::min(firstRow + std::int32_t(frame.rowsPerBand), frame.rows) - 1;
            try {
                frame.binRows(firstRow, lastRow);
            } catch (const std::bad_alloc&) {
                binningFailed_.store(true, std::memory_order_relaxed);
            }
            countDone(bandsDone_, frame.bands);
        } else {
            waitUntil(bandsDone_, frame.bands);
            const std::uint32_t claimed = unit - frame.chunks - frame.bands;
            if (!binningFailed_.load(std::memory_order_relaxed)) {
                if (frame.ordersTiles() && !workers_.empty()) {
                    const std::uint32_t tile = frame.tileOrder[claimed];
                    const auto start = std::chrono::steady_clock::now();
                    frame.drawTile(tile, samples);
                    frame.tileNanoseconds[tile] =
                        std::chrono::nanoseconds(std::chrono::steady_clock::now() - start).count();
                } else {
                    frame.drawTile(claimed, samples);
                }
            }
            countDone(tilesDone_, frame.tileCount);
        }
    }
}

void TiledCompositor::countDone(std::atomic<std::uint32_t>& done, std::uint32_t all) {
    if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == all) done.notify_all();
}

void TiledCompositor::waitUntil(std::atomic<std::uint32_t>& done, std::uint32_t all) {
    for (std::uint32_t seen; (seen = done.load(std::memory_order_acquire)) != all;)
        done.wait(seen, std::memory_order_acquire);
}

void TiledCompositor::work(TileSamples& samples) {
    std::uint32_t seen = 0;
    for (;;) {
        generation_.wait(seen, std::memory_order_acquire);
        seen = generation_.load(std::memory_order_acquire);
        if (stopping_.load(std::memory_order_acquire)) return;
        runClaimedUnits(samples);
    }
}

std::unique_ptr<platform::Compositor> createTiledCompositor(unsigned threads, TiledTuning tuning) {
    if (threads == 0) threads = usableProcessors();
    return std::make_unique<TiledCompositor>(threads, tuning);
}

}  // namespace raster
