#pragma once

// Textures for scene tests, made in memory (no picture files).

#include <cstdint>
#include <memory>

#include "engine/texture.h"
#include "platform/bitmap.h"

namespace scene_test {

// An ARGB texture of the given size, filled by colour(x, y).
template <typename Colour>
std::shared_ptr<engine::ZentTexture> makeTexture(int width, int height, Colour colour) {
    auto texture = engine::createTexture(nullptr, width, height, engine::kZentPixelFormatARGB32);
    platform::Bitmap* bitmap = texture->getBitMap();
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = bitmap->row(y);
        for (int x = 0; x < width; ++x) {
            row[x] = colour(x, y);
        }
    }
    return texture;
}

inline std::shared_ptr<engine::ZentTexture> makeTexture(int width, int height) {
    return engine::createTexture(nullptr, width, height, engine::kZentPixelFormatARGB32);
}

}  // namespace scene_test
