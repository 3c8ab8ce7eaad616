#pragma once

// A rendering context over an in-memory double-buffered screen, for scene tests
// that draw or look at what the context received.

#include <cstdint>
#include <memory>

#include "engine/context.h"
#include "platform/bitmap.h"
#include "platform/headless_screen.h"
#include "platform/screen.h"

namespace scene_test {

class HeadlessContext {
public:
    explicit HeadlessContext(int width = 64, int height = 64)
        : front(platform::Bitmap::allocate(width, height)),
          back(platform::Bitmap::allocate(width, height)),
          frontBuffer(*front),
          backBuffer(*back),
          screen(*front) {
        platform::Bitmap* bitmaps[2] = {front.get(), back.get()};
        platform::ScreenBuffer* buffers[2] = {&frontBuffer, &backBuffer};
        context = std::make_unique<ZentContext>(&screen, bitmaps, buffers, 2);
    }

    ZentContext& operator*() { return *context; }
    ZentContext* operator->() { return context.get(); }
    ZentContext* get() { return context.get(); }

private:
    std::unique_ptr<platform::Bitmap> front;
    std::unique_ptr<platform::Bitmap> back;
    platform::ScreenBuffer frontBuffer;
    platform::ScreenBuffer backBuffer;
    platform::HeadlessScreen screen;
    std::unique_ptr<ZentContext> context;
};

}  // namespace scene_test
