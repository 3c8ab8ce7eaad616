#pragma once

// Where the GL compositor's context comes from, and what it may do there. The
// compositor draws only through OpenGL 3.3 core or OpenGL ES 3.0 calls that
// WebGL 2 also has; what differs between an EGL context without a display, a
// window's context and a browser's is behind this interface:
//
//     device                         GL compositor
//     makes the context current   →  every GL call of the compositor
//     features()                  →  which shaders, whether buffers map, how
//                                    long a client wait may block
//     present(): swaps            →  after the shown bitmap is drawn into the
//                                    default framebuffer
//
// A device that is current stays current until the compositor goes: nothing
// else makes another context current on its thread between the compositor's
// calls, except another compositor (which makeCurrent() then undoes).

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class GlWindow;
}

namespace gl {

// What the device's context offers the compositor.
struct DeviceFeatures {
    bool es = false;  // OpenGL ES 3.0 (or WebGL 2): GLSL ES 3.00 shaders
    // glMapBufferRange (not in WebGL 2, whose buffers are written and read by copies).
    bool bufferMapping = true;
    // The longest a glClientWaitSync may block, in nanoseconds: 0 allows polls
    // only (WebGL 2 leaves it to the browser, most give 0). The compositor
    // never waits longer than this in one call, and never in a loop that would
    // add up to a second.
    std::uint64_t longestClientWait = 0;
    // A bilinear draw over a whole texture may take the texture unit's
    // filter (gl_programs.cpp). Not on WebGL 2: the page's gl is held to a
    // level of the reference on its pictures, which SwiftShader's filter
    // misses by one more (tests/web).
    bool filteredSampling = true;
    // GL_KHR_debug's message callback is installed (debug builds).
    bool debugOutput = false;
};

class Device {
public:
    virtual ~Device() = default;
    // Makes the context current on the calling thread (cheap when it is).
    virtual bool makeCurrent() = 0;
    virtual const DeviceFeatures& features() const = 0;
    // A device that shows frames: the size of the default framebuffer
    // (0 × 0 without one) and the swap that shows what was drawn into it.
    virtual void drawableSize(int& width, int& height) {
        width = 0;
        height = 0;
    }
    virtual void swapBuffers() {}
};

// An OpenGL 3.3 core context, else OpenGL ES 3.0 (as VELMORA_GL asks:
// platform::requestedGlApi), without
// a display or a surface. Null, with a one-line reason, when none can be made;
// never aborts when libEGL or a driver is missing (libepoxy is asked first).
std::unique_ptr<Device> createHeadlessDevice(std::string* reason);

// The context `window` made (current when called); the window outlives the
// device. Null, with a one-line reason, when libepoxy cannot reach the
// library the context came from (libGL for GLX, libEGL for EGL).
std::unique_ptr<Device> createWindowDevice(platform::GlWindow& window, std::string* reason);

// The features a context current on the calling thread offers, debug output
// installed in debug builds. Devices call it once their context is current.
DeviceFeatures currentContextFeatures();

}  // namespace gl
