#include "platform/temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace platform {

namespace {

// Tries a few names: a clash with a file left by a killed run of the same pid
// is possible, one of a fresh random part is not.
constexpr int kTemporaryNameAttempts = 8;

std::string uniqueName(const std::string& finalPath) {
    const std::filesystem::path target(finalPath);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::random_device random;
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld-%08x.part", long(::getpid()), unsigned(random()));
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "." + name.
    std::string name = ".";
    name += target.filename().string();
    name += suffix;
    return (folder / name).string();
}

}  // namespace

TemporaryFile::~TemporaryFile() { discard(); }

std::string TemporaryFile::create(const std::string& finalPath) {
    discard();
    finalPath_ = finalPath;
    int error = 0;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        path_ = uniqueName(finalPath);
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

}  // namespace platform
