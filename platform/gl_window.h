#pragma once

// The small seam between a window that draws with OpenGL and a compositor that
// draws on its context, so that neither knows the other's library:
//
//     window back end                      GL compositor
//     opens the window and its context  →  draws every request on that context
//     at a change of screen buffer      →  present(shown): the shown bitmap is
//                                          drawn into the window and swapped

#include <string>

#include "platform/bitmap.h"

namespace platform {

// The OpenGL API asked for by the environment variable VELMORA_GL: "core"
// (OpenGL 3.3 core only) or "es" (OpenGL ES 3.0 only); unset or empty tries
// core, then ES. Every context the program makes, headless or in a window,
// follows it.
enum class GlApi { kAny, kCore, kEs };
// False, with a one-line reason, for any other value.
bool requestedGlApi(GlApi& api, std::string* reason);

// A window with an OpenGL context, made by the window back end.
class GlWindow {
public:
    // Makes the window's context current on the calling thread.
    virtual bool makeCurrent() = 0;
    // Shows what was drawn into the window's default framebuffer.
    virtual void swapBuffers() = 0;
    // The default framebuffer's size in pixels.
    virtual void drawableSize(int& width, int& height) = 0;

protected:
    ~GlWindow() = default;
};

// A compositor that shows a bitmap itself, from the pixels it holds on the
// GPU, instead of the screen reading the bitmap's memory.
class WindowPresenter {
public:
    // Draws every pending request, then `shown` scaled into the window with
    // its aspect kept (black around it), and swaps, without waiting for the
    // GPU to finish the frame (with vsync the swap keeps at most one frame in
    // flight beyond the one shown). False when it cannot (the screen then
    // shows the bitmap's memory itself).
    virtual bool present(Bitmap& shown) = 0;

protected:
    ~WindowPresenter() = default;
};

}  // namespace platform
