#pragma once

// The page's screen: the shown bitmap copied to the canvas (id "canvas") at
// every change, double-buffered like the other screens. A change is accepted
// at once; once the frame is on the canvas the screen hands the browser its
// turn (the demo's loop never blocks the page), then replies SafeToDraw and
// Displayed. With vsync the turn lasts until the next animation frame, as a
// window waits for its display; without it (headless runs, --no-vsync,
// --bench) only until the browser has handled what is waiting. With the gl
// compositor the canvas is its WebGL canvas and the compositor presents the
// frame itself, from the pixels it holds on the GPU.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/compositor.h"
#include "platform/gl_window.h"
#include "platform/screen.h"

namespace web {

class CanvasScreen final : public platform::Screen {
public:
    // The shown bitmap may still hold its pixels on the GPU: lock() to read them.
    using ShownCallback = std::function<void(platform::Bitmap& shown, std::uint64_t index)>;

    // Shows `front` first; the canvas takes its size. `compositor` is not null;
    // `presenter`, when given, is the part of it that shows a bitmap (gl).
    CanvasScreen(platform::Bitmap& front, std::unique_ptr<platform::Compositor> compositor,
                 bool vsync, platform::WindowPresenter* presenter = nullptr);

    std::string monitorName() const override { return "Canvas"; }
    int width() const override;
    int height() const override;
    int depth() const override { return 32; }
    platform::Compositor& compositor() override { return *compositor_; }
    bool changeScreenBuffer(platform::ScreenBuffer& buffer) override;

    // Called with every shown bitmap (after it is on the canvas) and the count of changes before
    // it.
    void setShownCallback(ShownCallback callback) { shown_ = std::move(callback); }

private:
    void present(const platform::Bitmap& shown);

    platform::Bitmap* front_;
    std::unique_ptr<platform::Compositor> compositor_;
    bool vsync_;
    platform::WindowPresenter* presenter_;
    ShownCallback shown_;
    std::uint64_t changes_ = 0;
    std::vector<std::uint32_t> rgba_;  // the canvas's bytes: R, G, B, A in memory order
};

}  // namespace web
