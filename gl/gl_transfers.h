#pragma once

// The transfers between a bitmap's memory and its surface on the GPU: uploads
// through a pixel buffer, read-backs (at once, or through a ring of pixel
// buffers mapped a frame later), and fills done as clears.

#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "gl/gl_statistics.h"
#include "gl/gl_surfaces.h"
#include "platform/bitmap.h"
#include "platform/compositor.h"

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

// Copies of surfaces read into pixel-pack buffers with a fence each, mapped
// and handed over later (the oldest first), so that the calling thread does
// not wait for the GPU to reach the copy. Needs buffer mapping.
class ReadBackRing {
public:
    // Waits for a fence as the device allows.
    using FenceWait = std::function<void(GLsync)>;
    using Ready = platform::Compositor::ReadBackReady;

    ReadBackRing(Statistics& statistics, FenceWait wait);
    // Drops what was not handed over.
    ~ReadBackRing();
    ReadBackRing(const ReadBackRing&) = delete;
    ReadBackRing& operator=(const ReadBackRing&) = delete;

    // Starts the copy of `surface` (a complete framebuffer), handing over the
    // oldest first when every buffer is taken. `ready` is called with the
    // pixels (valid during the call; null when the buffer could not be
    // mapped) at the hand-over, never after the ring ends.
    void start(const Surface& surface, Ready ready);
    // Hands over the oldest copies until at most `left` are on their way.
    void handOverAllBut(int left);
    int pending() const { return pending_; }

    // A copy on its way and the next one (start() hands the oldest over when
    // both are taken).
    static constexpr int kBuffers = 2;

private:
    struct Slot {
        GLuint buffer = 0;
        std::size_t capacity = 0;
        GLsync fence = nullptr;
        Ready ready;
        int width = 0, height = 0;
    };
    static std::size_t rowBytes(const Slot& slot);
    void handOver(Slot& slot);

    Statistics& statistics_;
    FenceWait wait_;
    std::array<Slot, kBuffers> slots_;
    int oldest_ = 0;                             // the slot handed over next
    int pending_ = 0;                            // slots from oldest_ on that hold a copy
    std::unique_ptr<platform::Bitmap> staging_;  // what a ready callback is given
};

}  // namespace gl
