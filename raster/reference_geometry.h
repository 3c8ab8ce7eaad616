#pragma once

// The reference compositor's geometry, shared by every compositor that must
// give its bytes: vertices snapped to sub-pixels, exact integer edge functions
// with the top-left rule, attribute planes over the screen, and the exact
// sample positions of scaled pictures. Whoever draws with these draws the
// reference's pixels, whatever rows or tiles it visits.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "platform/bitmap.h"
#include "platform/compositor.h"
#include "raster/raster_config.h"
#include "raster/reference_blending.h"
#include "raster/reference_sampling.h"

namespace raster::reference {

using platform::CompositeVertex;

inline constexpr std::int64_t kSubPixel = kSubPixelScale;
inline constexpr std::int64_t kHalfPixel = kSubPixel / 2;

// Floor and ceiling of a / b for b > 0.
inline std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
inline std::int64_t ceilDivide(std::int64_t a, std::int64_t b) { return -floorDivide(-a, b); }

// The same for b = kSubPixel; an arithmetic shift is a floor division.
inline std::int64_t floorToPixel(std::int64_t a) { return a >> kSubPixelBits; }
inline std::int64_t ceilToPixel(std::int64_t a) { return -((-a) >> kSubPixelBits); }

struct SnappedVertex {
    std::int64_t x, y;  // sub-pixels
    double s, t, w;
};

inline bool snapVertex(const CompositeVertex& vertex, SnappedVertex& snapped) {
    // Written so that NaN fails as well.
    if (!(std::fabs(vertex.x) <= kMaxCoordinate) || !(std::fabs(vertex.y) <= kMaxCoordinate))
        return false;
    snapped.x = std::int64_t(std::floor(double(vertex.x) * double(kSubPixel) + 0.5));
    snapped.y = std::int64_t(std::floor(double(vertex.y) * double(kSubPixel) + 0.5));
    snapped.s = vertex.s;
    snapped.t = vertex.t;
    snapped.w = vertex.w;
    return true;
}

// E(px, py) = dx · (py − ay) − dy · (px − ax) for the edge from a to a + (dx, dy),
// positive inside a triangle of positive area. A pixel centre is inside the edge
// when E ≥ threshold: 0 for top and left edges, 1 for the others.
struct Edge {
    std::int64_t ax, ay, dx, dy;
    std::int64_t threshold;
};

inline Edge makeEdge(const SnappedVertex& a, const SnappedVertex& b) {
    const std::int64_t dx = b.x - a.x, dy = b.y - a.y;
    // With positive area (clockwise on a y-down screen) the interior is to the
    // right of the direction of travel: an edge going up (dy < 0) has it on its
    // right, i.e. is a left edge; a horizontal edge going right has it below.
    const bool topOrLeft = dy < 0 || (dy == 0 && dx > 0);
    return {a.x, a.y, dx, dy, topOrLeft ? 0 : 1};
}

// Narrows [left, right] to the pixels of row centre py inside the edge.
inline void clipSpanToEdge(const Edge& edge, std::int64_t py, std::int64_t& left,
                           std::int64_t& right) {
    // E at the centre of pixel column i: e0 + step · i.
    const std::int64_t e0 = edge.dx * (py - edge.ay) - edge.dy * (kHalfPixel - edge.ax);
    const std::int64_t step = -edge.dy * kSubPixel;
    if (step > 0) {
        left = std::max(left, ceilDivide(edge.threshold - e0, step));
    } else if (step < 0) {
        right = std::min(right, floorDivide(e0 - edge.threshold, -step));
    } else if (e0 < edge.threshold) {
        right = left - 1;
    }
}

// An attribute at the centre of pixel (i, j): base + perX · i + perY · j.
struct Plane {
    double base, perX, perY;
};

inline Plane makePlane(double a0, double a1, double a2, const double (&x)[3], const double (&y)[3],
                       double area) {
    const double d1 = a1 - a0, d2 = a2 - a0;
    const double perX = (d1 * (y[2] - y[0]) - d2 * (y[1] - y[0])) / area;
    const double perY = (d2 * (x[1] - x[0]) - d1 * (x[2] - x[0])) / area;
    return {a0 + perX * (0.5 - x[0]) + perY * (0.5 - y[0]), perX, perY};
}

// An inclusive rectangle of destination pixels.
struct PixelRectangle {
    std::int64_t left, top, right, bottom;
};

struct TriangleSetup {
    Edge edges[3];
    PixelRectangle bounds;  // the centres it may cover, inside the destination
    Plane s, t, w;
};

// The set-up of one triangle for a width × height destination; false when the
// triangle is skipped: a coordinate beyond the limit or not finite, no area, no
// pixel centre of its bounding box inside the destination, or bounds rows that
// `wanted(top, bottom)` declines (checked before the edges and planes are made).
// Pixel i can be covered only when its centre 256 i + 128 lies within the
// vertices' range.
template <typename Wanted>
bool setUpTriangle(const CompositeVertex& a, const CompositeVertex& b, const CompositeVertex& c,
                   int width, int height, TriangleSetup& setup, Wanted wanted) {
    SnappedVertex v0, v1, v2;
    if (!snapVertex(a, v0) || !snapVertex(b, v1) || !snapVertex(c, v2)) return false;
    std::int64_t area = (v1.x - v0.x) * (v2.y - v0.y) - (v2.x - v0.x) * (v1.y - v0.y);
    if (area == 0) return false;
    if (area < 0) {
        std::swap(v1, v2);  // both windings are drawn
        area = -area;
    }

    const std::int64_t minX = std::min({v0.x, v1.x, v2.x}), maxX = std::max({v0.x, v1.x, v2.x});
    const std::int64_t minY = std::min({v0.y, v1.y, v2.y}), maxY = std::max({v0.y, v1.y, v2.y});
    PixelRectangle& bounds = setup.bounds;
    bounds.left = std::max<std::int64_t>(ceilToPixel(minX - kHalfPixel), 0);
    bounds.right = std::min<std::int64_t>(floorToPixel(maxX - kHalfPixel), width - 1);
    bounds.top = std::max<std::int64_t>(ceilToPixel(minY - kHalfPixel), 0);
    bounds.bottom = std::min<std::int64_t>(floorToPixel(maxY - kHalfPixel), height - 1);
    if (bounds.left > bounds.right || bounds.top > bounds.bottom) return false;
    if (!wanted(bounds.top, bounds.bottom)) return false;

    setup.edges[0] = makeEdge(v0, v1);
    setup.edges[1] = makeEdge(v1, v2);
    setup.edges[2] = makeEdge(v2, v0);

    // The planes through the snapped positions, in pixels.
    const double scale = 1.0 / double(kSubPixel);
    const double x[3] = {double(v0.x) * scale, double(v1.x) * scale, double(v2.x) * scale};
    const double y[3] = {double(v0.y) * scale, double(v1.y) * scale, double(v2.y) * scale};
    const double pixelArea = double(area) * scale * scale;
    setup.s = makePlane(v0.s, v1.s, v2.s, x, y, pixelArea);
    setup.t = makePlane(v0.t, v1.t, v2.t, x, y, pixelArea);
    setup.w = makePlane(v0.w, v1.w, v2.w, x, y, pixelArea);
    return true;
}

inline bool setUpTriangle(const CompositeVertex& a, const CompositeVertex& b,
                          const CompositeVertex& c, int width, int height, TriangleSetup& setup) {
    return setUpTriangle(a, b, c, width, height, setup,
                         [](std::int64_t, std::int64_t) { return true; });
}

// The vertex indices of triangle i of a batch, false when it is to be skipped;
// endOfBatch is set when no later triangle can be drawn either.
inline bool triangleCorners(const platform::TriangleBatch& batch, std::uint64_t triangle,
                            std::uint32_t (&index)[3], bool& endOfBatch) {
    if (batch.indices) {
        for (int corner = 0; corner < 3; ++corner)
            index[corner] = batch.indices[3 * triangle + std::uint64_t(corner)];
    } else {
        if (3 * triangle + 2 >= batch.vertexCount) {
            endOfBatch = true;
            return false;
        }
        for (int corner = 0; corner < 3; ++corner)
            index[corner] = std::uint32_t(3 * triangle) + std::uint32_t(corner);
    }
    return index[0] < batch.vertexCount && index[1] < batch.vertexCount &&
           index[2] < batch.vertexCount;
}

// Destination pixel k (counted from the rectangle's destination corner) has its
// centre at k + 0.5, which maps back to (k + 0.5) / scale texels from the source
// rectangle's edge. In 16.16 scale and filter fixed point that is
// ((2k + 1) · 2^(15 + kFilterBits)) / scale, kept exact by stepping quotient and
// remainder. Pixel k is drawn when its centre maps inside the rectangle,
// (k + 0.5) · scale < size, that is for k below (size · scale + 32767) >> 16.

inline constexpr int kScaleBits = 16;

inline std::int64_t scaledLength(std::int64_t size, std::int32_t scale) {
    return (size * scale + ((std::int64_t{1} << (kScaleBits - 1)) - 1)) >> kScaleBits;
}

// Exact sample positions floor((2k + 1) · 2^(15 + kFilterBits) / scale) for
// k = first, first + 1, …
class ScaledPositions {
public:
    ScaledPositions(std::int64_t first, std::int32_t scale) : scale_(scale) {
        const std::int64_t numerator = (2 * first + 1) << kNumeratorShift;
        quotient_ = numerator / scale;
        remainder_ = numerator % scale;
        stepQuotient_ = (std::int64_t{2} << kNumeratorShift) / scale;
        stepRemainder_ = (std::int64_t{2} << kNumeratorShift) % scale;
    }

