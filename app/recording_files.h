#pragma once

// What every file of a recording shares: it is written under a hidden
// temporary name beside its final one and renamed into place once whole; the
// target belongs to one run at a time; and the sound is kept as 16-bit PCM.
//
//     TargetLock lock;
//     if (std::string problem = lock.acquire(target, TargetKind::File); !problem.empty()) ...
//     TemporaryFile file;
//     if (std::string problem = file.create(target); !problem.empty()) ...
//     ... write through file.descriptor() or by file.path() ...
//     std::string failure = file.commit();   // "" once renamed into place

#include <cstddef>
#include <cstdint>
#include <string>

namespace app {

// A hidden file ".NAME.PID-RANDOM.part" in the folder of its final path, made
// by this run alone (created exclusively, so no other run shares it). Removed
// when destroyed unless committed.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates the file, open for reading and writing. Returns "" or the reason
    // (the system's message).
    std::string create(const std::string& finalPath);

    int descriptor() const { return descriptor_; }
    const std::string& path() const { return path_; }
    const std::string& finalPath() const { return finalPath_; }

    // Closes the descriptor, if still open; returns "" or the reason.
    std::string close();
    // Closes the file and renames it into place; on failure removes it.
    // Returns "" or the reason.
    std::string commit();
    // Closes and removes the file (nothing happens once committed).
    void discard();

private:
    std::string finalPath_;
    std::string path_;
    int descriptor_ = -1;
    bool present_ = false;  // the temporary file exists under path_
};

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
