#pragma once

// The window back end, through SDL2: the shown bitmap is uploaded into a
// streaming texture and presented, scaled to the window with its aspect kept.
// Only this file pair and sdl_input.* know about SDL.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl_window.h"
#include "platform/input.h"
#include "platform/screen.h"

namespace platform {

struct WindowOptions {
    int width = 1280;
    int height = 720;
    bool fullscreen = false;  // a borderless desktop-sized window
    bool vsync = true;
    std::string title = "Velmora";
};

// Starts SDL's video subsystem. False, with a one-line reason, when there is no
// display to open a window on (SDL's invisible "offscreen" and "dummy" drivers
// count as none unless SDL_VIDEODRIVER asks for them). Balanced by shutdownVideo().
bool initialiseVideo(std::string* reason);
void shutdownVideo();
// The exit code of a window run whose display goes away (the X server killed):
// one "ERROR: The display went away: …" line, then the process ends at once
// with this code (default 1).
void setDisplayLostExitCode(int exitCode);

// The modes of the first display, largest first, and the desktop's mode.
std::vector<DisplayMode> listDisplayModes();
DisplayMode desktopDisplayMode();

// What draws into a window with an OpenGL context: the compositor (which the
// screen owns) and the part of it that presents the shown bitmap (not owned;
// it lives as long as the compositor).
struct GlWindowCompositor {
    std::unique_ptr<Compositor> compositor;
    WindowPresenter* presenter = nullptr;
};
// Makes the compositor on the window's context (current when called); an empty
// compositor, with a one-line reason, refuses the window.
using GlCompositorFactory =
    std::function<GlWindowCompositor(GlWindow& window, std::string* reason)>;

class SdlScreen final : public Screen {
public:
    // Opens a window of options.width × options.height showing `front`; the
    // screen's size is the front bitmap's, scaled to the window with its aspect
    // kept, drawn by `compositor` (not null). Null, with a one-line reason, on
    // failure.
    static std::unique_ptr<SdlScreen> open(const WindowOptions& options, Bitmap& front,
                                           std::unique_ptr<Compositor> compositor,
                                           std::string* reason);
    // The same window opened with an OpenGL 3.3 core context (else OpenGL ES
    // 3.0), swapping at the display's refresh when options.vsync, drawn by the
    // compositor `factory` makes on it, which also presents each shown bitmap.
    // Null, with a one-line reason, when the context or the compositor cannot
    // be made.
    static std::unique_ptr<SdlScreen> openGl(const WindowOptions& options, Bitmap& front,
                                             const GlCompositorFactory& factory,
                                             std::string* reason);
    ~SdlScreen() override;

    std::string monitorName() const override;
    int width() const override;
    int height() const override;
    int depth() const override;
    Compositor& compositor() override;
    bool changeScreenBuffer(ScreenBuffer& buffer) override;

    // F11 and Alt+Enter call this; the picture keeps its size and aspect.
    void toggleFullscreen();

    struct Impl;

private:
    explicit SdlScreen(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Keyboard and window events of an SdlScreen's window. Fullscreen toggles
// (F11, Alt+Enter) are handled here and not delivered; closing the window is
// a CloseRequest; key repeats are dropped.
std::unique_ptr<EventSource> createSdlEventSource(SdlScreen& screen);

}  // namespace platform
