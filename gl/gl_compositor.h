#pragma once

// The OpenGL compositor: the compositing seam's requests drawn on the GPU, the
// screen bitmaps' pixels held there as framebuffer objects and every source
// bitmap as a texture (uploaded on first use and again only when its change
// count moves). Requests are queued into one indexed vertex stream and drawn
// in as few draw calls as their state changes allow, at finish(), at a lock
// of a bitmap they touch, or at a present.
//
//     std::string reason;
//     auto compositor = gl::createHeadlessCompositor(&reason);   // null: reason says why
//     compositor->drawTriangles(batch);  …
//     compositor->finish();   // the pixels are in the bitmaps' memory
//
// Sampling and the opacity follow the reference compositor's fixed point
// exactly (the fragment shader fetches the texels and weighs them itself);
// coverage and blending are the GPU's, so a pixel may differ from the
// reference on a triangle's edge, and by the blender's rounding: none for
// clear, source, destination and plus (the shader hands the blender whole
// levels, rounded as the reference rounds them), at most one level a pass for
// the other operators, so N passes over a pixel may end N levels off. A
// request whose source is its destination is drawn by the reference itself,
// in memory, which reads what the request has already written as it goes.
//
// The CPU waits for the GPU only where it reads pixels (a lock, finish()),
// where it is asked to (complete()) or hands a bitmap to another compositor;
// a present swaps without waiting, and before the next swap waits only for
// the frame before it, so that at most one frame is in flight beyond the one
// shown.
//
// Files by concern: gl_programs (shaders), gl_surfaces (textures and
// framebuffers), gl_transfers (uploads, read-backs, clears), gl_vertex_stream
// (the streamed, indexed geometry), gl_device (where the context comes from).
//
// Single-threaded: every call, and every lock of a bitmap it holds, comes from
// one thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gl/gl_statistics.h"
#include "platform/compositor.h"
#include "platform/gl_window.h"
#include "raster/timing_compositor.h"

namespace gl {

class Device;

class GlCompositor final : public platform::Compositor,
                           public platform::PendingCompositing,
                           public platform::WindowPresenter,
                           public raster::SettleTiming {
public:
    // Takes a device; throws a std::string with the reason when its context
    // cannot run the compositor. With a device that shows frames (a window),
    // present() draws into it.
    explicit GlCompositor(std::unique_ptr<Device> device);
    ~GlCompositor() override;

    platform::composite::Result drawTriangles(const platform::TriangleBatch& batch) override;
    platform::composite::Result drawRectangle(const platform::PictureRectangle& rectangle) override;
    void finish() override;
    // Sends what is queued and waits until the GPU has drawn it all (a fence),
    // reading nothing back: a lock of a bitmap reads it back then.
    void complete() override;
    // Through a ring of pixel buffers with a fence each: the copy of a bitmap
    // the GPU holds newer than memory is mapped at the next call (once that
    // call's draws are sent) or at a drain; others (and every copy without
    // buffer mapping, as on WebGL 2) are handed over at once, after the ones
    // before them. The bitmap's own memory is left as it was: a lock still
    // reads it back.
    void readBackLater(platform::Bitmap& bitmap, const ReadBackReady& ready) override;
    void drainReadBacks() override;

    // A lock reads the bitmap back (after drawing what is queued); a wait
    // without access sends what is queued to the GPU and does not wait for it
    // (every later use of the bitmap is on the same context, which keeps the
    // order); a fill of a bitmap the GPU holds, or of the whole of one it
    // draws into, is a clear there.
    void settle(platform::Bitmap& bitmap) override;
    void finishDrawing(platform::Bitmap& bitmap) override;
    bool fill(platform::Bitmap& bitmap, int x0, int y0, int x1, int y1,
              std::uint32_t argb) override;
    void forget(platform::Bitmap& bitmap) override;

    bool present(platform::Bitmap& shown) override;

    // GL_RENDERER and GL_VERSION of the context.
    const std::string& renderer() const;
    const std::string& version() const;
    // The largest width and height of a bitmap it draws with (the GPU's
    // largest texture); a request with a larger bitmap is accepted and draws
    // nothing.
    int maxBitmapSide() const;
    const Statistics& statistics() const;

    // The time spent inside bitmap locks, waits and fills (drawing what was
    // queued, waiting for the GPU, reading back) since the last call, which a
    // measure of the compositor's calls does not see.
    std::chrono::nanoseconds takeSettleTime() override;
    // The calling thread's time spent handing work to the GPU since the last
    // call: the requests, the stream's uploads and draw calls, clears and
    // presents, without reading pixels back or waiting for the GPU.
    std::chrono::nanoseconds takeSubmitTime();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A headless compositor on an EGL context without a display. Null, with a
// one-line reason, when no such context can be made.
std::unique_ptr<GlCompositor> createHeadlessCompositor(std::string* reason);

// A compositor on `window`'s context (which it makes current), presenting
// into the window. Null, with a one-line reason, when it cannot run there.
std::unique_ptr<GlCompositor> createWindowCompositor(platform::GlWindow& window,
                                                     std::string* reason);

// True for Mesa's CPU renderers (llvmpipe, softpipe) and others that draw on
// the CPU: a window is better served by the software compositor then.
bool isSoftwareRenderer(std::string_view renderer);

}  // namespace gl
