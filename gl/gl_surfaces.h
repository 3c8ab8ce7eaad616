#pragma once

// The resource cache: the GPU's copy of every bitmap the compositor has used,
// a texture of its size with a framebuffer object once something draws into
// it (checked complete once, when made), and the transfers between a bitmap's
// memory and its texture.

#include <epoxy/gl.h>

#include <cstdint>
#include <unordered_map>

#include "gl/gl_statistics.h"
#include "platform/bitmap.h"

namespace gl {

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
    explicit SurfaceCache(Statistics& statistics);
    ~SurfaceCache();  // deletes what is left (the owner reads back first)
    SurfaceCache(const SurfaceCache&) = delete;
    SurfaceCache& operator=(const SurfaceCache&) = delete;

    Surface* find(const platform::Bitmap& bitmap);
    // The bitmap's surface with its texture made (uninitialised, not uploaded).
    Surface& surfaceOf(platform::Bitmap& bitmap);
    // Makes the surface's framebuffer; false when the driver does not accept
    // it as a draw target (the requests into it then draw nothing).
    bool makeDrawTarget(Surface& surface);
    void erase(platform::Bitmap& bitmap);
    template <typename Function>
    void forEach(Function function) {
        for (auto& [bitmap, surface] : surfaces_) function(*bitmap, surface);
    }

    // The bitmap's memory into its texture, through a pixel buffer.
    void upload(platform::Bitmap& bitmap, Surface& surface);
    // The texture's pixels into the bitmap's memory (waits for the GPU).
    void readBack(platform::Bitmap& bitmap, Surface& surface);
    // The inclusive rectangle filled with one ARGB word on the GPU.
    void clear(Surface& surface, int x0, int y0, int x1, int y1, std::uint32_t argb);

private:
    static void release(Surface& surface);

    Statistics& statistics_;
    std::unordered_map<platform::Bitmap*, Surface> surfaces_;
    GLuint uploadBuffer_ = 0;
};

}  // namespace gl
