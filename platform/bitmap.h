#pragma once

// 32-bit ARGB bitmaps: one uint32_t word per pixel, alpha in the top byte, then
// red, green and blue. Rows are padded to a 64-byte boundary, so code that walks
// pixels must step by bytesPerRow(), never by width().

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

class Bitmap;

// What a compositor that does not finish its work inside each call (it records
// requests for later, or draws on another device) still owes a bitmap. The
// compositor attaches itself to every bitmap its pending requests write or
// read; a lock of the bitmap settles the debt first.
class PendingCompositing {
public:
    // Draws every pending request that writes or reads `bitmap` (and whatever
    // those depend on), so that its memory holds their pixels and the CPU may
    // read and change it. Never throws.
    virtual void settle(Bitmap& bitmap) = 0;
    // Waits until the pending requests that write `bitmap` are drawn where the
    // compositor draws them, without bringing the pixels into memory (a GPU
    // compositor waits for its fence); lock() settles. By default settles.
    virtual void finishDrawing(Bitmap& bitmap) { settle(bitmap); }
    // A fill of the inclusive rectangle (x0, y0)–(x1, y1), clipped and not
    // empty, with one word: true when the compositor takes it as a request of
    // its own, drawn in order with the others (the bitmap's memory then waits
    // for a settle like any other pixel the compositor writes); false to have
    // it settled and filled in memory.
    virtual bool fill(Bitmap& bitmap, int x0, int y0, int x1, int y1, std::uint32_t argb) {
        (void)bitmap, (void)x0, (void)y0, (void)x1, (void)y1, (void)argb;
        return false;
    }
    // `bitmap` is no longer yours: it is being destroyed, or another compositor
    // took it over. Drop everything kept for it; its requests have been settled.
    virtual void forget(Bitmap& bitmap) = 0;
    // Another compositor takes `bitmap` over: draw what is pending as settle()
    // does, forget it and detach from it, as one step with respect to your
    // own calls. The one taking over calls this holding no lock of its own,
    // so that no thread ever waits for a compositor's lock while holding
    // another's. By default settle(), forget(), then detach.
    virtual void letGo(Bitmap& bitmap);

protected:
    ~PendingCompositing() = default;
};

// The largest bitmap we ever allocate: larger requests are refused before any
// pixel memory is touched (a picture header can claim anything).
inline constexpr int kMaxBitmapSide = 32768;
inline constexpr std::int64_t kMaxBitmapPixels = std::int64_t{1} << 28;

// True when a width × height bitmap is within the limits above (both sides positive).
bool isAllocatableSize(std::int64_t width, std::int64_t height);

class Bitmap {
public:
    // Returns null for a size outside isAllocatableSize() or when memory runs out.
    // The pixels start as 0 (transparent black).
    static std::unique_ptr<Bitmap> allocate(int width, int height);
    // The same, for a caller that writes every pixel itself (a picture decoder):
    // the pixels start undefined and are not cleared first; only the padding past
    // each row's end is set to 0.
    static std::unique_ptr<Bitmap> allocateForOverwrite(int width, int height);

    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    ~Bitmap();

    int width() const { return width_; }
    int height() const { return height_; }
    int bytesPerRow() const { return bytesPerRow_; }

    // CPU access: settles what a compositor owes the bitmap, waits until every
    // compositing operation into it has finished, then returns the pixel memory.
    // Every lock() is paired with an unlock(), which counts a change.
    std::uint32_t* lock();
    void unlock();
    // Waits as lock() does until every compositing operation into the bitmap
    // has finished, without access (so without a change). A compositor that
    // holds the pixels elsewhere (on a GPU) may leave them there: lock() to
    // read them.
    void waitForCompositing();

    // Bumped by every unlock(): a copy of the pixels elsewhere (a GPU texture,
    // a cache) made at another count is stale.
    std::uint64_t changeCount() const { return changes_; }

    // The compositor with requests pending on this bitmap; null detaches. One at
    // a time: another compositor attaching itself settles the one before, which
    // then forgets the bitmap.
    void attachPendingCompositing(PendingCompositing* pending);
    PendingCompositing* pendingCompositing() const {
        return pending_.load(std::memory_order_acquire);
    }
    // Names `desired` instead only when the bitmap names `expected` (no one is
    // settled): true when it did. For compositors on several threads sharing
    // bitmaps, with PendingCompositing::letGo().
    bool replacePendingCompositing(PendingCompositing* expected, PendingCompositing* desired);

    // Direct access for compositors and tests; does not wait.
    std::uint32_t* row(int y) { return pixels_.get() + std::size_t(y) * stride(); }
    const std::uint32_t* row(int y) const { return pixels_.get() + std::size_t(y) * stride(); }
    std::uint32_t pixel(int x, int y) const { return row(y)[x]; }
    // Words per row (bytesPerRow / 4).
    int stride() const { return bytesPerRow_ / 4; }

    // Compositors bracket their writes with these so that lock() can wait for
    // them; a compositor that works asynchronously ends the bracket when done.
    void beginCompositing();
    void endCompositing();

private:
    Bitmap(int width, int height, int bytesPerRow, std::unique_ptr<std::uint32_t[]> pixels);

    int width_;
    int height_;
    int bytesPerRow_;
    std::unique_ptr<std::uint32_t[]> pixels_;
    std::atomic<PendingCompositing*> pending_{nullptr};
    std::uint64_t changes_ = 0;

    std::mutex pendingMutex_;
    std::condition_variable pendingDone_;
    int pendingCompositing_ = 0;
};

// A compositor's writes into a bitmap, from construction to destruction: while
// one is open, Bitmap::lock() waits.
class CompositingBracket {
public:
    explicit CompositingBracket(Bitmap& bitmap) : bitmap_(bitmap) { bitmap_.beginCompositing(); }
    ~CompositingBracket() { bitmap_.endCompositing(); }
    CompositingBracket(const CompositingBracket&) = delete;
    CompositingBracket& operator=(const CompositingBracket&) = delete;

private:
    Bitmap& bitmap_;
};

// Fills the inclusive rectangle (x0, y0)–(x1, y1) with one ARGB word, clipped to
// the bitmap; an empty or entirely outside rectangle changes nothing. The
// compositor with requests pending on the bitmap may take the fill as one of
// its own (PendingCompositing::fill); else it is settled and done in memory.
void fillRectangle(Bitmap& bitmap, int x0, int y0, int x1, int y1, std::uint32_t argb);

}  // namespace platform
