#pragma once

// The input window of a screen: where a program's keyboard and close events come
// from. The application decides what an input window is (an SDL window's events,
// a key script on a virtual clock, both merged) and hands the factory to the
// code that opens one.

#include <functional>
#include <memory>

#include "platform/input.h"
#include "platform/screen.h"

namespace platform {

// Opens an input window on the screen; null when it cannot open one.
using InputWindowFactory = std::function<std::unique_ptr<EventSource>(Screen& screen)>;

}  // namespace platform
