/*
 * Joins the names of SDL's video driver and first display into one label, skipping either when
 * null or empty.
 */
#include "platform/sdl_display_info.h"

#include <SDL.h>

namespace platform {

std::string sdlMonitorName() {
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* display = SDL_GetDisplayName(0);
    std::string name;
    if (driver && *driver) name = driver;
    // Without a driver name the ": " is left out too.
    if (display && *display)
        name += name.empty() ? std::string(display) : ": " + std::string(display);
    return name.empty() ? "SDL display" : name;
}

}  // namespace platform
