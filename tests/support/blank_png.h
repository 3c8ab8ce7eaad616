#pragma once

// Large pictures in small files: 1-bit grey PNGs whose rows are all black,
// which deflate packs close to its 1032:1 limit.

#include <cstdint>
#include <filesystem>

namespace test_support {

// Writes a width × height 1-bit grey PNG, every pixel 0, at zlib's best
// compression. False when the file cannot be written.
bool writeBlankPng(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height);

}  // namespace test_support
