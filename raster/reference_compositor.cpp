#include "raster/reference_compositor.h"

#include "raster/reference_blending.h"

// How the reference compositor works
//
// Coverage. Vertex positions are snapped to 1/256 pixel (kSubPixelBits)
// and every edge is an exact int64 edge function on the snapped positions. A
// pixel (i, j) is covered when its centre (i + 0.5, j + 0.5) is inside the
// triangle; a centre exactly on an edge belongs to the triangle only when the
// edge is a top edge (horizontal, interior below) or a left edge (interior to
// its right). Two triangles sharing an edge walk it in opposite directions, so
// exactly one of them owns every centre on it: no gaps, nothing blended twice.
// For each row the covered x-range is solved from the three edge functions with
// integer divisions, so only covered pixels are visited.
//
// Interpolation. s, t and w are planes over the screen, evaluated directly at
// each pixel centre (no running sums), so a pixel's value does not depend on
// where its span starts, on clipping or on which rows are drawn. The texture is
// sampled at (s / w, t / w) texels, texel (u, v) having its centre at
// (u + 0.5, v + 0.5), clamped to the edge texels; NaN coordinates become 0.
//
// Blending. See compositePixel in reference_blending.h for the operators and their rounding.
//
// Rows. Nothing carries from one destination row to the next: every row is
// computed from the triangle's setup (or the rectangle's geometry) and its own
// index. That is what lets a request be drawn in bands of rows, in any order.
//
// The flag word, bit by bit: 0x04 bilinear filtering (otherwise nearest); 0x08
// clamp to edge, which we always do (there is no wrapping mode); 0x10 (keep the
// destination alpha) is ignored: alpha always follows the operator. Other bits
// are ignored.
//
// The code follows those steps: reference_triangles.cpp (set-up and coverage),
// reference_sampling.h, reference_blending.h, reference_pictures.cpp (scaled
// picture rectangles) and reference_rows.h (drawing only some rows).

namespace raster {

using platform::composite::Result;

Result ReferenceCompositor::drawTriangles(const TriangleBatch& batch) {
    if (const Result result = checkTriangles(batch); result != Result::kSuccess) return result;
    platform::CompositingBracket bracket(*batch.destination);
    return drawTrianglesInRows(batch, RowBands{});
}

Result ReferenceCompositor::drawRectangle(const PictureRectangle& rectangle) {
    if (const Result result = checkRectangle(rectangle); result != Result::kSuccess) return result;
    platform::CompositingBracket bracket(*rectangle.destination);
    return drawRectangleInRows(rectangle, RowBands{});
}

std::unique_ptr<platform::Compositor> createReferenceCompositor() {
    return std::make_unique<ReferenceCompositor>();
}

}  // namespace raster
