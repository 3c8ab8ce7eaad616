#pragma once

// The page's canvas with a WebGL 2 context, as a window with an OpenGL
// context is to the gl compositor: the browser shows what was drawn into the
// default framebuffer once the demo's loop gives it its turn, so a swap does
// nothing itself.

#include <memory>
#include <string>

#include "platform/gl_window.h"

namespace web {

class CanvasGlWindow final : public platform::GlWindow {
public:
    // On the canvas (id "canvas"), already sized; null, with a one-line reason,
    // when the browser gives no WebGL 2 context.
    static std::unique_ptr<CanvasGlWindow> open(std::string* reason);
    ~CanvasGlWindow();
    CanvasGlWindow(const CanvasGlWindow&) = delete;
    CanvasGlWindow& operator=(const CanvasGlWindow&) = delete;

    bool makeCurrent() override;
    void swapBuffers() override {}
    void drawableSize(int& width, int& height) override;

private:
    explicit CanvasGlWindow(int context) : context_(context) {}
    int context_;
};

}  // namespace web
