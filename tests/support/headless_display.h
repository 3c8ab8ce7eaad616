#pragma once

// A double-buffered in-memory display with a context over it, for tests that
// draw: the same set-up the program makes for a headless run.
//
//     test_support::HeadlessDisplay display(64, 64);
//     ZentContext& context = display.context();
//     … draw …;  context.swapBuffers();
//     const platform::Bitmap& frame = display.screen().shownBitmap();

#include <memory>

#include "engine/context.h"
#include "platform/bitmap.h"
#include "platform/compositor.h"
#include "platform/headless_screen.h"
#include "tests/support/test_compositor.h"

namespace test_support {

class HeadlessDisplay {
public:
    explicit HeadlessDisplay(
        int width = 64, int height = 64,
        std::unique_ptr<platform::Compositor> compositor = createTestCompositor())
        : front_(platform::Bitmap::allocate(width, height)),
          back_(platform::Bitmap::allocate(width, height)),
          frontBuffer_(*front_),
          backBuffer_(*back_),
          screen_(*front_, 32, std::move(compositor)) {
        platform::Bitmap* bitmaps[2] = {front_.get(), back_.get()};
        platform::ScreenBuffer* buffers[2] = {&frontBuffer_, &backBuffer_};
        context_ = std::make_shared<ZentContext>(&screen_, bitmaps, buffers, 2);
    }

    ZentContext& context() { return *context_; }
    const std::shared_ptr<ZentContext>& sharedContext() { return context_; }
    platform::HeadlessScreen& screen() { return screen_; }
    platform::Bitmap& front() { return *front_; }
    platform::Bitmap& back() { return *back_; }

private:
    std::unique_ptr<platform::Bitmap> front_;
    std::unique_ptr<platform::Bitmap> back_;
    platform::ScreenBuffer frontBuffer_;
    platform::ScreenBuffer backBuffer_;
    platform::HeadlessScreen screen_;
    std::shared_ptr<ZentContext> context_;
};

}  // namespace test_support
