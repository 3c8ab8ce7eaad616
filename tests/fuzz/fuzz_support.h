#pragma once

// What the fuzz targets share: the input as a file the loaders can open by
// path (a memory file, no disk), a check that stops the run on a broken
// property, and a reader that turns fuzz bytes into values.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

// Reports the broken property and aborts, which libFuzzer records as a finding.
#define FUZZ_REQUIRE(condition, ...)                                   \
    do {                                                               \
        if (!(condition)) {                                            \
            std::fprintf(stderr, "property broken: %s: ", #condition); \
            std::fprintf(stderr, __VA_ARGS__);                         \
            std::fprintf(stderr, "\n");                                \
            std::abort();                                              \
        }                                                              \
    } while (0)

// A regular file in memory, opened by path through /proc/self/fd: what the
// loaders need, without touching the disk.
class MemoryFile {
public:
    explicit MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    void assign(const std::uint8_t* data, std::size_t size) {
        if (ftruncate(fd_, 0) != 0) std::abort();
        std::size_t written = 0;
        while (written < size) {
            const ssize_t n = pwrite(fd_, data + written, size - written, off_t(written));
            if (n <= 0) std::abort();
            written += std::size_t(n);
        }
    }
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

// Values taken from the front of the fuzz input; once it is used up, zeros.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() { return std::uint16_t(u8() | u8() << 8); }
    std::uint32_t u32() { return std::uint32_t(u16()) | std::uint32_t(u16()) << 16; }
    std::int32_t i32() { return std::int32_t(u32()); }
    float rawFloat() {
        const std::uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace fuzz
