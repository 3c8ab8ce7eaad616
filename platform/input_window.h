#pragma once

// The input window of a screen: where a program's keyboard and close events come
// from. The application decides what an input window is (an SDL window's events,
// a key script on a virtual clock, both merged) by installing a factory.

#include <functional>
#include <memory>

#include "platform/input.h"
#include "platform/screen.h"

namespace platform {

using InputWindowFactory = std::function<std::unique_ptr<EventSource>(Screen& screen)>;

// Installs the factory (an empty one removes it).
void setInputWindowFactory(InputWindowFactory factory);

// Opens an input window on the screen; null when no factory is installed or it
// cannot open one.
std::unique_ptr<EventSource> openInputWindow(Screen& screen);

}  // namespace platform
