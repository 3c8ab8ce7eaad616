#include "platform/png_frame_writer.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "platform/temporary_file.h"

namespace platform {

namespace {

constexpr int kLargestDefaultPool = 8;
// The run's own threads (the compositor's bands) come first: a band that waits
// for a core holds up the whole frame, a frame that waits to be encoded does not.
constexpr int kEncoderNiceness = 10;

// Writes every byte, retrying short writes; false with errno set on failure.
bool writeAll(int descriptor, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

}  // namespace

int PngFrameWriter::defaultThreadCount() {
    return std::clamp(usableProcessorCount() - 1, 1, kLargestDefaultPool);
}

int usableProcessorCount() {
#if !defined(__EMSCRIPTEN__)  // no affinity there: the browser's hardwareConcurrency
    cpu_set_t processors;
    CPU_ZERO(&processors);
    if (sched_getaffinity(0, sizeof processors, &processors) == 0)
        return std::max(1, CPU_COUNT(&processors));
#endif
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

PngFrameWriter::PngFrameWriter(std::string directory, Settings settings)
    : directory_(std::move(directory)), encoding_{true, settings.compressionLevel} {
    // More encoders than processors to run them gain nothing and cost a stack
    // and two queued frames each.
    const int threads = settings.threads > 0 ? std::min(settings.threads, usableProcessorCount())
                                             : defaultThreadCount();
    // Where the system refuses threads (a limit on memory or processes), the
    // pool keeps half of those it got, leaving the run room for its own; with
    // none, failure() says why.
    if (const int started = startWorkers(threads); started > 0 && started < threads) {
        stopWorkers();
        startWorkers(std::max(1, started / 2));
    }
    threadCount_ = int(workers_.size());
    queueLimit_ = settings.queueLimit > 0 ? settings.queueLimit : std::size_t(2 * threadCount_);
}

int PngFrameWriter::startWorkers(int count) {
    workers_.reserve(std::size_t(count));
    try {
        for (int i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error& error) {
        if (workers_.empty()) failure_ = error.what();
    }
    return int(workers_.size());
}

void PngFrameWriter::stopWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    std::lock_guard lock(mutex_);
    stopping_ = false;
}

PngFrameWriter::~PngFrameWriter() { finish(); }

bool PngFrameWriter::write(const Bitmap& frame, const std::string& fileName) {
    Job job;
    job.fileName = fileName;
    job.width = frame.width();
    job.height = frame.height();
    // Only a copy leaves this thread: the bitmap is drawn into again at once.
    try {
        job.pixels.resize(std::size_t(job.width) * std::size_t(job.height));
    } catch (const std::bad_alloc&) {
        std::lock_guard lock(mutex_);
        if (failure_.empty())
            failure_ = (std::filesystem::path(directory_) / fileName).string() + ": out of memory";
        changed_.notify_all();
        return false;
    }
    for (int y = 0; y < job.height; ++y) {
        std::memcpy(job.pixels.data() + std::size_t(y) * std::size_t(job.width), frame.row(y),
                    std::size_t(job.width) * 4);
    }

    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return inFlight_ < queueLimit_ || !failure_.empty(); });
    if (!failure_.empty() || workers_.empty()) return false;
    job.sequence = nextSequence_++;
    ++inFlight_;
    queue_.push_back(std::move(job));
    changed_.notify_all();
    return true;
}

std::string PngFrameWriter::finish() {
    {
        std::unique_lock lock(mutex_);
        if (workers_.empty()) return failure_;
        changed_.wait(lock, [this] { return inFlight_ == 0; });
    }
    stopWorkers();
    return failure_;
}

std::string PngFrameWriter::failure() {
    std::lock_guard lock(mutex_);
    return failure_;
}

void PngFrameWriter::work() {
    // Linux keeps a niceness per thread; raising one's own needs no privilege.
    setpriority(PRIO_PROCESS, id_t(gettid()), kEncoderNiceness);
    std::vector<unsigned char> bytes;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }

        const bool encoded =
            encodePng(job.pixels.data(), job.width, job.height, job.width * 4, encoding_, bytes);

        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return nextCommit_ == job.sequence; });
        // Only the frame whose turn it is writes, so the file system sees the
        // frames in order and nothing after a failure reaches it.
        if (failure_.empty()) {
            lock.unlock();
            std::string failure =
                encoded ? commit(job, bytes)
                        : (std::filesystem::path(directory_) / job.fileName).string() +
                              ": the picture could not be encoded";
            lock.lock();
            if (failure_.empty()) failure_ = std::move(failure);
        }
        ++nextCommit_;
        --inFlight_;
        changed_.notify_all();
    }
}

std::string PngFrameWriter::commit(const Job& job, const std::vector<unsigned char>& bytes) const {
    const std::string finalPath = (std::filesystem::path(directory_) / job.fileName).string();
    TemporaryFile file;
    std::string failure = file.create(finalPath);
    if (failure.empty() && !writeAll(file.descriptor(), bytes.data(), bytes.size()))
        failure = std::strerror(errno);
    if (failure.empty()) failure = file.commit();
    if (failure.empty()) return {};
    file.discard();
    return finalPath + ": " + failure;
}

}  // namespace platform
