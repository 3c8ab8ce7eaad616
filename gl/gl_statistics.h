#pragma once

#include <cstdint>

namespace gl {

// What the compositor has done so far, for tests, benchmarks and --stats.
struct Statistics {
    std::uint64_t drawCalls = 0;
    std::uint64_t flushes = 0;
    std::uint64_t uploads = 0;        // whole bitmaps copied to the GPU
    std::uint64_t clears = 0;         // fills of a bitmap the GPU holds, done as a clear there
    std::uint64_t readBacks = 0;      // whole bitmaps copied back to memory
    std::uint64_t ringReadBacks = 0;  // copies of bitmaps started through the read-back ring
    std::uint64_t ringHandOvers = 0;  // those copies mapped and handed over
    // glClientWaitSync calls that may block (a poll with no timeout is not one).
    std::uint64_t clientWaits = 0;
    // complete() calls: waits for the GPU to end all the work, nothing read back.
    std::uint64_t completions = 0;
    // A vertex or index stream given new storage because it outgrew its old
    // one (orphaning storage of the same size is not counted).
    std::uint64_t bufferReallocations = 0;
    std::uint64_t bufferOrphans = 0;      // storage of the same size, the old left to pending draws
    std::uint64_t sharedPositions = 0;    // passes that drew on the positions of the pass before
    std::uint64_t referenceRequests = 0;  // requests drawn in memory by the reference instead
};

}  // namespace gl
