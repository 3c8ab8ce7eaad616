#pragma once

// A compositor that shares each large request among a pool of threads. The
// destination rows are dealt out in interleaved bands (band k to share k mod N
// of N threads), each drawn by the reference rasteriser restricted to its rows,
// so the bytes are exactly the reference's for every request. Calls are
// synchronous: when one returns, every band is done.
//
//     auto compositor = raster::createParallelCompositor();  // a thread per core
//     compositor->drawTriangles(batch);                         // the caller draws too

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/compositor.h"

namespace raster {

// How a ParallelCompositor shares its work. The defaults suit full-screen passes.
struct ParallelTuning {
    int bandHeight = 8;  // rows per band, at least 1
    // Requests that may write fewer pixels than this (bounding boxes clipped to
    // the destination) are drawn by the calling thread alone.
    std::int64_t inlinePixels = 8192;
};

class ParallelCompositor final : public platform::Compositor {
public:
    static constexpr unsigned kMaxThreads = 32;

    // Draws with `threads` threads in all, the caller's included, clamped to
    // [1, kMaxThreads]; with 1 everything is drawn inline and no thread is
    // started. Never throws: when the system refuses a thread, the pool is
    // smaller (see threadCount()).
    explicit ParallelCompositor(unsigned threads, ParallelTuning tuning = {});
    // Stops and joins the workers; no call may be running.
    ~ParallelCompositor() override;
    ParallelCompositor(const ParallelCompositor&) = delete;
    ParallelCompositor& operator=(const ParallelCompositor&) = delete;

    // Same results and bytes as the reference; return when everything is drawn.
    // Not to be called from several threads at once.
    platform::composite::Result drawTriangles(const platform::TriangleBatch& batch) override;
    platform::composite::Result drawRectangle(const platform::PictureRectangle& rectangle) override;

    // Threads that draw a shared request, the caller's included.
    unsigned threadCount() const { return participants_; }

private:
    enum class Task { kTriangles, kRectangle };

    // Publishes the task, draws shares of it until none is left unclaimed and
    // returns when every share is drawn.
    void share(Task task);
    void drawClaimedShares();
    void drawShare(unsigned share) const;
    void work();

    ParallelTuning tuning_;
    unsigned participants_ = 1;  // also the number of shares of a task
    std::vector<std::thread> workers_;

    // The task being shared: written by the caller before it publishes the
    // task, read by a thread only once it has claimed one of the task's shares.
    Task task_ = Task::kTriangles;
    const platform::TriangleBatch* batch_ = nullptr;
    const platform::PictureRectangle* rectangle_ = nullptr;

    std::atomic<std::uint32_t> generation_{0};  // bumped once per task; idle workers sleep on it
    std::atomic<std::uint32_t> nextShare_{0};   // shares of the current task handed out
    std::atomic<std::uint32_t> sharesDone_{0};  // shares of the current task drawn
    std::atomic<bool> stopping_{false};
};

// The processors this process may run on: its affinity mask (which taskset
// and container limits narrow), else whatever the system reports.
unsigned usableProcessors();

// threads = 0 means one per processor the process may run on.
std::unique_ptr<platform::Compositor> createParallelCompositor(unsigned threads = 0);

}  // namespace raster
