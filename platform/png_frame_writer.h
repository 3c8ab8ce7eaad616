#pragma once

// Recorded frames as PNG files, encoded on a small pool of worker threads.
//
//     PngFrameWriter writer("frames", {});
//     writer.write(shownBitmap, "frame-00000.png");   // copies, may wait for room
//     ...
//     std::string failure = writer.finish();          // empty when every frame was written
//
// Frames are encoded in parallel but reach the folder in the order they were
// given: each is written under a hidden temporary name of this run in the same
// folder (TemporaryFile) and renamed into place, so a file with the final name
// is always whole. The queue holds at most a fixed number of frames, so memory
// stays bounded when the disk is slower than the run. The bytes of a file
// depend only on the pixels and the encoding, never on the number of threads.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bitmap.h"
#include "platform/picture.h"

namespace platform {

// The processors this process may run on: its affinity mask (taskset, cgroups'
// cpusets), not every processor of the machine; at least 1.
int usableProcessorCount();

class PngFrameWriter {
public:
    struct Settings {
        int threads = 0;  // 0: defaultThreadCount(); at most usableProcessorCount()
        int compressionLevel = 1;
        // Frames waiting or being encoded at once; 0: twice the thread count.
        std::size_t queueLimit = 0;
    };

    // One thread per processor this process may run on (its affinity mask) but
    // one, at least 1, at most 8. The workers run at a lower
    // priority than the rest of the program, so they take only what the run
    // leaves over.
    static int defaultThreadCount();

    // `directory` must exist; nothing is checked until the first write. When
    // the system refuses some of the threads the pool keeps half of those it
    // got; when it refuses all, threadCount() is 0, failure() says why and
    // nothing is written.
    PngFrameWriter(std::string directory, Settings settings);
    // Finishes the frames still queued.
    ~PngFrameWriter();

    PngFrameWriter(const PngFrameWriter&) = delete;
    PngFrameWriter& operator=(const PngFrameWriter&) = delete;

    // Queues a copy of the bitmap's pixels (alpha ignored: frames are opaque RGB)
    // to be written as directory/fileName, waiting while the queue is full.
    // Returns false, and queues nothing, once a write has failed.
    bool write(const Bitmap& frame, const std::string& fileName);

    // Waits until every queued frame is written or dropped and returns the first
    // failure as "PATH: reason" (empty when there was none). Frames queued after
    // a failing one are not written.
    std::string finish();

    // The first failure so far ("" while every write succeeded); does not wait.
    std::string failure();

    int threadCount() const { return threadCount_; }

private:
    struct Job {
        std::uint64_t sequence = 0;
        std::string fileName;
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;  // rows of `width` words
    };

    // Starts up to `count` more workers; returns how many there are.
    int startWorkers(int count);
    // Stops and joins every worker (each first takes what is queued).
    void stopWorkers();
    void work();
    // Writes one encoded frame under its temporary name and renames it; returns
    // the failure, or an empty string.
    std::string commit(const Job& job, const std::vector<unsigned char>& bytes) const;

    const std::string directory_;
    const PngEncoding encoding_;
    std::size_t queueLimit_ = 0;
    int threadCount_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::size_t inFlight_ = 0;        // queued, being encoded or waiting to commit
    std::uint64_t nextSequence_ = 0;  // given to the next queued frame
    std::uint64_t nextCommit_ = 0;    // the frame whose turn it is to reach the folder
    bool stopping_ = false;
    std::string failure_;

    std::vector<std::thread> workers_;
};

}  // namespace platform
