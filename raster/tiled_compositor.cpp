#include "raster/tiled_compositor.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "raster/parallel_compositor.h"
#include "raster/reference_blending.h"
#include "raster/reference_compositor.h"
#include "raster/tiled_drawing.h"

// How a frame is drawn
//
// Recording. A request is checked as the reference checks it and answered at
// once. A triangle batch is set up triangle by triangle right away (the
// caller's arrays need not outlive the call, and the set-up is all a tile
// needs); every triangle goes into the bin of each tile its bounds touch, in
// the order of the requests, so a tile's bin is the frame's work for that tile
// in the reference's order. A picture rectangle goes into the bins of the
// tiles it covers.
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
// Drawing. The caller publishes the frame's tile count in claims_ and wakes
// the pool; every thread, the caller's included, claims the next tile with one
// atomic increment and draws its bin, so a thread held up elsewhere delays
// only the tiles it has claimed. The caller sleeps on tilesDone_ until the
// last tile is drawn; idle workers sleep on generation_ (both are futex waits,
// no polling). Nothing carries from one tile to another: each pixel is
// computed from its request and its position. Within a tile a request's
// triangles are covered first, each pixel's sample position from its own
// triangle, and then each row's covered pixels are sampled and blended in one
// run across the triangles' shared edges (TileSamples in tiled_drawing.h; the
// loops over a run are SIMD, in tiled_spans.cpp). Every thread has its own
// TileSamples, made with the pool.
//
// Skipping. For operators that leave a pixel as it is where the sample's alpha
// is 0, a triangle is binned only to the tiles where its samples may touch a
// texel of non-zero alpha (the source's visible bounds, kept per bitmap until
// it changes), which spares the shadow pass every tile the shadow misses. A
// request whose opacity makes every source alpha 0 is not recorded at all.
//
// Memory. The frame's arrays and bins keep their storage from frame to frame:
// once a frame like it has been drawn, a frame allocates nothing. A request
// that finds no memory is taken back out of the bins and drawn at once by the
// reference, so no call throws.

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
        RectangleJob job;
        RectangleFunction draw;
    };
    struct Fill {
        PixelRectangle area;
        std::uint32_t argb;
    };
    // A bin entry: an index into triangles, rectangles or fills, shifted left
    // by two, the kind in the low bits.
    enum Kind : std::uint32_t { kTriangle = 0, kRectangle = 1, kFill = 2 };
    static constexpr std::uint32_t kKindBits = 3;
    static constexpr std::size_t kMostItems = std::size_t{1} << 29;
    static std::uint32_t entryOf(std::size_t index, Kind kind) {
        return std::uint32_t(index << 2) | kind;
    }
    static bool isKind(std::uint32_t entry, Kind kind) { return (entry & kKindBits) == kind; }

    Bitmap* destination = nullptr;
    int tileWidth = 1, tileHeight = 1;
    int columns = 0, rows = 0;
    std::vector<TriangleRequest> requests;
    std::vector<Triangle> triangles;
    std::vector<Rectangle> rectangles;
    std::vector<Fill> fills;
    std::vector<std::vector<std::uint32_t>> bins;  // per tile, row by row

    // What is kept per bitmap: the visible bounds at a change count.
    struct Known {
        const Bitmap* bitmap;
        std::uint64_t changes;
        VisibleBounds bounds;
    };
    std::vector<Known> known;
    std::vector<Bitmap*> attached;  // bitmaps we attached ourselves to
    std::vector<Bitmap*> released;  // settled since our last call: perhaps taken by another

    bool empty() const { return triangles.empty() && rectangles.empty() && fills.empty(); }

    void begin(Bitmap& target) {
        const int newColumns = (target.width() + tileWidth - 1) / tileWidth;
        const int newRows = (target.height() + tileHeight - 1) / tileHeight;
        const std::size_t tiles = std::size_t(newColumns) * std::size_t(newRows);
        if (bins.size() < tiles) bins.resize(tiles);  // before anything changes: it may throw
        destination = &target;
        columns = newColumns;
        rows = newRows;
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
                const Fill& fill = fills[entry >> 2];
                const std::int64_t left = std::max(fill.area.left, area.left);
                const std::int64_t right = std::min(fill.area.right, area.right);
                for (std::int64_t y = std::max(fill.area.top, area.top);
                     y <= std::min(fill.area.bottom, area.bottom); ++y) {
                    std::uint32_t* row = destination->row(int(y));
                    std::fill(row + left, row + right + 1, fill.argb);
                }
            }
        }
        samples.flush();
    }

    // Bins an entry covering `bounds` to every tile it touches for which
    // wanted(tile area) holds.
    template <typename Wanted>
    void bin(std::uint32_t entry, const PixelRectangle& bounds, Wanted wanted) {
        const std::int64_t firstColumn = bounds.left / tileWidth,
                           lastColumn = bounds.right / tileWidth;
        const std::int64_t firstRow = bounds.top / tileHeight, lastRow = bounds.bottom / tileHeight;
        for (std::int64_t row = firstRow; row <= lastRow; ++row)
            for (std::int64_t column = firstColumn; column <= lastColumn; ++column) {
                const std::size_t index = std::size_t(row * columns + column);
                const PixelRectangle area{std::max(bounds.left, column * tileWidth),
                                          std::max(bounds.top, row * tileHeight),
                                          std::min(bounds.right, (column + 1) * tileWidth - 1),
                                          std::min(bounds.bottom, (row + 1) * tileHeight - 1)};
                if (wanted(area)) bins[index].push_back(entry);
            }
    }

    // Takes back what a request that ran out of memory had recorded: its
    // entries are the last of every bin they went into.
    void dropSince(std::size_t firstRequest, std::size_t firstTriangle) {
        for (std::size_t index = 0; index < std::size_t(columns) * std::size_t(rows); ++index) {
            auto& entries = bins[index];
            while (!entries.empty() && isKind(entries.back(), kTriangle) &&
                   (entries.back() >> 2) >= firstTriangle)
                entries.pop_back();
        }
        triangles.resize(firstTriangle);
        requests.resize(firstRequest);
    }
    void dropRectanglesSince(std::size_t firstRectangle) {
        for (std::size_t index = 0; index < std::size_t(columns) * std::size_t(rows); ++index) {
            auto& entries = bins[index];
            while (!entries.empty() && isKind(entries.back(), kRectangle) &&
                   (entries.back() >> 2) >= firstRectangle)
                entries.pop_back();
        }
        rectangles.resize(firstRectangle);
    }
    void dropFillsSince(std::size_t firstFill) {
        for (std::size_t index = 0; index < std::size_t(columns) * std::size_t(rows); ++index) {
            auto& entries = bins[index];
            while (!entries.empty() && isKind(entries.back(), kFill) &&
                   (entries.back() >> 2) >= firstFill)
                entries.pop_back();
        }
        fills.resize(firstFill);
    }

    void clear() {
        for (std::size_t index = 0; index < std::size_t(columns) * std::size_t(rows); ++index)
            bins[index].clear();
        requests.clear();
        triangles.clear();
        rectangles.clear();
        fills.clear();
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

Result TiledCompositor::drawTriangles(const platform::TriangleBatch& batch) {
    if (const Result result = checkTriangles(batch); result != Result::kSuccess) return result;
    if (batch.triangleCount == 0 || batch.op == Operator::kDestination) return Result::kSuccess;
    const std::uint32_t opacity = reference::clampedOpacity(batch.sourceOpacity);
    const bool keepsWhereTransparent = keepsDestinationWhereTransparent(batch.op);
    if (keepsWhereTransparent && opacityHidesEverything(opacity)) return Result::kSuccess;

    std::lock_guard lock(mutex_);
    pruneReleased();
    Frame& frame = *frame_;
    Bitmap& destination = *batch.destination;
    Bitmap& source = const_cast<Bitmap&>(*batch.source);
    if (frame.destination && (frame.destination != &destination ||
                              frame.triangles.size() + batch.triangleCount > Frame::kMostItems))
        drawFrame();
    // Drawn at once by the reference: a source that is its own destination, a
    // batch too large to keep, or one that memory could not be found for.
    auto drawNow = [&] {
        drawFrame();
        platform::CompositingBracket bracket(destination);
        drawTrianglesInRows(batch, RowBands{});
        frame.dropKnown(destination);
        return Result::kSuccess;
    };
    const std::size_t firstRequest = frame.requests.size(), firstTriangle = frame.triangles.size();
    try {
        adopt(destination);
        adopt(source);
        if (&source == &destination || batch.triangleCount > Frame::kMostItems) return drawNow();
        if (!frame.destination) frame.begin(destination);
        recordTriangles(batch, opacity, keepsWhereTransparent);
    } catch (const std::bad_alloc&) {
        frame.dropSince(firstRequest, firstTriangle);
        return drawNow();
    }
    return Result::kSuccess;
}

void TiledCompositor::recordTriangles(const platform::TriangleBatch& batch, std::uint32_t opacity,
                                      bool keepsWhereTransparent) {
    Frame& frame = *frame_;
    Bitmap& destination = *batch.destination;
    const Bitmap& source = *batch.source;

    const VisibleBounds visible =
        keepsWhereTransparent ? frame.boundsOf(source) : VisibleBounds{0, 0, 0, 0};
    if (keepsWhereTransparent && visible.empty()) return;
    // Every sample lies in the source: bounds covering all of it skip nothing.
    if (visible.left == 0 && visible.top == 0 && visible.right == source.width() - 1 &&
        visible.bottom == source.height() - 1)
        keepsWhereTransparent = false;
    const double sourceWidth = source.width(), sourceHeight = source.height();

    const auto request = std::uint32_t(frame.requests.size());
    frame.requests.push_back(triangleRequest(
        source, batch.op, hasFlag(batch.flags, platform::composite::Flags::kBilinear), opacity,
        keepsWhereTransparent ? &visible : nullptr));
    for (std::uint64_t triangle = 0; triangle < batch.triangleCount; ++triangle) {
        std::uint32_t index[3];
        bool endOfBatch = false;
        if (!triangleCorners(batch, triangle, index, endOfBatch)) {
            if (endOfBatch) break;
            continue;
        }
        Frame::Triangle item;
        if (!setUpTriangle(batch.vertices[index[0]], batch.vertices[index[1]],
                           batch.vertices[index[2]], destination.width(), destination.height(),
                           item.setup))
            continue;
        if (keepsWhereTransparent && !mayTouchVisibleTexels(item.setup, item.setup.bounds, visible,
                                                            sourceWidth, sourceHeight))
            continue;
        item.request = request;
        const auto entry = Frame::entryOf(frame.triangles.size(), Frame::kTriangle);
        frame.triangles.push_back(item);
        const TriangleSetup& setup = frame.triangles.back().setup;
        if (keepsWhereTransparent)
            frame.bin(entry, setup.bounds, [&](const PixelRectangle& area) {
                return mayTouchVisibleTexels(setup, area, visible, sourceWidth, sourceHeight);
            });
        else
            frame.bin(entry, setup.bounds, [](const PixelRectangle&) { return true; });
    }
}

Result TiledCompositor::drawRectangle(const platform::PictureRectangle& rectangle) {
    if (const Result result = checkRectangle(rectangle); result != Result::kSuccess) return result;
    RectangleJob job;
    if (!setUpRectangle(rectangle, job)) return Result::kSuccess;
    if (keepsDestinationWhereTransparent(rectangle.op) && opacityHidesEverything(job.opacity))
        return Result::kSuccess;

    std::lock_guard lock(mutex_);
    pruneReleased();
    Frame& frame = *frame_;
    Bitmap& destination = *rectangle.destination;
    Bitmap& source = const_cast<Bitmap&>(*rectangle.source);
    if (frame.destination &&
        (frame.destination != &destination || frame.rectangles.size() + 1 > Frame::kMostItems))
        drawFrame();
    auto drawNow = [&] {
        drawFrame();
        platform::CompositingBracket bracket(destination);
        drawRectangleInRows(rectangle, RowBands{});
        frame.dropKnown(destination);
        return Result::kSuccess;
    };
    const std::size_t firstRectangle = frame.rectangles.size();
    try {
        adopt(destination);
        adopt(source);
        if (&source == &destination) return drawNow();
        if (!frame.destination) frame.begin(destination);
        const auto entry = Frame::entryOf(frame.rectangles.size(), Frame::kRectangle);
        frame.rectangles.push_back(
            {job, rectangleFunction(rectangle.op, hasFlag(rectangle.flags,
                                                          platform::composite::Flags::kBilinear))});
        frame.bin(entry, job.bounds, [](const PixelRectangle&) { return true; });
    } catch (const std::bad_alloc&) {
        frame.dropRectanglesSince(firstRectangle);
        return drawNow();
    }
    return Result::kSuccess;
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
    const std::size_t firstFill = frame.fills.size();
    try {
        if (!frame.destination) frame.begin(bitmap);
        const PixelRectangle area{x0, y0, x1, y1};
        frame.fills.push_back({area, argb});
        frame.bin(Frame::entryOf(firstFill, Frame::kFill), area,
                  [](const PixelRectangle&) { return true; });
    } catch (const std::bad_alloc&) {
        frame.dropFillsSince(firstFill);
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
        const auto tiles = std::uint32_t(frame.columns * frame.rows);
        if (workers_.empty()) {
            for (std::uint32_t tile = 0; tile < tiles; ++tile) frame.drawTile(tile, *samples_[0]);
        } else {
            tilesDone_.store(0, std::memory_order_relaxed);
            claims_.store(std::uint64_t(tiles) << 32, std::memory_order_release);
            generation_.fetch_add(1, std::memory_order_release);
            generation_.notify_all();
            drawClaimedTiles(*samples_[0]);
            for (;;) {
                const std::uint32_t done = tilesDone_.load(std::memory_order_acquire);
                if (done == tiles) break;
                tilesDone_.wait(done, std::memory_order_acquire);
            }
        }
    }
    frame.dropKnown(*frame.destination);
    frame.clear();
}

void TiledCompositor::drawClaimedTiles(TileSamples& samples) {
    for (;;) {
        const std::uint64_t claim = claims_.fetch_add(1, std::memory_order_acquire);
        const auto tiles = std::uint32_t(claim >> 32), tile = std::uint32_t(claim);
        if (tile >= tiles) return;
        frame_->drawTile(tile, samples);
        if (tilesDone_.fetch_add(1, std::memory_order_release) + 1 == tiles)
            tilesDone_.notify_one();
    }
}

void TiledCompositor::work(TileSamples& samples) {
    std::uint32_t seen = 0;
    for (;;) {
        generation_.wait(seen, std::memory_order_acquire);
        seen = generation_.load(std::memory_order_acquire);
        if (stopping_.load(std::memory_order_acquire)) return;
        drawClaimedTiles(samples);
    }
}

std::unique_ptr<platform::Compositor> createTiledCompositor(unsigned threads, TiledTuning tuning) {
    if (threads == 0) threads = usableProcessors();
    return std::make_unique<TiledCompositor>(threads, tuning);
}

}  // namespace raster
