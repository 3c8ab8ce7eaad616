/*
 * Supplies the OpenGL contexts that the compositor draws on, either a surfaceless EGL context of
 * its own or the one a window already has. Both factory functions go through the same steps: check
 * that the needed library is there, build the device, make its context current, and only then
 * probe the features, because the probe queries whichever context is current. A failed step
 * returns null and puts a one-line text in the caller's reason, if one was given. The surfaceless
 * display is shared by the whole process, while each headless device owns its context.
 */
#include "gl/gl_device.h"

#include <dlfcn.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>

#include "platform/gl_window.h"

namespace gl {
namespace {

// EGL 1.5's name for EGL_KHR_create_context's debug bit.
#ifndef EGL_CONTEXT_OPENGL_DEBUG
#define EGL_CONTEXT_OPENGL_DEBUG 0x31B0
#endif

#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

// The longest one glClientWaitSync may block on a desktop or ES context: long
// enough for a frame, short enough that a lost GPU is noticed.
constexpr std::uint64_t kLongestNativeClientWait = 50'000'000;

// eglGetError also resets the stored error, so this is called once per failure and before any
// further EGL call can replace the code.
std::string eglErrorText() {
    char text[32];
    std::snprintf(text, sizeof text, "EGL error 0x%04x", unsigned(eglGetError()));
    return text;
}

void setReason(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
}

// Padding both strings with spaces matches whole names only: "EGL_EXT_platform" is not found in a
// list that holds just "EGL_EXT_platform_base". A null list, which eglQueryString returns on
// failure, counts as having no extensions.
bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    const std::string all = std::string(" ") + list + " ";
    return all.find(std::string(" ") + name + " ") != std::string::npos;
}

// libepoxy loads libEGL at its first EGL call and aborts the process when it
// cannot; epoxy_has_egl() loads it without aborting.
bool eglLibraryPresent(std::string* reason) {
    if (epoxy_has_egl()) return true;
    setReason(reason, "libEGL.so.1 cannot be loaded (install libegl1 and Mesa's libegl-mesa0)");
    return false;
}

// One surfaceless display for the process: terminating it would take every
// other compositor's context with it, so it lives until the process ends.
EGLDisplay surfacelessDisplay(std::string* reason) {
    // The outcome of the first call is kept, failure included: later calls get the same display,
    // or the same text again, without another attempt.
    static EGLDisplay display = EGL_NO_DISPLAY;
    static std::string failure;
    static bool tried = false;
    if (tried) {
        if (display == EGL_NO_DISPLAY) setReason(reason, failure);
        return display;
    }
    tried = true;
    if (!eglLibraryPresent(&failure)) {
        setReason(reason, failure);
        return EGL_NO_DISPLAY;
    }
    // Asked without a display, EGL lists its client extensions, which have to be known before a
    // platform display can be requested.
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
    // Stored only once eglInitialize has succeeded, so a cached display other than EGL_NO_DISPLAY
    // is ready for use.
    display = candidate;
    return display;
}

class EglDevice final : public Device {
public:
    EglDevice(EGLDisplay display, EGLContext context) : display_(display), context_(context) {}
    ~EglDevice() override {
        // EGL puts off destroying a context that is still current, so it is released first.
        // Another context that is current at this point stays so.
        if (eglGetCurrentContext() == context_)
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
    }

