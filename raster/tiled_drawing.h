#pragma once

// The tiled compositor's drawing: the reference's triangle set-up, coverage,
// sampling and blending, restricted to one rectangle of the destination (a
// tile). Every pixel is computed from the request and its own position exactly
// as the reference computes it, so drawing a request tile by tile, in any
// order of tiles, gives the reference's bytes.

#include <cstdint>

#include "platform/bitmap.h"
#include "platform/compositor.h"
#include "raster/reference_geometry.h"
#include "raster/reference_sampling.h"

namespace raster::tiled {

using reference::SourceView;

// The reference's geometry: its triangle set-up is the tiled compositor's.
using reference::Edge;
using reference::PixelRectangle;
using reference::Plane;
using reference::setUpTriangle;
using reference::triangleCorners;
using reference::TriangleSetup;

using TriangleFunction = void (*)(const TriangleSetup&, const SourceView&, platform::Bitmap&,
                                  std::uint32_t opacity, const PixelRectangle& tile);

// The function that draws a triangle of operator `op` (known) inside a tile.
TriangleFunction triangleFunction(platform::composite::Operator op, bool bilinear);

// A picture rectangle ready to draw, as the reference sets it up.
struct RectangleJob {
    SourceView source;
    PixelRectangle bounds;          // inside the destination
    std::int64_t originX, originY;  // destination position of the rectangle's corner
    std::int32_t scaleX, scaleY;
    std::uint32_t opacity;
};

// False when the rectangle draws nothing.
bool setUpRectangle(const platform::PictureRectangle& rectangle, RectangleJob& job);

using RectangleFunction = void (*)(const RectangleJob&, platform::Bitmap&,
                                   const PixelRectangle& tile);
RectangleFunction rectangleFunction(platform::composite::Operator op, bool bilinear);

// Operators that leave a destination pixel exactly as it is where the source
// alpha αs is 0 (source over, destination over, destination out, source atop,
// xor, plus; and destination, which never changes anything): for them only
// the pixels whose sample may touch a texel of non-zero alpha matter.
bool keepsDestinationWhereTransparent(platform::composite::Operator op);

// True when αs = round(a · o / 65536) is 0 for every texel alpha a.
bool opacityHidesEverything(std::uint32_t opacity);

// The bounding box of a bitmap's texels whose alpha is not 0, in texels;
// empty when every texel is transparent.
struct VisibleBounds {
    std::int32_t left = 0, top = 0, right = -1, bottom = -1;  // inclusive
    bool empty() const { return left > right || top > bottom; }
};
VisibleBounds visibleBounds(const platform::Bitmap& bitmap);

// False only when no pixel of `area` (inside the triangle's bounds) can take
// a sample touching a texel inside `visible` of a width × height source; true
// whenever that cannot be shown.
bool mayTouchVisibleTexels(const TriangleSetup& setup, const PixelRectangle& area,
                           const VisibleBounds& visible, double width, double height);

}  // namespace raster::tiled
