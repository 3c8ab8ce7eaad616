#pragma once

// The fast software compositor: exactly the reference's bytes, drawn a frame
// at a time. Requests are checked and answered at once, then recorded; they
// are drawn when their pixels are needed (finish(), a lock of a bitmap they
// write or read, or a request that depends on them). The destination is cut
// into tiles small enough to stay in a core's cache; when the frame is drawn,
// the threads of a persistent pool set up its triangles, bin each to the tiles
// it may touch, and then run every tile's requests, in order, a tile at a time
// on one thread, so that the passes over a pixel follow one another in cache.
//
//     auto compositor = raster::createTiledCompositor();   // a thread per usable processor
//     compositor->drawTriangles(batch);                     // recorded
//     compositor->finish();                                 // drawn

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bitmap.h"
#include "platform/compositor.h"
#include "raster/timing_compositor.h"

namespace raster {

namespace tiled {
struct Frame;
struct KnownBitmaps;
class TileSamples;
}  // namespace tiled

struct TiledTuning {
    // Pixels, at least 1. Wide tiles make long runs of a row (the demo's
    // frame was fastest at 128 × 64 among 32 × 32 to 256 × 128).
    int tileWidth = 128;
    int tileHeight = 64;
    // The most entries a frame's bins may hold in all (4 bytes each): past
    // it, the frame is drawn request by request as the reference draws it, so
    // that small tiles under many triangles cannot take memory without
    // bound. A frame of the demo at 1080p in 128 × 64 tiles needs a few
    // hundred thousand.
    std::size_t mostBinEntries = std::size_t{1} << 24;
    // The most triangles and other requests a frame keeps (and three times as
    // many vertices): a frame that reaches it is drawn before the next
    // request joins, so that a run that never swaps (nothing asks for the
    // pixels) holds bounded memory. A demo frame has a few thousand.
    std::size_t mostPendingRequests = std::size_t{1} << 20;
};

class TiledCompositor final : public platform::Compositor,
                              public platform::PendingCompositing,
                              public SettleTiming {
public:
    static constexpr unsigned kMaxThreads = 256;

    // Draws with `threads` threads in all, the caller's included, clamped to
    // [1, kMaxThreads]; with 1 no thread is started. Never throws: when the
    // system refuses a thread, the pool is smaller.
    explicit TiledCompositor(unsigned threads, TiledTuning tuning = {});
    // Draws what is pending, detaches from every bitmap and stops the pool.
    ~TiledCompositor() override;
    TiledCompositor(const TiledCompositor&) = delete;
    TiledCompositor& operator=(const TiledCompositor&) = delete;

    // The reference's results at once; the pixels by finish() or a lock.
    platform::composite::Result drawTriangles(const platform::TriangleBatch& batch) override;
    platform::composite::Result drawRectangle(const platform::PictureRectangle& rectangle) override;
    void finish() override;

    void settle(platform::Bitmap& bitmap) override;
    bool fill(platform::Bitmap& bitmap, int x0, int y0, int x1, int y1,
              std::uint32_t argb) override;
    void forget(platform::Bitmap& bitmap) override;
    void letGo(platform::Bitmap& bitmap) override;

    std::chrono::nanoseconds takeSettleTime() override;

    // Threads that draw a frame, the caller's included.
    unsigned threadCount() const { return unsigned(workers_.size()) + 1; }

private:
    // Records the batch with copies of the arrays it uses; may throw bad_alloc.
    // What every request goes through: the frame drawn first when the
    // request cannot join it, both bitmaps adopted, then record() (which may
    // throw bad_alloc); drawn at once by the reference (drawByReference)
    // instead when the source is the destination, when atOnce, or when
    // memory runs out.
    template <typename Full, typename Record, typename DrawByReference>
    platform::composite::Result recordRequest(platform::Bitmap& destination,
                                              platform::Bitmap& source, Full full, bool atOnce,
                                              Record record, DrawByReference drawByReference);
    void recordTriangles(const platform::TriangleBatch& batch, std::uint32_t opacity,
                         bool keepsWhereTransparent);
    // Draws the pending frame (under mutex_) and starts an empty one.
    void drawFrame();
    // Runs units of the frame being drawn until none is left to claim.
    void runClaimedUnits(tiled::TileSamples& samples);
    static void countDone(std::atomic<std::uint32_t>& done, std::uint32_t all);
    static void waitUntil(std::atomic<std::uint32_t>& done, std::uint32_t all);
    void work(tiled::TileSamples& samples);
    // Makes sure the bitmap will tell us before it is read, changed or
    // destroyed; called with `lock` (of mutex_) held, and returns with it.
    // False when the lock was let go of meanwhile (to have another compositor
    // let go of the bitmap), so that what was found under it may be stale.
    bool adopt(std::unique_lock<std::mutex>& lock, platform::Bitmap& bitmap);
    void pruneReleased();

    TiledTuning tuning_;
    std::unique_ptr<tiled::Frame> frame_;
    std::unique_ptr<tiled::KnownBitmaps> bitmaps_;
    std::mutex mutex_;  // the frame, everything kept per bitmap and settleTime_
    std::chrono::nanoseconds settleTime_{};
    std::vector<std::thread> workers_;
    // Each drawing thread's room for a tile: the caller's first, then the workers'.
    std::vector<std::unique_ptr<tiled::TileSamples>> samples_;

    // Bands of tile rows per thread when a frame's triangles are binned.
    static constexpr std::uint32_t kBandsPerThread = 4;

    // A frame being drawn: its unit count (chunks of triangles to set up,
    // bands of tile rows to bin, tiles to draw) in the upper half, the next
    // unit to claim in the lower one, published in one word so that a claim
    // made late gets either a unit of the frame then published or none.
    std::atomic<std::uint64_t> claims_{0};
    std::atomic<std::uint32_t> setUpDone_{0};  // chunks set up
    std::atomic<std::uint32_t> bandsDone_{0};  // bands binned
    std::atomic<std::uint32_t> tilesDone_{0};
    std::atomic<bool> binningFailed_{false};    // a bin found no memory: no tile is drawn
    std::atomic<std::uint32_t> generation_{0};  // bumped once per frame; idle workers sleep on it
    std::atomic<bool> stopping_{false};
};

// threads = 0 means one per processor the process may run on.
std::unique_ptr<platform::Compositor> createTiledCompositor(unsigned threads = 0,
                                                            TiledTuning tuning = {});

}  // namespace raster
