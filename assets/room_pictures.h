#pragma once

// The room's surfaces. Each picture covers its whole surface once, at the same
// density everywhere (kRoomPixelsPerMetre), so its size follows the surface:
// floor and ceiling 6 × 4 m, long and front walls 6 × 2.5 m, short walls
// 4 × 2.5 m. A wall picture's top row meets the ceiling, its bottom row the
// floor; its left and right columns are the room's corners.

#include <cstdint>

#include "assets/canvas.h"
#include "demo/room_geometry.h"

namespace assets {

inline constexpr int kRoomPixelsPerMetre = 256;
inline constexpr float kRoomLength = 2.0f * demo::room::kHalfWidthX;  // along x
inline constexpr float kRoomDepth = 2.0f * demo::room::kHalfDepthZ;   // along z
inline constexpr float kRoomHeight = demo::room::kCeilingY - demo::room::kFloorY;

// Sandstone tiles of 0.5 m with grout lines, each tile a little different.
Canvas makeFloorPicture();
// Plaster with faint stripes above a panelled wainscot, a wooden chair rail and
// skirting, a cornice under the ceiling; `panels` panels across the width.
Canvas makeWallPicture(float widthMetres, int panels, std::uint32_t seed);
// A coffered ceiling of 1 m squares with a round rose at the centre, where the
// room's light hangs.
Canvas makeCeilingPicture();

}  // namespace assets