    std::int64_t current() const { return quotient_; }

    void advance() {
        quotient_ += stepQuotient_;
        remainder_ += stepRemainder_;
        if (remainder_ >= scale_) {
            ++quotient_;
            remainder_ -= scale_;
        }
    }

private:
    static constexpr int kNumeratorShift = kScaleBits - 1 + kFilterBits;
    std::int64_t scale_;
    std::int64_t quotient_, remainder_, stepQuotient_, stepRemainder_;
};

// Positions are below size · kFilterOne by construction; the clamp only keeps
// the conversion to 32 bits honest.
inline std::int32_t toSamplePosition(std::int64_t position, std::int32_t size) {
    return std::int32_t(std::min<std::int64_t>(position, std::int64_t(size) * kFilterOne));
}

// A picture rectangle ready to draw: the source rectangle clipped to the
// picture (the clipped rectangle is what is drawn, its top-left corner at the
// destination position), the destination pixels it covers, its scales and
// opacity.
struct PictureSetup {
    SourceView source;
    PixelRectangle bounds;          // inside the destination
    std::int64_t originX, originY;  // destination position of the rectangle's corner
    std::int32_t scaleX, scaleY;
    std::uint32_t opacity;
};

// False when the rectangle draws nothing.
inline bool setUpPicture(const platform::PictureRectangle& rectangle, PictureSetup& setup) {
    if (rectangle.scaleX <= 0 || rectangle.scaleY <= 0 || rectangle.sourceWidth <= 0 ||
        rectangle.sourceHeight <= 0 || rectangle.op == platform::composite::Operator::kDestination)
        return false;
    const platform::Bitmap& picture = *rectangle.source;
    const std::int64_t sourceLeft = std::max<std::int64_t>(rectangle.sourceLeft, 0);
    const std::int64_t sourceTop = std::max<std::int64_t>(rectangle.sourceTop, 0);
    const std::int64_t sourceRight = std::min<std::int64_t>(
        std::int64_t(rectangle.sourceLeft) + rectangle.sourceWidth, picture.width());
    const std::int64_t sourceBottom = std::min<std::int64_t>(
        std::int64_t(rectangle.sourceTop) + rectangle.sourceHeight, picture.height());
    if (sourceLeft >= sourceRight || sourceTop >= sourceBottom) return false;

    const std::int32_t width = std::int32_t(sourceRight - sourceLeft);
    const std::int32_t height = std::int32_t(sourceBottom - sourceTop);
    const platform::Bitmap& destination = *rectangle.destination;
    setup.source = {picture.row(int(sourceTop)) + sourceLeft, std::size_t(picture.stride()), width,
                    height};
    setup.originX = rectangle.destinationX;
    setup.originY = rectangle.destinationY;
    PixelRectangle& bounds = setup.bounds;
    bounds.left = std::max<std::int64_t>(setup.originX, 0);
    bounds.right = std::min<std::int64_t>(setup.originX + scaledLength(width, rectangle.scaleX),
                                          destination.width()) -
                   1;
    bounds.top = std::max<std::int64_t>(setup.originY, 0);
    bounds.bottom = std::min<std::int64_t>(setup.originY + scaledLength(height, rectangle.scaleY),
                                           destination.height()) -
                    1;
    if (bounds.left > bounds.right || bounds.top > bounds.bottom) return false;
    setup.scaleX = rectangle.scaleX;
    setup.scaleY = rectangle.scaleY;
    setup.opacity = clampedOpacity(rectangle.sourceOpacity);
    return true;
}

}  // namespace raster::reference