    bool makeCurrent() override {
        // The compositor calls this at nearly every request; returning early spares a rebind,
        // which may flush the context.
        if (eglGetCurrentContext() == context_) return true;
        return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE;
    }
    const DeviceFeatures& features() const override { return features_; }
    void setFeatures(const DeviceFeatures& features) { features_ = features; }

private:
    EGLDisplay display_;
    EGLContext context_;
    DeviceFeatures features_;
};

// Makes a 3.3 core context or an ES 3.0 one, shared with no other. eglBindAPI comes first because
// eglCreateContext creates for the API bound at that moment. Passing no config relies on
// EGL_KHR_no_config_context, which the caller has checked.
EGLContext createContext(EGLDisplay display, bool desktop) {
    if (!eglBindAPI(desktop ? EGL_OPENGL_API : EGL_OPENGL_ES_API)) return EGL_NO_CONTEXT;
    // Key and value pairs closed by EGL_NONE. The longest list, desktop in a debug build, takes 4
    // + 2 + 2 + 1 = 9 of the 16 entries.
    EGLint attributes[16];
    int n = 0;
    attributes[n++] = EGL_CONTEXT_MAJOR_VERSION;
    attributes[n++] = 3;
    attributes[n++] = EGL_CONTEXT_MINOR_VERSION;
    attributes[n++] = desktop ? 3 : 0;
    if (desktop) {
        attributes[n++] = EGL_CONTEXT_OPENGL_PROFILE_MASK;
        attributes[n++] = EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT;
    }
    if (kDebugBuild) {
        attributes[n++] = EGL_CONTEXT_OPENGL_DEBUG;
        attributes[n++] = EGL_TRUE;
    }
    attributes[n++] = EGL_NONE;
    return eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
}

class WindowDevice final : public Device {
public:
    explicit WindowDevice(platform::GlWindow& window) : window_(window) {}
    bool makeCurrent() override { return window_.makeCurrent(); }
    const DeviceFeatures& features() const override { return features_; }
    void setFeatures(const DeviceFeatures& features) { features_ = features; }
    void drawableSize(int& width, int& height) override { window_.drawableSize(width, height); }
    void swapBuffers() override { window_.swapBuffers(); }

private:
    // Not owned: the window has to outlive the device, and its context is left alone when the
    // device goes.
    platform::GlWindow& window_;
    DeviceFeatures features_;
};

// Errors, undefined behaviour, deprecated or unportable use and performance
// warnings from the driver end a debug build at once, with the message, so
// that no test passes over one; notes and push/pop markers are ignored.
void GLAPIENTRY onDebugMessage(GLenum source, GLenum type, GLuint id, GLenum severity,
                               GLsizei length, const GLchar* message, const void* user) {
    (void)source, (void)length, (void)user;
    if (severity == GL_DEBUG_SEVERITY_NOTIFICATION || type == GL_DEBUG_TYPE_PUSH_GROUP ||
        type == GL_DEBUG_TYPE_POP_GROUP || type == GL_DEBUG_TYPE_MARKER ||
        type == GL_DEBUG_TYPE_OTHER)
        return;
    std::fprintf(stderr, "GL debug message %u (type 0x%04x, severity 0x%04x): %s\n", id, type,
                 severity, message);
    // abort() need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

}  // namespace

DeviceFeatures currentContextFeatures() {
    DeviceFeatures features;
    features.es = !epoxy_is_desktop_gl();
    features.bufferMapping = true;
    // In nanoseconds, so 50 ms a slice: the compositor's 500 ms limit for a frame is spent in
    // about ten waits. A value of 0 would make it poll only.
    features.longestClientWait = kLongestNativeClientWait;
    // Debug output is core from desktop OpenGL 4.3 (epoxy reports 43); a 3.3 or ES context needs
    // the extension here.
    const bool debug =
        (!features.es && epoxy_gl_version() >= 43) || epoxy_has_gl_extension("GL_KHR_debug");
    if (kDebugBuild && debug) {
        glEnable(GL_DEBUG_OUTPUT);
        // Synchronous output runs the callback inside the GL call that caused the message, so the
        // abort's stack shows that call.
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(onDebugMessage, nullptr);
        features.debugOutput = true;
    }
    return features;
}

std::unique_ptr<Device> createHeadlessDevice(std::string* reason) {
    platform::GlApi api = platform::GlApi::kAny;
    if (!platform::requestedGlApi(api, reason)) return nullptr;
    EGLDisplay display = surfacelessDisplay(reason);
    if (display == EGL_NO_DISPLAY) return nullptr;
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (!hasExtension(extensions, "EGL_KHR_surfaceless_context") ||
        !hasExtension(extensions, "EGL_KHR_no_config_context")) {
        setReason(reason, "EGL cannot make a context without a surface");
        return nullptr;
    }
    EGLContext context = EGL_NO_CONTEXT;
    // With kAny the desktop context is tried first and ES only if that fails; kEs skips the first
    // attempt and kCore the second.
    if (api != platform::GlApi::kEs) context = createContext(display, true);
    if (context == EGL_NO_CONTEXT && api != platform::GlApi::kCore)
        context = createContext(display, false);
    if (context == EGL_NO_CONTEXT) {
        const char* asked = api == platform::GlApi::kCore ? "OpenGL 3.3 core (VELMORA_GL=core)"
                            : api == platform::GlApi::kEs
                                ? "OpenGL ES 3.0 (VELMORA_GL=es)"
                                : "neither OpenGL 3.3 core nor OpenGL ES 3.0";
        // The error code belongs to the last attempt, so under kAny it is the ES one's.
        setReason(reason, std::string("EGL offers ") + (api == platform::GlApi::kAny ? "" : "no ") +
                              asked + ": " + eglErrorText());
        return nullptr;
    }
    auto device = std::make_unique<EglDevice>(display, context);
    if (!device->makeCurrent()) {
        // The text is built before the return destroys the device, whose own EGL calls would
        // overwrite the error.
        setReason(reason, "cannot make the EGL context current: " + eglErrorText());
        return nullptr;
    }
    device->setFeatures(currentContextFeatures());
    return device;
}

std::unique_ptr<Device> createWindowDevice(platform::GlWindow& window, std::string* reason) {
    // The window's context came from GLX (libGL, which the window back end
    // has loaded then) or from EGL; libepoxy resolves every GL call through
    // the one it belongs to and aborts when that library is missing.
    void* libGl = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
    // RTLD_NOLOAD loads nothing and gives a handle only if the library is already in the process,
    // so a non-null handle is taken as the sign of GLX.
    const bool glx = libGl != nullptr;
    if (libGl) dlclose(libGl);  // only the reference taken here
    if (!glx && !epoxy_has_egl()) {
        setReason(reason,
                  "neither libGL.so.1 (GLX) nor libEGL.so.1 is loaded for the window's context");
        return nullptr;
    }
    auto device = std::make_unique<WindowDevice>(window);
    if (!device->makeCurrent()) {
        setReason(reason, "cannot make the window's OpenGL context current");
        return nullptr;
    }
    device->setFeatures(currentContextFeatures());
    return device;
}

}  // namespace gl
