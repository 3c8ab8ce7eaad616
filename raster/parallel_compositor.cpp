#include "raster/parallel_compositor.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "raster/reference_compositor.h"

// Sharing a request
//
// A request is cut into as many shares as there are threads: share p is the
// bands of rows whose number is p modulo the share count, so that a triangle
// covering part of the screen still spreads over all threads. Each share is the
// whole request drawn restricted to those rows: it reads the request and the
// source and writes only its own rows, so nothing needs a lock, and each
// triangle is set up again by every share that has rows of it, which costs
// less than handing set-ups from one thread to the others.
//
// Shares are claimed, not assigned: the caller and every worker that wakes take
// the next unclaimed share until none is left, so a worker that is slow to wake
// (or busy elsewhere) holds nobody up; its share is drawn by whoever is free.
//
// Hand-over. The caller writes the task, resets sharesDone_ and nextShare_
// (release) and bumps generation_ to wake the workers. A thread claims a share
// by incrementing nextShare_ (acquire: it then sees the task), draws it and
// increments sharesDone_ (release); the caller returns once sharesDone_ has
// reached the share count (acquire), every pixel written and visible to it.
// A claim that comes too late, even one made while the next task is being
// published, gets either nothing or a share of the task then current, whose
// fields it sees because it claimed after they were written: the task of a
// call is never read once the call has returned.

namespace raster {

using platform::composite::Result;
namespace {

// How long a waiting thread polls before it sleeps on the atomic: long enough
// to catch the next request of a quick succession (waking a sleeping thread
// can take tens of microseconds), yielding the processor between polls so as
// to cost little when there are more threads than free processors.
constexpr auto kPollTime = std::chrono::microseconds(100);

// Waits until done(value) holds, polling for kPollTime, then sleeping on the
// atomic; returns the value it saw.
template <typename Done>
std::uint32_t awaitUntil(const std::atomic<std::uint32_t>& value, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kPollTime;
    do {
        const std::uint32_t now = value.load(std::memory_order_acquire);
        if (done(now)) return now;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < deadline);
    for (;;) {
        const std::uint32_t now = value.load(std::memory_order_acquire);
        if (done(now)) return now;
        value.wait(now, std::memory_order_acquire);
    }
}

}  // namespace

ParallelCompositor::ParallelCompositor(unsigned threads, ParallelTuning tuning) : tuning_(tuning) {
    tuning_.bandHeight = std::max(tuning_.bandHeight, 1);
    const unsigned wanted = std::clamp(threads, 1u, kMaxThreads);
    workers_.reserve(wanted - 1);
    try {
        while (workers_.size() + 1 < wanted) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer threads then.
    }
    participants_ = unsigned(workers_.size()) + 1;
}

ParallelCompositor::~ParallelCompositor() {
    stopping_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

Result ParallelCompositor::drawTriangles(const platform::TriangleBatch& batch) {
    const RequestSize size = measureTriangles(batch, tuning_.inlinePixels);
    if (size.result != Result::kSuccess) return size.result;
    platform::CompositingBracket bracket(*batch.destination);
    // A source that is also the destination would be read while other threads
    // write it: only the reference's own order gives the reference's bytes.
    if (workers_.empty() || size.pixels < tuning_.inlinePixels || batch.source == batch.destination)
        return drawTrianglesInRows(batch, RowBands{});
    batch_ = &batch;
    share(Task::kTriangles);
    return Result::kSuccess;
}

Result ParallelCompositor::drawRectangle(const platform::PictureRectangle& rectangle) {
    const RequestSize size = measureRectangle(rectangle);
    if (size.result != Result::kSuccess) return size.result;
    platform::CompositingBracket bracket(*rectangle.destination);
    if (workers_.empty() || size.pixels < tuning_.inlinePixels ||
        rectangle.source == rectangle.destination)
        return drawRectangleInRows(rectangle, RowBands{});
    rectangle_ = &rectangle;
    share(Task::kRectangle);
    return Result::kSuccess;
}

void ParallelCompositor::share(Task task) {
    task_ = task;
    sharesDone_.store(0, std::memory_order_relaxed);
    nextShare_.store(0, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    drawClaimedShares();
    awaitUntil(sharesDone_, [this](std::uint32_t done) { return done == participants_; });
}

void ParallelCompositor::drawClaimedShares() {
    for (;;) {
        const std::uint32_t share = nextShare_.fetch_add(1, std::memory_order_acquire);
        if (share >= participants_) return;
        drawShare(share);
        if (sharesDone_.fetch_add(1, std::memory_order_release) + 1 == participants_)
            sharesDone_.notify_one();
    }
}

void ParallelCompositor::drawShare(unsigned share) const {
    const RowBands rows{
        .bandHeight = tuning_.bandHeight, .period = int(participants_), .phase = int(share)};
    if (task_ == Task::kTriangles)
        drawTrianglesInRows(*batch_, rows);
    else
        drawRectangleInRows(*rectangle_, rows);
}

void ParallelCompositor::work() {
    std::uint32_t seen = 0;
    for (;;) {
        seen = awaitUntil(generation_,
                          [seen](std::uint32_t generation) { return generation != seen; });
        if (stopping_.load(std::memory_order_acquire)) return;
        drawClaimedShares();
    }
}

unsigned usableProcessors() {
#if defined(__EMSCRIPTEN__)  // no affinity there: the browser's hardwareConcurrency
    return std::max(std::thread::hardware_concurrency(), 1u);
#else
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return unsigned(count);
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
#endif
}

std::unique_ptr<platform::Compositor> createParallelCompositor(unsigned threads) {
    if (threads == 0) threads = usableProcessors();
    return std::make_unique<ParallelCompositor>(threads);
}

}  // namespace raster
