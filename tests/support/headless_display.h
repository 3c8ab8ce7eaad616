#pragma once

// A double-buffered in-memory display with a context over it, for tests that
// draw: the same set-up the program makes for a headless run.
//
//     test_support::HeadlessDisplay display(64, 64);
//     ZentContext& context = display.context();
//     … draw …;  context.swapBuffers();
//     const platform::Bitmap& frame = display.screen().shownBitmap();

#include <memory>
#include <vector>

#include "engine/context.h"
#include "platform/bitmap.h"
#include "platform/compositor.h"
#include "platform/headless_screen.h"

namespace test_support {

class HeadlessDisplay {
public:
    explicit HeadlessDisplay(int width = 64, int height = 64,
                             std::unique_ptr<platform::Compositor> compositor = platform::createSoftwareCompositor())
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

// Records what reaches the compositor (and forwards it), so that tests can
// look at the passes a frame made.
class RecordingCompositor final : public platform::Compositor {
public:
    struct Call {
        bool triangles;
        int op;
        const platform::Bitmap* source;
        std::uint32_t triangleCount;
        bool indexed;
        bool withOpacity;
    };

    explicit RecordingCompositor(std::unique_ptr<platform::Compositor> inner = platform::createSoftwareCompositor())
        : inner_(std::move(inner)) {}

    int drawTriangles(const platform::TriangleBatch& batch) override {
        calls.push_back({true, batch.op, batch.source, batch.triangleCount, batch.indices != nullptr,
                         batch.sourceOpacity.has_value()});
        return inner_->drawTriangles(batch);
    }
    int drawRectangle(const platform::PictureRectangle& rectangle) override {
        calls.push_back({false, rectangle.op, rectangle.source, 0, false, rectangle.sourceOpacity.has_value()});
        return inner_->drawRectangle(rectangle);
    }

    std::vector<Call> calls;

private:
    std::unique_ptr<platform::Compositor> inner_;
};

}  // namespace test_support
