#pragma once

// Where the GL compositor's context comes from: an EGL context that needs no
// display (Mesa's surfaceless platform), or the context a window made. Every
// GL call of the compositor is made with its device's context current.

#include <memory>
#include <string>

namespace platform {
class GlWindow;
}

namespace gl {

class Device {
public:
    virtual ~Device() = default;
    // Makes the context current on the calling thread (cheap when it is).
    virtual bool makeCurrent() = 0;
};

// An OpenGL 3.3 core context, else OpenGL ES 3.0, without a display or a
// surface. Null, with a one-line reason, when none can be made.
std::unique_ptr<Device> createHeadlessDevice(std::string* reason);

// The context `window` made; the window outlives the device.
std::unique_ptr<Device> createWindowDevice(platform::GlWindow& window);

}  // namespace gl
