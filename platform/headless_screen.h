#pragma once

// A screen without a window: bitmaps in memory, each change accepted at once
// and both notifications replied immediately. Nothing is shown; a callback may
// look at every shown bitmap (to record frames).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/compositor.h"
#include "platform/screen.h"

namespace platform {

class HeadlessScreen final : public Screen {
public:
    using ShownCallback = std::function<void(const Bitmap& shown, std::uint64_t index)>;

    // Opens on `front`, which is shown first, drawn by `compositor` (not null);
    // depth is reported as given. A change finishes the compositor's work
    // first: with its pixels in memory when the shown callback reads them,
    // else only completed (a lock of a shown bitmap still gives its pixels).
    HeadlessScreen(Bitmap& front, int depth, std::unique_ptr<Compositor> compositor);

    std::string monitorName() const override { return "Headless"; }
    int width() const override;
    int height() const override;
    int depth() const override { return depth_; }
    Compositor& compositor() override { return *compositor_; }
    bool changeScreenBuffer(ScreenBuffer& buffer) override;

    // Called with every bitmap a change shows, and the count of changes before
    // it; `readsPixels` false for a callback that never reads the shown pixels.
    void setShownCallback(ShownCallback callback, bool readsPixels = true) {
        shown_ = std::move(callback);
        readsPixels_ = readsPixels;
    }
    // The next `count` changes are refused (to exercise the caller's retry).
    void refuseNextChanges(int count) { refusals_ = count; }
    std::uint64_t changeCount() const { return changes_; }
    const Bitmap& shownBitmap() const { return *shownBitmap_; }

private:
    Bitmap* front_;
    Bitmap* shownBitmap_;
    int depth_;
    std::unique_ptr<Compositor> compositor_;
    ShownCallback shown_;
    bool readsPixels_ = true;
    int refusals_ = 0;
    std::uint64_t changes_ = 0;
};

}  // namespace platform
