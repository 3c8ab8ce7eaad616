/*
 * Makes a WebGL 2 context on the page's canvas and owns it: open() creates it, makeCurrent()
 * selects it for drawing, and the destructor destroys it.
 */
#include "web/canvas_gl_window.h"

#include <emscripten/html5.h>

namespace web {

std::unique_ptr<CanvasGlWindow> CanvasGlWindow::open(std::string* reason) {
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    attributes.majorVersion = 2;
    attributes.minorVersion = 0;
    attributes.alpha = EM_FALSE;
    attributes.depth = EM_FALSE;
    attributes.stencil = EM_FALSE;
    // The compositor's own coverage, not the browser's multisampling.
    attributes.antialias = EM_FALSE;
    attributes.premultipliedAlpha = EM_FALSE;
    const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context =
        emscripten_webgl_create_context("#canvas", &attributes);
    // Emscripten returns a handle above zero on success, and zero or a negative error code on
    // failure, so there is no context to destroy here.
    if (context <= 0) {
        if (reason) *reason = "the browser gives the canvas no WebGL 2 context";
        return nullptr;
    }
    return std::unique_ptr<CanvasGlWindow>(new CanvasGlWindow(int(context)));
}

CanvasGlWindow::~CanvasGlWindow() { emscripten_webgl_destroy_context(context_); }

bool CanvasGlWindow::makeCurrent() {
    // Skips the switch when this context is already current, so repeated calls cost little.
    if (emscripten_webgl_get_current_context() == context_) return true;
    return emscripten_webgl_make_context_current(context_) == EMSCRIPTEN_RESULT_SUCCESS;
}

void CanvasGlWindow::drawableSize(int& width, int& height) {
    emscripten_webgl_get_drawing_buffer_size(context_, &width, &height);
}

}  // namespace web
