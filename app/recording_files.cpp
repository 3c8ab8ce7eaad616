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
#include <random>

namespace app {

namespace {

// Tries a few names: a clash with a file left by a killed run of the same pid
// is possible, one of a fresh random part is not.
constexpr int kTemporaryNameAttempts = 8;

std::string hiddenBeside(const std::filesystem::path& target, const std::string& suffix) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "." + name.
    std::string name = ".";
    name += target.filename().string();
    name += suffix;
    return (folder / name).string();
}

std::string uniqueSuffix() {
    std::random_device random;
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld-%08x.part", long(::getpid()), unsigned(random()));
    return suffix;
}

}  // namespace

TemporaryFile::~TemporaryFile() { discard(); }

std::string TemporaryFile::create(const std::string& finalPath) {
    discard();
    finalPath_ = finalPath;
    int error = 0;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        path_ = hiddenBeside(finalPath, uniqueSuffix());
        descriptor_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (descriptor_ >= 0) {
            present_ = true;
            return {};
        }
        error = errno;
        if (error != EEXIST) break;
    }
    return std::strerror(error);
}

std::string TemporaryFile::close() {
    if (descriptor_ < 0) return {};
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0) return std::strerror(errno);
    return {};
}

std::string TemporaryFile::commit() {
    std::string failure = close();
    if (failure.empty() && present_ && std::rename(path_.c_str(), finalPath_.c_str()) != 0)
        failure = std::strerror(errno);
    if (failure.empty()) {
        present_ = false;
        return {};
    }
    discard();
    return failure;
}

void TemporaryFile::discard() {
    close();
    if (present_) ::unlink(path_.c_str());
    present_ = false;
}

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
