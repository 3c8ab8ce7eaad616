#pragma once

// The ball: its wrap-around texture, the soft shadow the room receives, and a
// shaded rendering of it for the title and loading pictures.

#include "assets/canvas.h"

namespace assets {

// The ball is tessellated 32 tiles around and 16 from pole to pole over a
// 512 × 256 texture, 16 texels per tile either way; each check spans 2 × 2
// tiles so that every check edge falls on a tile boundary.
inline constexpr int kBallTextureWidth = 512;
inline constexpr int kBallTextureHeight = 256;
inline constexpr int kBallCheckTexels = 32;

// Red and white checks, crisp and opaque.
Canvas makeBallTexture();

// The shadow projector maps a point one ball radius off the light-to-ball
// line 110 texels from the picture's centre.
inline constexpr int kShadowPictureSide = 512;
inline constexpr float kShadowRadiusTexels = 110.0f;

// Black with alpha: a soft disc at half strength near the ball's radius and
// exactly transparent from well inside the border outwards.
Canvas makeShadowPicture();

// How the ball stands in a rendering: the tilt of its axis towards the viewer's
// right and the turn about that axis, in radians.
struct BallPose {
    float tilt = 0.0f;
    float spin = 0.0f;
};

// The program's icon: the shaded ball, as on the title picture, filling a
// transparent square of the given side (pixels) with a small margin.
inline constexpr int kIconSides[] = {48, 128, 256};
Canvas makeIcon(int side);

// Composites a lit, anti-aliased checkered ball of the given radius (pixels)
// centred at (centreX, centreY) onto the canvas.
void drawShadedBall(Canvas& canvas, float centreX, float centreY, float radius, BallPose pose);

}  // namespace assets
