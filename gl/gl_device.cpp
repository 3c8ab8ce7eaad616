/*
 * Makes OpenGL contexts current for the compositor behind one interface, whether they come from
 * EGL without a display or from a window. The headless path checks the display's extensions,
 * creates a context, wraps it in a device that owns it and makes it current before handing it out.
 * Its display is shared by the whole process, while each context belongs to one device. Failures
 * come back as null with a reason, whose EGL error code must be read before another EGL call
 * replaces it.
 */
#include "gl/gl_device.h"

#include <epoxy/egl.h>

#include "platform/gl_window.h"

namespace gl {
namespace {

std::string eglErrorText() {
    char text[32];
    std::snprintf(text, sizeof text, "EGL error 0x%04x", unsigned(eglGetError()));
    return text;
}

void setReason(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
}

bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    // Padding both strings with spaces matches whole names only: "EGL_KHR_surfaceless" is not
    // found in a list that holds just "EGL_KHR_surfaceless_context".
    const std::string all = std::string(" ") + list + " ";
    return all.find(std::string(" ") + name + " ") != std::string::npos;
}

// One surfaceless display for the process: terminating it would take every
// other compositor's context with it, so it lives until the process ends.
EGLDisplay surfacelessDisplay(std::string* reason) {
    static EGLDisplay display = EGL_NO_DISPLAY;
    static std::string failure;
    static bool tried = false;
    // The first attempt decides for good: a failure is not retried, and later callers get its
    // stored text, since eglGetError() would no longer report it.
    if (tried) {
        if (display == EGL_NO_DISPLAY) setReason(reason, failure);
        return display;
    }
    tried = true;
    // Asked of EGL_NO_DISPLAY, this returns the client extensions, which can be read before any
    // display exists; null, where EGL does not support the query, counts as having none.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless") ||
        !hasExtension(clientExtensions, "EGL_EXT_platform_base")) {
        failure = "EGL offers no surfaceless platform (install Mesa's EGL driver, libegl-mesa0)";
        setReason(reason, failure);
        return EGL_NO_DISPLAY;
    }
    EGLDisplay candidate =
        eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (candidate == EGL_NO_DISPLAY || !eglInitialize(candidate, &major, &minor)) {
        failure = "cannot initialise EGL's surfaceless display: " + eglErrorText();
        setReason(reason, failure);
        return EGL_NO_DISPLAY;
    }
    display = candidate;
    return display;
}

class EglDevice final : public Device {
public:
    EglDevice(EGLDisplay display, EGLContext context) : display_(display), context_(context) {}
    ~EglDevice() override {
        // EGL puts off destroying a context while it is current, so it is released from this
        // thread first. The display is shared and stays initialised.
        if (eglGetCurrentContext() == context_)
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
    }

    bool makeCurrent() override {
        if (eglGetCurrentContext() == context_) return true;
        // Binding without surfaces depends on EGL_KHR_surfaceless_context, which
        // createHeadlessDevice() checks before it creates a context.
        return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
    }

private:
    EGLDisplay display_;
    EGLContext context_;
};

EGLContext createContext(EGLDisplay display, bool desktop) {
    // The bound API is per-thread state that decides which kind of context eglCreateContext()
    // makes, so it has to be set before each attempt.
    if (!eglBindAPI(desktop ? EGL_OPENGL_API : EGL_OPENGL_ES_API)) return EGL_NO_CONTEXT;
    const EGLint desktopAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        3,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    const EGLint esAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                                   EGL_NONE};
    return eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT,
                            desktop ? desktopAttributes : esAttributes);
}

// Borrows the window's context: it holds only a reference and destroys nothing, so ownership stays
// with the window.
class WindowDevice final : public Device {
public:
    explicit WindowDevice(platform::GlWindow& window) : window_(window) {}
    bool makeCurrent() override { return window_.makeCurrent(); }

private:
    platform::GlWindow& window_;
};

}  // namespace

std::unique_ptr<Device> createHeadlessDevice(std::string* reason) {
    EGLDisplay display = surfacelessDisplay(reason);
    if (display == EGL_NO_DISPLAY) return nullptr;
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (!hasExtension(extensions, "EGL_KHR_surfaceless_context") ||
        !hasExtension(extensions, "EGL_KHR_no_config_context")) {
        setReason(reason, "EGL cannot make a context without a surface");
        return nullptr;
    }
    EGLContext context = createContext(display, true);
    // OpenGL ES is tried only after desktop OpenGL fails, so the error code reported below belongs
    // to the ES attempt.
    if (context == EGL_NO_CONTEXT) context = createContext(display, false);
    if (context == EGL_NO_CONTEXT) {
        setReason(reason,
                  "EGL offers neither OpenGL 3.3 core nor OpenGL ES 3.0: " + eglErrorText());
        return nullptr;
    }
    // From here the device owns the context, so the early return below destroys it too; the error
    // text is built before that cleanup makes EGL calls of its own.
    auto device = std::make_unique<EglDevice>(display, context);
    if (!device->makeCurrent()) {
        setReason(reason, "cannot make the EGL context current: " + eglErrorText());
        return nullptr;
    }
    return device;
}

std::unique_ptr<Device> createWindowDevice(platform::GlWindow& window) {
    return std::make_unique<WindowDevice>(window);
}

}  // namespace gl
