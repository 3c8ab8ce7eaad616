#pragma once

// The page's screen: the shown bitmap copied to the canvas (id "canvas") at
// every change, double-buffered like the other screens. A change is accepted
// at once; once the frame is on the canvas the screen hands the browser its
// turn (the demo's loop never blocks the page), then replies SafeToDraw and
// Displayed. With vsync the turn lasts until the next animation frame, as a
// window waits for its display; without it (headless runs, --no-vsync,
// --bench) only until the browser has handled what is waiting.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/compositor.h"
#include "platform/screen.h"

namespace web {

class CanvasScreen final : public platform::Screen {
public:
    using ShownCallback = std::function<void(const platform::Bitmap& shown, std::uint64_t index)>;

    // Shows `front` first; the canvas takes its size. `compositor` is not null.
    CanvasScreen(platform::Bitmap& front, std::unique_ptr<platform::Compositor> compositor,
                 bool vsync);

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
    ShownCallback shown_;
    std::uint64_t changes_ = 0;
    std::vector<std::uint32_t> rgba_;  // the canvas's bytes: R, G, B, A in memory order
};

}  // namespace web
