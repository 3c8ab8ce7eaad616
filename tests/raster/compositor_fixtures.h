#pragma once

// Small bitmaps and geometry shared by the compositor tests.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/bitmap.h"
#include "platform/compositor.h"
#include "raster/reference_compositor.h"
#include "tests/support/composite_printing.h"

namespace compositor_test {

using platform::Bitmap;
using platform::CompositeVertex;
using Operator = platform::composite::Operator;
using Result = platform::composite::Result;
using Flags = platform::composite::Flags;

inline std::unique_ptr<Bitmap> filledBitmap(int width, int height, std::uint32_t argb) {
    auto bitmap = Bitmap::allocate(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bitmap->row(y)[x] = argb;
    return bitmap;
}

// Texels given row by row.
inline std::unique_ptr<Bitmap> bitmapOf(int width, int height, std::vector<std::uint32_t> texels) {
    auto bitmap = Bitmap::allocate(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap->row(y)[x] = texels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    return bitmap;
}

// Every texel from a function of its position.
template <typename Function>
std::unique_ptr<Bitmap> bitmapFrom(int width, int height, Function texel) {
    auto bitmap = Bitmap::allocate(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bitmap->row(y)[x] = texel(x, y);
    return bitmap;
}

// A quad as two triangles (one of each winding, sharing the diagonal), its four
// corners top-left, top-right, bottom-right, bottom-left given as vertices.
inline void appendQuad(std::vector<CompositeVertex>& vertices, CompositeVertex topLeft,
                       CompositeVertex topRight, CompositeVertex bottomRight,
                       CompositeVertex bottomLeft) {
    vertices.insert(vertices.end(), {topLeft, topRight, bottomRight});
    vertices.insert(vertices.end(), {topLeft, bottomLeft, bottomRight});
}

// An axis-aligned quad whose texture coordinates run from (s0, t0) at (x0, y0)
// to (s1, t1) at (x1, y1), all with the one w (s and t are premultiplied by it).
inline void appendRectangle(std::vector<CompositeVertex>& vertices, float x0, float y0, float x1,
                            float y1, float s0, float t0, float s1, float t1, float w = 1.0f) {
    appendQuad(vertices, {x0, y0, s0 * w, t0 * w, w}, {x1, y0, s1 * w, t0 * w, w},
               {x1, y1, s1 * w, t1 * w, w}, {x0, y1, s0 * w, t1 * w, w});
}

inline platform::TriangleBatch batchOf(platform::composite::Operator op, const Bitmap& source,
                                       Bitmap& destination,
                                       const std::vector<CompositeVertex>& vertices) {
    platform::TriangleBatch batch;
    batch.op = op;
    batch.source = &source;
    batch.destination = &destination;
    batch.vertices = vertices.data();
    batch.vertexCount = std::uint32_t(vertices.size());
    batch.triangleCount = std::uint32_t(vertices.size() / 3);
    return batch;
}

inline platform::PictureRectangle wholePicture(platform::composite::Operator op,
                                               const Bitmap& picture, Bitmap& destination, int x,
                                               int y, std::int32_t scale = 65536) {
    platform::PictureRectangle rectangle;
    rectangle.op = op;
    rectangle.source = &picture;
    rectangle.destination = &destination;
    rectangle.sourceWidth = picture.width();
    rectangle.sourceHeight = picture.height();
    rectangle.destinationX = x;
    rectangle.destinationY = y;
    rectangle.scaleX = scale;
    rectangle.scaleY = scale;
    return rectangle;
}

inline int channel(std::uint32_t argb, int shift) { return int(argb >> shift) & 0xFF; }

// The operators scene: a 4 × 4 texture with an alpha gradient across and a
// green ramp down, and for each operator a triangle of its own 16 × 16 cell.
inline std::unique_ptr<Bitmap> operatorsTexture() {
    return bitmapFrom(4, 4, [](int x, int y) {
        return std::uint32_t(40 + 60 * x) << 24 | 0xFF0000u | std::uint32_t(80 * y) << 8;
    });
}
inline std::vector<CompositeVertex> operatorCellTriangle(int op) {
    const float left = float(op % 4 * 16), top = float(op / 4 * 16);
    return {{left + 1.5f, top + 1, 0, 0, 1},
            {left + 15.5f, top + 4, 4, 0, 1},
            {left + 5.25f, top + 15.5f, 1, 4, 1}};
}

}  // namespace compositor_test
