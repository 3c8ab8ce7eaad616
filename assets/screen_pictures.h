#pragma once

// The pictures shown on the screen rather than in the room: the title (drawn
// at the screen's height, so only its middle is sure to be seen on narrow
// screens), the loading picture and the help overlay (both shown at their own
// size, shrunk only when the screen is smaller).

#include "assets/canvas.h"
#include "assets/text.h"

namespace assets {

inline constexpr int kTitleWidth = 1920;
inline constexpr int kTitleHeight = 1080;
inline constexpr int kLoadingWidth = 1024;
inline constexpr int kLoadingHeight = 576;
inline constexpr int kHelpWidth = 960;
inline constexpr int kHelpHeight = 600;

// The help lines, a key and what it does; drawn as "key — what it does".
struct HelpLine {
    const char* key;
    const char* action;
};
inline constexpr HelpLine kHelpLines[] = {
    {"H", "show or hide this help"},
    {"L", "lighting on or off"},
    {"S", "shadow on or off"},
    {"T", "perspective-correct texturing on or off"},
    {"Cursor keys", "orbit the camera"},
    {"F11 / Alt+Enter", "fullscreen"},
    {"Escape", "quit"},
};

// Opaque: a night-blue stage with a floor grid, the ball and the title.
Canvas makeTitlePicture(const FontFiles& fonts);
// Opaque: "Loading…" on black that glows faintly towards the middle.
Canvas makeLoadingPicture(const FontFiles& fonts);
// A rounded translucent dark panel with the heading "Keys" and the help
// lines; fully transparent outside the panel.
Canvas makeHelpPicture(const FontFiles& fonts);

// The panel's opacity, and the matte colour its transparent surroundings carry.
inline constexpr float kHelpPanelAlpha = 0.75f;
inline constexpr Colour kHelpPanelColour = rgb(0x0E1628);

}  // namespace assets
