#pragma once

// The resource cache: the GPU's copy of every bitmap the compositor has used,
// a texture of its size with a framebuffer object once something draws into
// it (checked complete once, when made). The pixels move between a bitmap's
// memory and its texture through gl_transfers.h.

#include <epoxy/gl.h>

#include <cstdint>
#include <unordered_map>

#include "platform/bitmap.h"

namespace gl {

// The bitmaps' words are ARGB, so their bytes in memory are B, G, R, A. They
// go to the GPU and come back as the bytes of GL_RGBA / GL_UNSIGNED_BYTE
// unchanged: GL's "red" holds blue and its "blue" red, which blending (channel
// by channel, alpha in its own place) never notices.
inline constexpr GLenum kPixelFormat = GL_RGBA;
inline constexpr GLenum kPixelType = GL_UNSIGNED_BYTE;

struct Surface {
    GLuint texture = 0;
    GLuint framebuffer = 0;
    bool framebufferComplete = false;
    int width = 0, height = 0;
    bool uploaded = false;             // the texture holds the bitmap's pixels of uploadedChange
    std::uint64_t uploadedChange = 0;  // the bitmap's change count then
    bool gpuNewer = false;             // drawn into since memory last got the pixels
};

class SurfaceCache {
public:
    SurfaceCache() = default;
    ~SurfaceCache();  // deletes what is left (the owner reads back first)
    SurfaceCache(const SurfaceCache&) = delete;
    SurfaceCache& operator=(const SurfaceCache&) = delete;

    Surface* find(const platform::Bitmap& bitmap);
    // The bitmap's surface with its texture made (uninitialised, not uploaded).
    Surface& surfaceOf(platform::Bitmap& bitmap);
    // Makes the surface's framebuffer; false when the driver does not accept
    // it as a draw target (the requests into it then draw nothing).
    bool makeDrawTarget(Surface& surface);
    // Drops the bitmap's surface; its GL objects too when `current` (the
    // context is current), else they go with the context.
    void erase(platform::Bitmap& bitmap, bool current);
    template <typename Function>
    void forEach(Function function) {
        for (auto& [bitmap, surface] : surfaces_) function(*bitmap, surface);
    }

private:
    static void release(Surface& surface);

    std::unordered_map<platform::Bitmap*, Surface> surfaces_;
};

}  // namespace gl
