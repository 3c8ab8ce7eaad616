#include "app/recording_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace app {

namespace {

std::string hiddenBeside(const std::filesystem::path& target, const std::string& suffix) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "." + name.
    std::string name = ".";
    name += target.filename().string();
    name += suffix;
    return (folder / name).string();
}

}  // namespace

TargetLock::~TargetLock() {
    if (descriptor_ < 0) return;
    // Removed while still locked: a run that opened the old file finds it gone
    // once it holds the lock, and tries again on a new one.
    if (!lockFile_.empty()) ::unlink(lockFile_.c_str());
    ::close(descriptor_);
}

std::string TargetLock::acquire(const std::string& target, TargetKind kind) {
    if (kind == TargetKind::Folder) {
        descriptor_ = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor_ < 0) return std::strerror(errno);
        if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) return {};
        const int error = errno;
        ::close(descriptor_);
        descriptor_ = -1;
        return error == EWOULDBLOCK ? "another run is recording into it" : std::strerror(error);
    }
    lockFile_ = hiddenBeside(target, ".lock");
    for (;;) {
        const int descriptor = ::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (descriptor < 0) return std::strerror(errno);
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(descriptor);
            return error == EWOULDBLOCK ? "another run is recording into it" : std::strerror(error);
        }
        // The lock counts only on the file that still has the name.
        struct stat held {};
        struct stat named {};
        if (::fstat(descriptor, &held) == 0 && ::stat(lockFile_.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            descriptor_ = descriptor;
            return {};
        }
        ::close(descriptor);
    }
}

void convertToPcm16(const float* samples, std::size_t count, std::int16_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        // NaN is not expected from the mixer; were it there, it would become 0.
        const float scaled = samples[i] * 32768.0f;
        const float clamped = std::clamp(scaled == scaled ? scaled : 0.0f, -32768.0f, 32767.0f);
        out[i] = std::int16_t(std::nearbyint(clamped));
    }
}

}  // namespace app
