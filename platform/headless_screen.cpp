#include "platform/headless_screen.h"

namespace platform {

HeadlessScreen::HeadlessScreen(Bitmap& front, int depth, std::unique_ptr<Compositor> compositor)
    : front_(&front), shownBitmap_(&front), depth_(depth), compositor_(std::move(compositor)) {}

int HeadlessScreen::width() const { return front_->width(); }

int HeadlessScreen::height() const { return front_->height(); }

bool HeadlessScreen::changeScreenBuffer(ScreenBuffer& buffer) {
    if (refusals_ > 0) {
        --refusals_;
        return false;
    }
    Bitmap& shown = buffer.bitmap();
    // Nothing is scanned out, so the bitmap taken off the screen is free at once
    // and the new one is "on screen" at once. The callback still must not see a
    // bitmap that a compositor is drawing into: wait for that first. Without
    // a callback that reads them the pixels may stay where they were drawn.
    const ShownPixels pixels = shown_ ? pixels_ : ShownPixels::kNotRead;
    if (pixels == ShownPixels::kInMemory)
        compositor_->finish();
    else if (pixels == ShownPixels::kNotRead)
        compositor_->complete();
    shown.waitForCompositing();
    shownBitmap_ = &shown;
    const std::uint64_t index = changes_++;
    if (shown_) shown_(shown, index);
    if (buffer.safePort) buffer.safePort->reply(DisplayNotification::SafeToDraw);
    if (buffer.displayPort) buffer.displayPort->reply(DisplayNotification::Displayed);
    return true;
}

}  // namespace platform
