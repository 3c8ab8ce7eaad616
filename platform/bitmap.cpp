/*
 * Allocates pixel memory with padded rows and makes CPU access wait for compositors. Two separate
 * things are tracked: an atomic pointer to the compositor that owes work, and a mutex-guarded
 * count of open write brackets. A lock first has the compositor settle, then sleeps until the
 * count is zero. Fills are offered to the attached compositor before they fall back to that lock.
 */
#include "platform/bitmap.h"

#include <algorithm>
#include <new>

namespace platform {

// The sides are checked before the product, so the 64-bit multiplication cannot overflow. Both
// limits matter: 32768 × 32768 is 2^30 pixels, four times the pixel limit.
bool isAllocatableSize(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= kMaxBitmapSide && height <= kMaxBitmapSide &&
           width * height <= kMaxBitmapPixels;
}

namespace {

// Rounds up to a multiple of 16 words: a width of 17 gives 32 words, or 128 bytes.
int wordsPerRowOf(int width) { return (width + 15) & ~15; }  // 64-byte rows

}  // namespace

std::unique_ptr<Bitmap> Bitmap::allocate(int width, int height) {
    if (!isAllocatableSize(width, height)) return nullptr;
    const int wordsPerRow = wordsPerRowOf(width);
    const std::size_t words = std::size_t(wordsPerRow) * std::size_t(height);
    // The trailing parentheses zero the words, padding included; nothrow turns exhausted memory
    // into a null result.
    std::unique_ptr<std::uint32_t[]> pixels(new (std::nothrow) std::uint32_t[words]());
    if (!pixels) return nullptr;
    return std::unique_ptr<Bitmap>(new Bitmap(width, height, wordsPerRow * 4, std::move(pixels)));
}

std::unique_ptr<Bitmap> Bitmap::allocateForOverwrite(int width, int height) {
    if (!isAllocatableSize(width, height)) return nullptr;
    const int wordsPerRow = wordsPerRowOf(width);
    const std::size_t words = std::size_t(wordsPerRow) * std::size_t(height);
    // Default-initialised: no write until the caller's own.
    std::unique_ptr<std::uint32_t[]> pixels(new (std::nothrow) std::uint32_t[words]);
    if (!pixels) return nullptr;
    if (wordsPerRow > width) {
        for (int y = 0; y < height; ++y) {
            std::uint32_t* row = pixels.get() + std::size_t(y) * std::size_t(wordsPerRow);
            std::fill(row + width, row + wordsPerRow, 0u);
        }
    }
    return std::unique_ptr<Bitmap>(new Bitmap(width, height, wordsPerRow * 4, std::move(pixels)));
}

Bitmap::Bitmap(int width, int height, int bytesPerRow, std::unique_ptr<std::uint32_t[]> pixels)
    : width_(width), height_(height), bytesPerRow_(bytesPerRow), pixels_(std::move(pixels)) {}

void PendingCompositing::letGo(Bitmap& bitmap) {
    settle(bitmap);
    forget(bitmap);
    // Detaches only if the bitmap still names this compositor, so one attached in the meantime
    // stays.
    bitmap.replacePendingCompositing(this, nullptr);
}

Bitmap::~Bitmap() {
    if (PendingCompositing* pending = pendingCompositing()) {
        pending->settle(*this);
        pending->forget(*this);
    }
}

void Bitmap::waitForCompositing() {
    if (PendingCompositing* pending = pendingCompositing()) pending->finishDrawing(*this);
    std::unique_lock lock(pendingMutex_);
    pendingDone_.wait(lock, [this] { return pendingCompositing_ == 0; });
}

std::uint32_t* Bitmap::lock() {
    // Settling comes before the mutex is taken: beginCompositing() and endCompositing() need that
    // same mutex, so a settle() that brackets its writes here would otherwise deadlock.
    if (PendingCompositing* pending = pendingCompositing()) pending->settle(*this);
    std::unique_lock lock(pendingMutex_);
    pendingDone_.wait(lock, [this] { return pendingCompositing_ == 0; });
    return pixels_.get();
}

void Bitmap::unlock() { ++changes_; }

void Bitmap::attachPendingCompositing(PendingCompositing* pending) {
    PendingCompositing* previous = pendingCompositing();
    // Attaching the same compositor again, or detaching with null, settles nothing.
    if (previous && pending && previous != pending) {
        // Taken over: the compositor before draws what it owes and lets go.
        previous->settle(*this);
        previous->forget(*this);
    }
    pending_.store(pending, std::memory_order_release);
}

bool Bitmap::replacePendingCompositing(PendingCompositing* expected, PendingCompositing* desired) {
    // On a mismatch the exchange writes the current pointer into the by-value parameter, so the
    // caller learns only that it failed.
    return pending_.compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
}

void Bitmap::beginCompositing() {
    std::lock_guard lock(pendingMutex_);
    ++pendingCompositing_;
}

void Bitmap::endCompositing() {
    {
        std::lock_guard lock(pendingMutex_);
        --pendingCompositing_;
    }
    pendingDone_.notify_all();
}

void fillRectangle(Bitmap& bitmap, int x0, int y0, int x1, int y1, std::uint32_t argb) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, bitmap.width() - 1);
    y1 = std::min(y1, bitmap.height() - 1);
    if (x0 > x1 || y0 > y1) return;
    // The compositor gets the rectangle already clipped and not empty. When it accepts, neither
    // lock() nor unlock() runs here, so this function does not bump the change count.
    if (PendingCompositing* pending = bitmap.pendingCompositing())
        if (pending->fill(bitmap, x0, y0, x1, y1, argb)) return;
    std::uint32_t* pixels = bitmap.lock();
    for (int y = y0; y <= y1; ++y) {
        std::uint32_t* row = pixels + std::size_t(y) * bitmap.stride();
        std::fill(row + x0, row + x1 + 1, argb);
    }
    bitmap.unlock();
}

}  // namespace platform
