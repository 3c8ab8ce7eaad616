#pragma once

// A double-buffered display ("screen"): bitmaps are shown in turn through
// screen buffers, and each accepted change is confirmed by two notifications
// replied to the ports the caller put into the buffer.
//
//     ScreenBuffer back(backBitmap);
//     back.safePort = &safe;  back.displayPort = &shown;
//     while (!screen.changeScreenBuffer(back)) {}   // a refusal is retried at once
//     safe.waitSignal();                            // the old bitmap may be drawn into

#include <string>

#include "platform/bitmap.h"
#include "platform/compositor.h"
#include "platform/message_port.h"

namespace platform {

// The handle that makes one bitmap the visible one. The bitmap is not owned.
class ScreenBuffer {
public:
    explicit ScreenBuffer(Bitmap& bitmap) : bitmap_(&bitmap) {}
    ScreenBuffer(const ScreenBuffer&) = delete;
    ScreenBuffer& operator=(const ScreenBuffer&) = delete;

    Bitmap& bitmap() const { return *bitmap_; }

    // Where the display replies after a change to this buffer; null ports get nothing.
    MessagePort* safePort = nullptr;
    MessagePort* displayPort = nullptr;

private:
    Bitmap* bitmap_;
};

struct DisplayMode {
    int width = 0;
    int height = 0;
    int depth = 32;
};

class Screen {
public:
    virtual ~Screen() = default;

    // The name of the display the screen is on, for the progress line; never empty.
    virtual std::string monitorName() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual int depth() const = 0;

    // The compositor that draws into this screen's bitmaps.
    virtual Compositor& compositor() = 0;

    // Makes the buffer's bitmap the shown one. Returns false when the change is
    // refused (the caller retries). Once accepted, replies exactly one SafeToDraw
    // to buffer.safePort (when the bitmap taken off the screen may be drawn
    // into) and one Displayed to buffer.displayPort (when the new one is shown).
    virtual bool changeScreenBuffer(ScreenBuffer& buffer) = 0;
};

}  // namespace platform
