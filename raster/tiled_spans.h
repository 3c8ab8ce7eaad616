#pragma once

// The tiled compositor's inner loops over a piece of a row, several pixels at
// a time with the widest SIMD instructions the processor has (chosen at run
// time through Highway's dynamic dispatch). Each gives, pixel by pixel,
// exactly what the reference's scalar code gives: the same floating-point
// operations in the same order for the sample positions, the same integers
// for sampling and blending.

#include <cstdint>

#include "platform/compositor.h"
#include "raster/reference_sampling.h"

namespace raster::tiled {

// The arrays that sampleTexels reads and writes hold kSpanSlack entries more
// than `count`, which the last vector of a call may read or fill.
inline constexpr int kSpanSlack = 64;
// Picture rows are drawn in pieces of this many pixels.
inline constexpr int kSpanPiece = 64;
inline constexpr int kSpanArray = kSpanPiece + kSpanSlack;

// The planes of one row: each attribute at column i is value + perX · i.
struct RowPlanes {
    double s, sPerX, t, tPerX, w, wPerX;
};

// The sample positions of `count` pixels of a row from column `firstColumn`
// on, minus `offset`, as the reference computes them: (s / w, t / w) clamped
// to [0, size] and rounded to the filter's fixed point. Writes exactly `count`
// entries of each array; ys may be null for a source of one row, whose
// samples do not depend on it (sampleTexels then does not read it).
// When `reciprocals` is not null, 1 / w of every pixel goes there too.
void samplePositions(const RowPlanes& planes, double firstColumn, int count, double width,
                     double height, std::int32_t offset, std::int32_t* xs, std::int32_t* ys,
                     double* reciprocals = nullptr);

// The same positions, exactly, from the reciprocals samplePositions gave for
// the same w plane and columns (the plane's w fields are not read); the
// array holds kSpanSlack entries past count.
void samplePositionsFrom(const RowPlanes& planes, const double* reciprocals, double firstColumn,
                         int count, double width, double height, std::int32_t offset,
                         std::int32_t* xs, std::int32_t* ys);

// The texels sampled at (xs[k], ys[k]), nearest or bilinear, as
// reference::sampleAt gives them.
void sampleTexels(bool bilinear, const reference::SourceView& view, const std::int32_t* xs,
                  const std::int32_t* ys, std::uint32_t* texels, int count);

// texels[k] = table[xs[k] + offset] (the positions minus `offset`, as handed
// to the samplers; see rowTable).
void sampleTable(const std::uint32_t* table, const std::int32_t* xs, std::int32_t offset,
                 std::uint32_t* texels, int count);

// pixels[k] = reference::compositePixel<op>(texels[k], opacity, pixels[k]).
void blendTexels(platform::composite::Operator op, std::uint32_t opacity,
                 const std::uint32_t* texels, std::uint32_t* pixels, int count);

// pixels[0 … count) = argb, with the widest stores the processor has.
void fillPixels(std::uint32_t* pixels, int count, std::uint32_t argb);

// The instruction set the loops above run with (Highway's name for it).
const char* simdTargetName();

}  // namespace raster::tiled
