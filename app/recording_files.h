#pragma once

// What every recording shares beside its files' temporary names
// (platform::TemporaryFile): the target belongs to one run at a time, and the
// sound is kept as 16-bit PCM.
//
//     TargetLock lock;
//     if (std::string problem = lock.acquire(target, TargetKind::File); !problem.empty()) ...

#include <cstddef>
#include <cstdint>
#include <string>

namespace app {

enum class TargetKind { Folder, File };

// Keeps a second run from recording into the same target while this one
// does: an exclusive lock (flock) on the folder itself, or on a hidden lock
// file ".NAME.lock" beside a video file, removed on release. Released when
// destroyed.
class TargetLock {
public:
    TargetLock() = default;
    ~TargetLock();
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

    // Returns "" once the lock is held, else the reason ("another run is
    // recording into it" when one holds it). A folder must exist already.
    std::string acquire(const std::string& target, TargetKind kind);

private:
    std::string lockFile_;  // empty for a folder
    int descriptor_ = -1;
};

// The mix as 16-bit PCM, as both the WAV and the .mkv's FLAC keep it: each
// sample times 32768, rounded to nearest (ties to even), clamped to
// [-32768, 32767].
void convertToPcm16(const float* samples, std::size_t count, std::int16_t* out);

}  // namespace app
