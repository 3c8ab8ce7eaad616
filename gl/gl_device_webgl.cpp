// The devices of the web build: a browser's WebGL 2 context, which the page's
// canvas makes (a platform::GlWindow), in place of the EGL and window devices
// of gl_device.cpp. WebGL 2 is OpenGL ES 3.0 without mapped buffers, and
// leaves a client wait to the browser, which allows polls only.

#include <string>

#include "gl/gl_device.h"
#include "platform/gl_window.h"

namespace gl {
namespace {

void setReason(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
}

class WebGlDevice final : public Device {
public:
    explicit WebGlDevice(platform::GlWindow& canvas) : canvas_(canvas) {
        features_.es = true;
        features_.bufferMapping = false;
        features_.longestClientWait = 0;
        features_.filteredSampling = false;
    }
    bool makeCurrent() override { return canvas_.makeCurrent(); }
    const DeviceFeatures& features() const override { return features_; }
    void drawableSize(int& width, int& height) override { canvas_.drawableSize(width, height); }
    void swapBuffers() override { canvas_.swapBuffers(); }

private:
    platform::GlWindow& canvas_;
    DeviceFeatures features_;
};

}  // namespace

DeviceFeatures currentContextFeatures() {
    DeviceFeatures features;
    features.es = true;
    features.bufferMapping = false;
    features.longestClientWait = 0;
    features.filteredSampling = false;
    return features;
}

std::unique_ptr<Device> createHeadlessDevice(std::string* reason) {
    setReason(reason, "a page has no context without its canvas");
    return nullptr;
}

std::unique_ptr<Device> createWindowDevice(platform::GlWindow& canvas, std::string* reason) {
    auto device = std::make_unique<WebGlDevice>(canvas);
    if (!device->makeCurrent()) {
        setReason(reason, "cannot make the canvas's WebGL 2 context current");
        return nullptr;
    }
    return device;
}

}  // namespace gl
