#pragma once

// The transfers between a bitmap's memory and its surface on the GPU: uploads
// through a pixel buffer, read-backs, and fills done as clears.

#include <epoxy/gl.h>

#include <cstdint>

#include "gl/gl_statistics.h"
#include "gl/gl_surfaces.h"
#include "platform/bitmap.h"

namespace gl {

class Transfers {
public:
    explicit Transfers(Statistics& statistics);
    ~Transfers();
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

    // The bitmap's memory into its texture, through a pixel buffer.
    void upload(platform::Bitmap& bitmap, Surface& surface);
    // The texture's pixels into the bitmap's memory (waits for the GPU).
    void readBack(platform::Bitmap& bitmap, Surface& surface);
    // The inclusive rectangle filled with one ARGB word on the GPU.
    void clear(Surface& surface, int x0, int y0, int x1, int y1, std::uint32_t argb);

private:
    Statistics& statistics_;
    GLuint uploadBuffer_ = 0;
};

}  // namespace gl
