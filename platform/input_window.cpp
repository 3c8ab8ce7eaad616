/*
 * Keeps one process-wide factory in a function-local static, built on first use; opening a window
 * calls it, or returns null while none is installed.
 */
#include "platform/input_window.h"

namespace platform {

namespace {
InputWindowFactory& installedFactory() {
    static InputWindowFactory factory;
    return factory;
}
}  // namespace

void setInputWindowFactory(InputWindowFactory factory) { installedFactory() = std::move(factory); }

std::unique_ptr<EventSource> openInputWindow(Screen& screen) {
    const InputWindowFactory& factory = installedFactory();
    return factory ? factory(screen) : nullptr;
}

}  // namespace platform
