#pragma once

// The hash a page reports for each shown frame (`?hash`): FNV-1a, 64 bits, over
// the frame as opaque 8-bit R, G, B bytes, rows top to bottom and pixels left to
// right: the bytes the PNG frame writer stores for it. A test compares it with
// the same hash of a native recording's frames.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bitmap.h"

namespace web {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325u;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3u;

// FNV-1a over `size` bytes, continuing from `hash`.
std::uint64_t fnv1a(const unsigned char* bytes, std::size_t size,
                    std::uint64_t hash = kFnvOffsetBasis);

// The frame's hash. Reads the pixels as they are: the caller has waited for
// the compositing (a shown bitmap has). Alpha and the rows' padding are not hashed.
std::uint64_t frameHash(const platform::Bitmap& frame);

// The bytes the hash is over: width × height × 3, R, G, B, rows top to bottom.
// What a page's `capture` keeps of a frame.
std::vector<unsigned char> frameRgb(const platform::Bitmap& frame);

// 16 lowercase hex digits.
std::string hexDigits(std::uint64_t value);

}  // namespace web
