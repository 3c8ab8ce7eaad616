#include "platform/parallel_compositor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/software_compositor.h"

// Sharing a request
//
// Every thread draws the whole request restricted to its own bands of rows:
// participant p (the caller is 0, worker k is k) draws the bands whose number
// is p modulo the participant count. Interleaving spreads a triangle that
// covers part of the screen over all threads. Each thread reads the request
// and the source and writes only its own rows, so there is nothing to lock;
// each triangle is set up again by every thread that has rows of it, which
// costs less than handing set-ups from one thread to the others.
//
// Hand-over. The caller writes the task, sets pending_ to the number of
// workers and bumps generation_ (release); a worker that sees the new
// generation (acquire) draws its share and decrements pending_ (release); the
// caller, having drawn its own share, waits for pending_ to reach 0 (acquire),
// after which every pixel is written and visible to it. A worker cannot miss a
// generation: the next one is published only after every worker has finished
// the current one. Waiting spins a little before sleeping on the atomic,
// because requests tend to come in quick succession.

namespace platform {
namespace {

// Spins of roughly 50 ns each before a waiting thread sleeps.
constexpr int kSpinsBeforeSleeping = 2000;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until `value` differs from `old`; returns the new value.
std::uint32_t awaitChange(const std::atomic<std::uint32_t>& value, std::uint32_t old) {
    for (int spin = 0; spin < kSpinsBeforeSleeping; ++spin) {
        const std::uint32_t now = value.load(std::memory_order_acquire);
        if (now != old) return now;
        relax();
    }
    for (;;) {
        value.wait(old, std::memory_order_acquire);
        const std::uint32_t now = value.load(std::memory_order_acquire);
        if (now != old) return now;
    }
}

void awaitZero(const std::atomic<std::uint32_t>& value) {
    std::uint32_t now = value.load(std::memory_order_acquire);
    for (int spin = 0; now != 0 && spin < kSpinsBeforeSleeping; ++spin) {
        relax();
        now = value.load(std::memory_order_acquire);
    }
    while (now != 0) {
        value.wait(now, std::memory_order_acquire);
        now = value.load(std::memory_order_acquire);
    }
}

// Keeps Bitmap::lock() waiting while we write.
class CompositingBracket {
public:
    explicit CompositingBracket(Bitmap& bitmap) : bitmap_(bitmap) { bitmap_.beginCompositing(); }
    ~CompositingBracket() { bitmap_.endCompositing(); }
    CompositingBracket(const CompositingBracket&) = delete;
    CompositingBracket& operator=(const CompositingBracket&) = delete;

private:
    Bitmap& bitmap_;
};

}  // namespace

ParallelCompositor::ParallelCompositor(unsigned threads, ParallelTuning tuning) : tuning_(tuning) {
    tuning_.bandHeight = std::max(tuning_.bandHeight, 1);
    const unsigned wanted = std::clamp(threads, 1u, kMaxThreads);
    workers_.reserve(wanted - 1);
    try {
        for (unsigned participant = 1; participant < wanted; ++participant)
            workers_.emplace_back([this, participant] { work(participant); });
    } catch (const std::system_error&) {
        // Fewer threads then; the ones started wait for their first task.
    }
    participants_ = unsigned(workers_.size()) + 1;
}

ParallelCompositor::~ParallelCompositor() {
    if (workers_.empty()) return;
    task_ = Task::kStop;
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

int ParallelCompositor::drawTriangles(const TriangleBatch& batch) {
    const RequestSize size = measureTriangles(batch, tuning_.inlinePixels);
    if (size.result != composite::kSuccess) return size.result;
    CompositingBracket bracket(*batch.destination);
    // A source that is also the destination would be read while other threads
    // write it: only the reference's own order gives the reference's bytes.
    if (workers_.empty() || size.pixels < tuning_.inlinePixels ||
        batch.source == batch.destination)
        return drawTrianglesInRows(batch, RowBands{});
    batch_ = &batch;
    share(Task::kTriangles);
    return composite::kSuccess;
}

int ParallelCompositor::drawRectangle(const PictureRectangle& rectangle) {
    const RequestSize size = measureRectangle(rectangle);
    if (size.result != composite::kSuccess) return size.result;
    CompositingBracket bracket(*rectangle.destination);
    if (workers_.empty() || size.pixels < tuning_.inlinePixels ||
        rectangle.source == rectangle.destination)
        return drawRectangleInRows(rectangle, RowBands{});
    rectangle_ = &rectangle;
    share(Task::kRectangle);
    return composite::kSuccess;
}

void ParallelCompositor::share(Task task) {
    task_ = task;
    pending_.store(std::uint32_t(workers_.size()), std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    drawShare(0);
    awaitZero(pending_);
}

void ParallelCompositor::drawShare(unsigned participant) const {
    const RowBands rows{.bandHeight = tuning_.bandHeight,
                        .period = int(participants_),
                        .phase = int(participant)};
    if (task_ == Task::kTriangles)
        drawTrianglesInRows(*batch_, rows);
    else
        drawRectangleInRows(*rectangle_, rows);
}

void ParallelCompositor::work(unsigned participant) {
    std::uint32_t seen = 0;
    for (;;) {
        seen = awaitChange(generation_, seen);
        if (task_ == Task::kStop) return;
        drawShare(participant);
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
    }
}

std::unique_ptr<Compositor> createParallelCompositor(unsigned threads) {
    if (threads == 0) threads = std::thread::hardware_concurrency();
    return std::make_unique<ParallelCompositor>(threads);
}

std::unique_ptr<Compositor> createDefaultCompositor() {
    const char* choice = std::getenv("VELMORA_COMPOSITOR");
    if (choice && std::strcmp(choice, "reference") == 0) return createSoftwareCompositor();
    return createParallelCompositor();
}

}  // namespace platform
