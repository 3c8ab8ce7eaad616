#include "web/frame_hash.h"

#include <vector>

namespace web {

std::uint64_t fnv1a(const unsigned char* bytes, std::size_t size, std::uint64_t hash) {
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= kFnvPrime;
    }
    return hash;
}

namespace {

// Row y of the frame as the frame writer packs it: R, G, B per pixel.
void packRow(const platform::Bitmap& frame, int y, unsigned char* rgb) {
    const std::uint32_t* row = frame.row(y);
    for (int x = 0; x < frame.width(); ++x) {
        const std::uint32_t pixel = row[x];
        rgb[3 * std::size_t(x) + 0] = static_cast<unsigned char>(pixel >> 16);
        rgb[3 * std::size_t(x) + 1] = static_cast<unsigned char>(pixel >> 8);
        rgb[3 * std::size_t(x) + 2] = static_cast<unsigned char>(pixel);
    }
}

}  // namespace

std::uint64_t frameHash(const platform::Bitmap& frame) {
    // One row at a time: a frame's hash needs no copy of the whole frame.
    std::vector<unsigned char> rgb(std::size_t(frame.width()) * 3);
    std::uint64_t hash = kFnvOffsetBasis;
    for (int y = 0; y < frame.height(); ++y) {
        packRow(frame, y, rgb.data());
        hash = fnv1a(rgb.data(), rgb.size(), hash);
    }
    return hash;
}

std::vector<unsigned char> frameRgb(const platform::Bitmap& frame) {
    const std::size_t rowBytes = std::size_t(frame.width()) * 3;
    std::vector<unsigned char> rgb(rowBytes * std::size_t(frame.height()));
    for (int y = 0; y < frame.height(); ++y)
        packRow(frame, y, rgb.data() + rowBytes * std::size_t(y));
    return rgb;
}

std::string hexDigits(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[std::size_t(i)] = kDigits[value & 15];
    return text;
}

}  // namespace web
