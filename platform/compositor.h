#pragma once

// The compositing seam: textured screen-space triangles and scaled picture
// rectangles blended into a destination bitmap. The engine fills a request and
// hands it over; the compositor behind this interface may be our software
// reference rasteriser or, later, a faster one.
//
//     platform::TriangleBatch batch;
//     batch.op = platform::composite::kSourceOver;  batch.source = texture;  batch.destination = target;
//     batch.vertices = queue;  batch.vertexCount = n;  batch.triangleCount = n / 3;
//     int result = compositor.drawTriangles(batch);   // 0, or kUnsupported

#include <cstdint>
#include <memory>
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

// Results.
inline constexpr int kSuccess = 0;
inline constexpr int kInvalidRequest = 1;  // a null bitmap or vertex pointer
inline constexpr int kUnsupported = 3;     // an operator we do not know

// Operators, in the classic Porter–Duff numbering.
enum Operator : int {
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

// Source opacity in 16.16 fixed point.
inline constexpr std::int32_t kOpaque = 65536;

// Flag bits. The engine always passes kEngineFlags.
inline constexpr std::uint32_t kFlagBilinear = 0x04;      // bilinear texture filtering (else nearest)
inline constexpr std::uint32_t kFlagClampToEdge = 0x08;   // texture coordinates clamp to the edge
inline constexpr std::uint32_t kFlagRetainDstAlpha = 0x10; // ignored by us: alpha follows the operator
inline constexpr std::uint32_t kEngineFlags = 0x1C;

// Tag numbers of the compositing contract. Our requests are typed structs; the
// numbers document which field carries what.
inline constexpr std::uint32_t kTagSourceLeft = 0x80000000;      // PictureRectangle::sourceLeft
inline constexpr std::uint32_t kTagSourceTop = 0x80000001;       // PictureRectangle::sourceTop
inline constexpr std::uint32_t kTagSourceWidth = 0x80000002;     // PictureRectangle::sourceWidth
inline constexpr std::uint32_t kTagSourceHeight = 0x80000003;    // PictureRectangle::sourceHeight
inline constexpr std::uint32_t kTagSourceOpacity = 0x80000008;   // sourceOpacity
inline constexpr std::uint32_t kTagScaleX = 0x8000000A;          // PictureRectangle::scaleX
inline constexpr std::uint32_t kTagScaleY = 0x8000000B;          // PictureRectangle::scaleY
inline constexpr std::uint32_t kTagFlags = 0x80000012;           // flags
inline constexpr std::uint32_t kTagDestinationX = 0x80000014;    // PictureRectangle::destinationX
inline constexpr std::uint32_t kTagDestinationY = 0x80000015;    // PictureRectangle::destinationY
inline constexpr std::uint32_t kTagVertexArray = 0x8000001E;     // TriangleBatch::vertices
inline constexpr std::uint32_t kTagIndexArray = 0x8000001F;      // TriangleBatch::indices
inline constexpr std::uint32_t kTagVertexFormat = 0x80000020;    // always kVertexFormatXYSTW
inline constexpr std::uint32_t kTagTriangleCount = 0x80000021;   // TriangleBatch::triangleCount
inline constexpr std::uint32_t kVertexFormatXYSTW = 2;

}  // namespace composite

// Textured triangles: triangle i uses vertices 3i, 3i+1, 3i+2, or the index
// triple at 3i when indices is not null. A triangle with an index not below
// vertexCount is skipped.
struct TriangleBatch {
    int op = composite::kSourceOver;
    const Bitmap* source = nullptr;
    Bitmap* destination = nullptr;
    const CompositeVertex* vertices = nullptr;
    std::uint32_t vertexCount = 0;
    const std::uint16_t* indices = nullptr;
    std::uint32_t triangleCount = 0;
    std::optional<std::int32_t> sourceOpacity;  // 16.16; absent means opaque
    std::uint32_t flags = composite::kEngineFlags;
};

// A rectangle of a picture, scaled per axis, with its top-left corner at
// (destinationX, destinationY). The source rectangle is clipped to the picture
// (the clipped rectangle is what lands at that corner), the scaled result to the
// destination. A scale ≤ 0 or an empty rectangle draws nothing.
struct PictureRectangle {
    int op = composite::kSourceOver;
    const Bitmap* source = nullptr;
    Bitmap* destination = nullptr;
    int sourceLeft = 0;
    int sourceTop = 0;
    int sourceWidth = 0;
    int sourceHeight = 0;
    int destinationX = 0;
    int destinationY = 0;
    std::int32_t scaleX = 65536;  // 16.16
    std::int32_t scaleY = 65536;  // 16.16
    std::optional<std::int32_t> sourceOpacity;  // 16.16; absent means opaque
    std::uint32_t flags = composite::kEngineFlags;
};

class Compositor {
public:
    virtual ~Compositor() = default;

    // Both return composite::kSuccess, kUnsupported for an unknown operator or
    // kInvalidRequest for missing pointers. Neither reads or writes outside any
    // bitmap or array, whatever the numbers in the request; neither throws.
    virtual int drawTriangles(const TriangleBatch& batch) = 0;
    virtual int drawRectangle(const PictureRectangle& rectangle) = 0;
};

// Our exact software rasteriser, the reference every other compositor is
// tested against.
std::unique_ptr<Compositor> createSoftwareCompositor();

}  // namespace platform
