#pragma once

// The compositing seam: textured screen-space triangles and scaled picture
// rectangles blended into a destination bitmap. The engine fills a request and
// hands it over; the compositor behind this interface may draw at once, record
// the request for later or send it to another device. The application chooses
// the compositor and hands it to the screen.
//
//     platform::TriangleBatch batch;
//     batch.op = platform::composite::Operator::kSourceOver;
//     batch.source = texture;  batch.destination = target;
//     batch.vertices = queue;  batch.vertexCount = n;  batch.triangleCount = n / 3;
//     composite::Result result = compositor.drawTriangles(batch);
//     …
//     compositor.finish();   // every pixel of the requests so far is in memory
//     compositor.complete(); // all drawn; pixels in memory only once a bitmap is locked
//     compositor.readBackLater(shown, record);   // a copy, handed over later …
//     compositor.drainReadBacks();               // … here at the latest

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/bitmap.h"

namespace platform {

// One screen-space vertex as the rasteriser consumes it: pixel position (x, y),
// texture coordinates (s, t) in texels and their divisor w. s, t and w are
// interpolated linearly on screen and the texture is sampled at (s / w, t / w).
struct CompositeVertex {
    float x, y, s, t, w;
};
static_assert(sizeof(CompositeVertex) == 20, "five packed floats");

namespace composite {

enum class Result : std::int32_t {
    kSuccess = 0,
    kInvalidRequest = 1,  // a null bitmap or vertex pointer
    kUnsupported = 3,     // an operator the compositor does not know
};

// Porter–Duff operators, in the classic numbering the engine passes through.
// A request may carry any 32-bit number; only these are drawn.
enum class Operator : std::int32_t {
    kClear = 0,
    kSource = 1,
    kDestination = 2,
    kSourceOver = 3,
    kDestinationOver = 4,
    kSourceIn = 5,
    kDestinationIn = 6,
    kSourceOut = 7,
    kDestinationOut = 8,
    kSourceAtop = 9,
    kDestinationAtop = 10,
    kXor = 11,
    kPlus = 12,
};
inline constexpr int kOperatorCount = 13;

constexpr bool isKnownOperator(Operator op) {
    return std::int32_t(op) >= std::int32_t(Operator::kClear) &&
           std::int32_t(op) <= std::int32_t(Operator::kPlus);
}

// Flag bits; other bits are ignored.
enum class Flags : std::uint32_t {
    kNone = 0,
    kBilinear = 0x04,                // bilinear texture filtering (else nearest)
    kClampToEdge = 0x08,             // texture coordinates clamp to the edge (always done)
    kRetainDestinationAlpha = 0x10,  // ignored: alpha follows the operator
};
constexpr Flags operator|(Flags a, Flags b) { return Flags(std::uint32_t(a) | std::uint32_t(b)); }
constexpr bool hasFlag(Flags flags, Flags flag) {
    return (std::uint32_t(flags) & std::uint32_t(flag)) != 0;
}

// What the engine always passes.
inline constexpr Flags kEngineFlags =
    Flags::kBilinear | Flags::kClampToEdge | Flags::kRetainDestinationAlpha;

// Source opacity in 16.16 fixed point.
inline constexpr std::int32_t kOpaque = 65536;

}  // namespace composite

// Textured triangles: triangle i uses vertices 3i, 3i+1, 3i+2, or the index
// triple at 3i when indices is not null. A triangle with an index not below
// vertexCount is skipped.
struct TriangleBatch {
    composite::Operator op = composite::Operator::kSourceOver;
    const Bitmap* source = nullptr;
    Bitmap* destination = nullptr;
    const CompositeVertex* vertices = nullptr;
    std::uint32_t vertexCount = 0;
    const std::uint16_t* indices = nullptr;
    std::uint32_t triangleCount = 0;
    std::optional<std::int32_t> sourceOpacity;  // 16.16; absent means opaque
    composite::Flags flags = composite::kEngineFlags;
};

// A rectangle of a picture, scaled per axis, with its top-left corner at
// (destinationX, destinationY). The source rectangle is clipped to the picture
// (the clipped rectangle is what lands at that corner), the scaled result to the
// destination. A scale ≤ 0 or an empty rectangle draws nothing.
struct PictureRectangle {
    composite::Operator op = composite::Operator::kSourceOver;
    const Bitmap* source = nullptr;
    Bitmap* destination = nullptr;
    int sourceLeft = 0;
    int sourceTop = 0;
    int sourceWidth = 0;
    int sourceHeight = 0;
    int destinationX = 0;
    int destinationY = 0;
    std::int32_t scaleX = 65536;                // 16.16
    std::int32_t scaleY = 65536;                // 16.16
    std::optional<std::int32_t> sourceOpacity;  // 16.16; absent means opaque
    composite::Flags flags = composite::kEngineFlags;
};

class Compositor {
public:
    virtual ~Compositor() = default;

    // Both check the operator first (kUnsupported), then the pointers
    // (kInvalidRequest), and answer at once; a request that passes both is
    // drawn, now or later, and returns kSuccess. Neither reads or writes
    // outside any bitmap or array, whatever the numbers in the request;
    // neither throws. The request's arrays need not outlive the call; its
    // bitmaps must live until the request is drawn (finish(), or a lock of
    // one of them).
    virtual composite::Result drawTriangles(const TriangleBatch& batch) = 0;
    virtual composite::Result drawRectangle(const PictureRectangle& rectangle) = 0;

    // Draws every request accepted so far and returns when their pixels are in
    // the bitmaps' memory. A compositor that draws inside each call has nothing
    // to do.
    virtual void finish() {}
    // Draws every request accepted so far and returns when they are drawn, the
    // pixels left where they were drawn (a lock of a bitmap brings them to memory).
    virtual void complete() { finish(); }

    // A copy of `bitmap`'s pixels as the requests so far leave them, handed to
    // `ready` (valid during the call; null when the copy was lost) once it is in
    // memory: within a later readBackLater() or drainReadBacks() at the latest,
    // in the order asked. The compositor ending drops what it was not handed.
    // By default at once, as finish() and a wait for the bitmap leave it.
    using ReadBackReady = std::function<void(const Bitmap* pixels)>;
    virtual void readBackLater(Bitmap& bitmap, const ReadBackReady& ready) {
        finish();
        bitmap.waitForCompositing();
        ready(&bitmap);
    }
    // Hands every copy still on its way to its `ready`.
    virtual void drainReadBacks() {}
};

}  // namespace platform
