#pragma once

// The room's geometry that the demo and the asset generator must agree on: the
// demo builds the room and projects the shadow with these numbers, and the
// generator sizes the pictures that cover the surfaces and draws the shadow's
// disc with them. Plain numbers only, so that the generator needs nothing else
// of the demo.

#include <cstdint>

namespace demo {

namespace room {

// The room's planes, in metres, y up: x ∈ [−3, 3], y ∈ [0, 2.5], z ∈ [−2, 2].
inline constexpr float kFloorY = 0.0f;
inline constexpr float kCeilingY = 2.5f;
inline constexpr float kHalfWidthX = 3.0f;
inline constexpr float kHalfDepthZ = 2.0f;

// The ball's tessellation, which its texture's checks follow.
inline constexpr std::uint32_t kBallTilesAround = 32;
inline constexpr std::uint32_t kBallTilesPoleToPole = 16;

// The shadow projector maps a point one ball radius off the light-to-ball line
// this many texels from the shadow picture's centre.
inline constexpr float kShadowRadiusTexels = 110.0f;

}  // namespace room

}  // namespace demo
