#include "web/canvas_screen.h"

#include <emscripten/emscripten.h>

namespace web {
namespace {

// Puts width × height RGBA bytes at `pixels` on the canvas. The memory is
// read here, in the module, where emscripten keeps HEAPU8 up to date when
// another thread has grown the memory.
EM_JS(void, putCanvasPixels, (const void* pixels, int width, int height), {
    Module.velmoraPage.present(HEAPU8.subarray(pixels, pixels + width * height * 4), width, height);
});

// The browser's turn: until the next animation frame, or until the tasks
// already waiting have run.
EM_ASYNC_JS(void, yieldToBrowser, (int untilAnimationFrame),
            { await Module.velmoraPage.yieldToBrowser(untilAnimationFrame); });

}  // namespace

CanvasScreen::CanvasScreen(platform::Bitmap& front,
                           std::unique_ptr<platform::Compositor> compositor, bool vsync,
                           platform::WindowPresenter* presenter)
    : front_(&front), compositor_(std::move(compositor)), vsync_(vsync), presenter_(presenter) {}

int CanvasScreen::width() const { return front_->width(); }

int CanvasScreen::height() const { return front_->height(); }

void CanvasScreen::present(const platform::Bitmap& shown) {
    const int width = shown.width();
    const int height = shown.height();
    rgba_.resize(std::size_t(width) * std::size_t(height));
    // ARGB words to the canvas's bytes, opaque: a cleared bitmap's alpha is 0.
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* row = shown.row(y);
        std::uint32_t* out = rgba_.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = row[x];
            // Little-endian memory order R, G, B, A.
            out[x] =
                0xFF000000u | ((pixel & 0xFFu) << 16) | (pixel & 0xFF00u) | ((pixel >> 16) & 0xFFu);
        }
    }
    putCanvasPixels(rgba_.data(), width, height);
}

bool CanvasScreen::changeScreenBuffer(platform::ScreenBuffer& buffer) {
    platform::Bitmap& shown = buffer.bitmap();
    if (presenter_) {
        presenter_->present(shown);
    } else {
        compositor_->finish();
        shown.waitForCompositing();
        present(shown);
    }
    const std::uint64_t index = changes_++;
    if (shown_) shown_(shown, index);
    yieldToBrowser(vsync_ ? 1 : 0);
    if (buffer.safePort) buffer.safePort->reply(platform::DisplayNotification::SafeToDraw);
    if (buffer.displayPort) buffer.displayPort->reply(platform::DisplayNotification::Displayed);
    return true;
}

}  // namespace web
