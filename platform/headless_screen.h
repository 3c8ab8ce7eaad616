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

    // What the shown callback does with the pixels, and so what a change
    // waits for before calling it (a lock of a shown bitmap always gives its
    // pixels).
    enum class ShownPixels {
        kInMemory,   // reads them: the compositor's work finished, pixels in memory
        kNotRead,    // never reads them: the work completed, the pixels left where drawn
        kReadLater,  // asks the compositor for a copy later (readBackLater): nothing waited for
    };

    // Opens on `front`, which is shown first, drawn by `compositor` (not null);
    // depth is reported as given. Without a callback a change completes the
    // compositor's work.
    HeadlessScreen(Bitmap& front, int depth, std::unique_ptr<Compositor> compositor);

    std::string monitorName() const override { return "Headless"; }
    int width() const override;
    int height() const override;
    int depth() const override { return depth_; }
    Compositor& compositor() override { return *compositor_; }
    bool changeScreenBuffer(ScreenBuffer& buffer) override;

    // Called with every bitmap a change shows, and the count of changes before it.
    void setShownCallback(ShownCallback callback, ShownPixels pixels = ShownPixels::kInMemory) {
        shown_ = std::move(callback);
        pixels_ = pixels;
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
    ShownPixels pixels_ = ShownPixels::kInMemory;
    int refusals_ = 0;
    std::uint64_t changes_ = 0;
};

}  // namespace platform
