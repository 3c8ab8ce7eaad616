#pragma once

#include <string>

namespace platform {

// "driver: display" for the first display, e.g. "x11: Screen 0"; never empty.
// Needs initialiseVideo() to have succeeded.
std::string sdlMonitorName();

}  // namespace platform
