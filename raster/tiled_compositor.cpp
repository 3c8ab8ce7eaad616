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
#include "raster/tiled_frame.h"
#include "raster/tiled_known_bitmaps.h"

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
// Locks. Every call takes the compositor's lock (mutex_) for its whole run,
// and a lock of a bitmap on another thread (a settle) draws the frame under
// it too. Compositors may share bitmaps across threads: one that takes over a
// bitmap another holds lets go of its own lock while the other draws what it
// owes and detaches (letGo), so that no thread ever holds two compositors'
// locks and two of them cannot wait for each other.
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
// or they would hold more entries than the tuning's bound (small tiles under
// many triangles), no tile is drawn and the caller draws the frame request by
// request as the reference does (drawInOrder).

namespace raster {

using platform::Bitmap;
using platform::composite::Operator;
using platform::composite::Result;
using namespace tiled;

TiledCompositor::TiledCompositor(unsigned threads, TiledTuning tuning)
    : tuning_(tuning),
      frame_(std::make_unique<Frame>()),
      bitmaps_(std::make_unique<KnownBitmaps>()) {
    frame_->tileWidth = std::max(tuning_.tileWidth, 1);
    frame_->tileHeight = std::max(tuning_.tileHeight, 1);
    frame_->mostBinEntries = tuning_.mostBinEntries;
    frame_->mostPending = std::max<std::size_t>(tuning_.mostPendingRequests, 1);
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
        for (Bitmap* bitmap : bitmaps_->attached) bitmap->replacePendingCompositing(this, nullptr);
    }
    stopping_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

template <typename Full, typename Record, typename DrawByReference>
Result TiledCompositor::recordRequest(Bitmap& destination, Bitmap& source, Full full, bool atOnce,
                                      Record record, DrawByReference drawByReference) {
    std::unique_lock lock(mutex_);
    pruneReleased();
    Frame& frame = *frame_;
    auto drawNow = [&] {
        drawFrame();
        platform::CompositingBracket bracket(destination);
        drawByReference();
        bitmaps_->dropKnown(destination);
        return Result::kSuccess;
    };
    try {
        // Both ours at once, with the lock held since: taking one over from
        // another compositor lets go of the lock for a while.
        while (!(adopt(lock, destination) && adopt(lock, source))) {
        }
    } catch (const std::bad_alloc&) {
        // Not listed, so not ours: drawn now (no other compositor owes it).
        return drawNow();
    }
    if (frame.destination &&
        (frame.destination != &destination || full(frame) || frame.holdsEnough()))
        drawFrame();
    const Frame::Sizes before = frame.sizes();
    try {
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
        keepsWhereTransparent ? bitmaps_->boundsOf(source) : VisibleBounds{0, 0, 0, 0};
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
    const bool bilinear = hasFlag(batch.flags, platform::composite::Flags::kBilinear);
    frame.requests.push_back(triangleRequest(
        source, batch.op, bilinear, opacity, keepsWhereTransparent ? &visible : nullptr,
        hasRowTable(source, bilinear) ? bitmaps_->rowTableOf(source) : nullptr));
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
// once, tile by tile, in cache with the passes that follow. A fill of the
// whole destination hides every request before it (none of a frame reads its
// destination): they are dropped unseen, so that frames cleared one after
// another without a swap (nothing reads their pixels) reuse one frame's room.
bool TiledCompositor::fill(Bitmap& bitmap, int x0, int y0, int x1, int y1, std::uint32_t argb) {
    std::lock_guard lock(mutex_);
    pruneReleased();
    if (bitmap.pendingCompositing() != this) return false;
    Frame& frame = *frame_;
    if (frame.destination == &bitmap && x0 == 0 && y0 == 0 && x1 == bitmap.width() - 1 &&
        y1 == bitmap.height() - 1)
        frame.dropRequests();
    if (frame.destination && (frame.destination != &bitmap ||
                              frame.fills.size() + 1 > Frame::kMostItems || frame.holdsEnough()))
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
    auto& released = bitmaps_->released;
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
    std::erase(bitmaps_->attached, &bitmap);
    std::erase(bitmaps_->released, &bitmap);
    bitmaps_->dropKnown(bitmap);
}

// settle() and forget() in one hold of the lock, so that no request of ours
// can join the frame between them.
void TiledCompositor::letGo(Bitmap& bitmap) {
    std::lock_guard lock(mutex_);
    pruneReleased();
    const auto start = std::chrono::steady_clock::now();
    drawFrame();
    settleTime_ += std::chrono::steady_clock::now() - start;
    bitmap.replacePendingCompositing(this, nullptr);
    std::erase(bitmaps_->attached, &bitmap);
    bitmaps_->dropKnown(bitmap);
}

// One order of locks among compositors sharing bitmaps: a thread holds at
// most one compositor's lock. A bitmap another compositor holds is taken with
// ours let go of (letGo takes the other's), and then claimed only if no one
// took it meanwhile.
bool TiledCompositor::adopt(std::unique_lock<std::mutex>& lock, Bitmap& bitmap) {
    bool heldThroughout = true;
    for (PendingCompositing* holder; (holder = bitmap.pendingCompositing()) != this;) {
        if (holder) {
            lock.unlock();
            holder->letGo(bitmap);
            lock.lock();
            pruneReleased();
            heldThroughout = false;
            continue;
        }
        auto& attached = bitmaps_->attached;
        // Listed first: a bitmap must never name us without our knowing it.
        if (std::find(attached.begin(), attached.end(), &bitmap) == attached.end())
            attached.push_back(&bitmap);
        // New to us, or drawn by another compositor since: what we knew of it is stale.
        bitmaps_->dropKnown(bitmap);
        if (!bitmap.replacePendingCompositing(nullptr, this)) std::erase(attached, &bitmap);
    }
    return heldThroughout;
}

// A bitmap settled since our last call that no longer names us was taken over
// by another compositor, which now hears of its destruction instead of us: we
// must neither keep it nor detach it later. (A takeover also calls forget(),
// which drops it at once; this catches a detach without one.)
void TiledCompositor::pruneReleased() {
    for (Bitmap* bitmap : bitmaps_->released)
        if (bitmap->pendingCompositing() != this) {
            std::erase(bitmaps_->attached, bitmap);
            bitmaps_->dropKnown(*bitmap);
        }
    bitmaps_->released.clear();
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
        frame.binEntries.store(0, std::memory_order_relaxed);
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
    bitmaps_->dropKnown(*frame.destination);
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
                if (!frame.binRows(firstRow, lastRow))
                    binningFailed_.store(true, std::memory_order_relaxed);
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
