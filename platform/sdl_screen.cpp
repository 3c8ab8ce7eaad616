#include "platform/sdl_screen.h"

#include <SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>

namespace platform {
namespace {

struct WindowDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
struct RendererDeleter {
    void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
};
struct TextureDeleter {
    void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
};

// SDL's messages are one line already; this keeps ours so if one ever is not.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string sdlError() {
    const char* error = SDL_GetError();
    return oneLine(error && *error ? error : "unknown SDL error");
}

int displayLostExitCode = 1;

// Xlib calls this when the connection to the X server is gone (the server
// killed, the session closed) and exits the process when it returns, after
// its own lines on standard error. Nothing can be drawn or released through a
// dead connection, so the run ends here with one line of ours and the code
// the application chose.
int onDisplayConnectionLost(Display*) {
    std::printf("ERROR: The display went away: the connection to the X server was lost.\n");
    std::fflush(stdout);
    std::_Exit(displayLostExitCode);
}

void setReason(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
}

// SDL_BITSPERPIXEL gives 24 for the 32-bit-per-pixel RGB888 formats X11
// reports, which is the colour depth we want to show.
int depthOf(Uint32 format) {
    const int bits = format == SDL_PIXELFORMAT_UNKNOWN ? 0 : int(SDL_BITSPERPIXEL(format));
    return bits > 0 ? bits : 32;
}

}  // namespace

struct GlContextDeleter {
    void operator()(void* context) const { SDL_GL_DeleteContext(context); }
};

// Destroyed in reverse order: the compositor (which may still need its GL
// context), the context, then the window.
struct SdlScreen::Impl final : public GlWindow {
    std::unique_ptr<SDL_Window, WindowDeleter> window;
    std::unique_ptr<SDL_Renderer, RendererDeleter> renderer;
    std::unique_ptr<SDL_Texture, TextureDeleter> texture;
    std::unique_ptr<void, GlContextDeleter> glContext;
    std::unique_ptr<Compositor> compositor;
    WindowPresenter* presenter = nullptr;  // with a GL context: part of the compositor
    Bitmap* shown = nullptr;
    int width = 0;
    int height = 0;

    bool makeCurrent() override {
        if (SDL_GL_GetCurrentContext() == glContext.get()) return true;
        return SDL_GL_MakeCurrent(window.get(), glContext.get()) == 0;
    }
    void swapBuffers() override { SDL_GL_SwapWindow(window.get()); }
    void drawableSize(int& drawableWidth, int& drawableHeight) override {
        SDL_GL_GetDrawableSize(window.get(), &drawableWidth, &drawableHeight);
    }

    // Shows `bitmap`: through the presenter with a GL context, else through
    // the streaming texture.
    void show(Bitmap& bitmap) {
        shown = &bitmap;
        if (presenter) {
            presenter->present(bitmap);
            return;
        }
        compositor->finish();
        upload(bitmap);
        present();
    }

    // Draws the texture scaled into the window; the logical size set at opening
    // letterboxes it with the clear colour (black).
    void present() {
        SDL_SetRenderDrawColor(renderer.get(), 0, 0, 0, 255);
        SDL_RenderClear(renderer.get());
        SDL_RenderCopy(renderer.get(), texture.get(), nullptr, nullptr);
        SDL_RenderPresent(renderer.get());
    }

    void upload(Bitmap& bitmap) {
        const SDL_Rect area{0, 0, std::min(bitmap.width(), width),
                            std::min(bitmap.height(), height)};
        // Waits until no compositor is drawing into the bitmap any more.
        const std::uint32_t* pixels = bitmap.lock();
        SDL_UpdateTexture(texture.get(), &area, pixels, bitmap.bytesPerRow());
        bitmap.unlock();
    }
};

bool initialiseVideo(std::string* reason) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        setReason(reason, "no display available: " + sdlError());
        return false;
    }
    // Without a display SDL quietly falls back to a driver that shows nothing;
    // a window nobody can see is no display. Asked for by name (SDL_VIDEODRIVER)
    // it is fine.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const bool invisible = driver == "offscreen" || driver == "dummy";
    const char* requested = SDL_getenv("SDL_VIDEODRIVER");
    if (invisible && !(requested && *requested)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        setReason(reason, "no display available (SDL offers only its \"" + driver + "\" driver)");
        return false;
    }
    if (driver == "x11") XSetIOErrorHandler(onDisplayConnectionLost);
    return true;
}

void setDisplayLostExitCode(int exitCode) { displayLostExitCode = exitCode; }

void shutdownVideo() {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // The last subsystem gone: SDL_Quit also releases what SDL set up beside
    // them (its D-Bus connection, hints, loaded libraries).
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

std::vector<DisplayMode> listDisplayModes() {
    std::vector<DisplayMode> modes;
    const int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode{};
        if (SDL_GetDisplayMode(0, i, &mode) != 0) continue;
        modes.push_back({mode.w, mode.h, depthOf(mode.format)});
    }
    // SDL lists a size once per refresh rate; we only care about the size.
    const auto key = [](const DisplayMode& mode) {
        return std::make_tuple(mode.width, mode.height, mode.depth);
    };
    std::sort(modes.begin(), modes.end(),
              [&](const DisplayMode& a, const DisplayMode& b) { return key(a) > key(b); });
    modes.erase(
        std::unique(modes.begin(), modes.end(),
                    [&](const DisplayMode& a, const DisplayMode& b) { return key(a) == key(b); }),
        modes.end());
    return modes;
}

DisplayMode desktopDisplayMode() {
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return {0, 0, 32};
    return {mode.w, mode.h, depthOf(mode.format)};
}

namespace {

SDL_Window* createWindow(const WindowOptions& options, Uint32 flags) {
    Uint32 windowFlags = SDL_WINDOW_RESIZABLE | flags;
    if (options.fullscreen) windowFlags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    return SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                            std::max(options.width, 1), std::max(options.height, 1), windowFlags);
}

// OpenGL 3.3 core, else OpenGL ES 3.0, on `window`, as `api` asks; a debug
// context in debug builds (the compositor then installs its message callback).
SDL_GLContext createGlContext(SDL_Window* window, GlApi api) {
#ifndef NDEBUG
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
#endif
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    if (api != GlApi::kEs) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        if (SDL_GLContext context = SDL_GL_CreateContext(window)) return context;
        if (api == GlApi::kCore) return nullptr;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    return SDL_GL_CreateContext(window);
}

}  // namespace

std::unique_ptr<SdlScreen> SdlScreen::openGl(const WindowOptions& options, Bitmap& front,
                                             const GlCompositorFactory& factory,
                                             std::string* reason) {
    auto impl = std::make_unique<Impl>();
    impl->width = front.width();
    impl->height = front.height();
    // Hidden until the compositor accepts the context: a window refused (its
    // renderer draws on the CPU, say) is never seen, and nothing looking for
    // the program's window finds one that is about to go.
    impl->window.reset(createWindow(options, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN));
    if (!impl->window) {
        setReason(reason, "could not open a window: " + sdlError());
        return nullptr;
    }
    GlApi api = GlApi::kAny;
    if (!requestedGlApi(api, reason)) return nullptr;
    impl->glContext.reset(createGlContext(impl->window.get(), api));
    if (!impl->glContext) {
        const char* asked = api == GlApi::kCore ? "an OpenGL 3.3 core context (VELMORA_GL=core)"
                            : api == GlApi::kEs ? "an OpenGL ES 3.0 context (VELMORA_GL=es)"
                                                : "an OpenGL 3.3 or OpenGL ES 3.0 context";
        setReason(reason, std::string("could not create ") + asked + ": " + sdlError());
        return nullptr;
    }
    SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
    GlWindowCompositor made = factory(*impl, reason);
    if (!made.compositor || !made.presenter) return nullptr;
    impl->compositor = std::move(made.compositor);
    impl->presenter = made.presenter;
    SDL_ShowWindow(impl->window.get());
    impl->show(front);
    return std::unique_ptr<SdlScreen>(new SdlScreen(std::move(impl)));
}

std::unique_ptr<SdlScreen> SdlScreen::open(const WindowOptions& options, Bitmap& front,
                                           std::unique_ptr<Compositor> compositor,
                                           std::string* reason) {
    auto impl = std::make_unique<Impl>();
    impl->compositor = std::move(compositor);
    impl->width = front.width();
    impl->height = front.height();

    impl->window.reset(createWindow(options, 0));
    if (!impl->window) {
        setReason(reason, "could not open a window: " + sdlError());
        return nullptr;
    }

    const Uint32 vsync = options.vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
    impl->renderer.reset(
        SDL_CreateRenderer(impl->window.get(), -1, SDL_RENDERER_ACCELERATED | vsync));
    if (!impl->renderer)
        impl->renderer.reset(
            SDL_CreateRenderer(impl->window.get(), -1, SDL_RENDERER_SOFTWARE | vsync));
    if (!impl->renderer) {
        setReason(reason, "could not create a renderer: " + sdlError());
        return nullptr;
    }

    // Smooth scaling when the window is not the picture's size.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    impl->texture.reset(SDL_CreateTexture(impl->renderer.get(), SDL_PIXELFORMAT_ARGB8888,
                                          SDL_TEXTUREACCESS_STREAMING, impl->width, impl->height));
    if (!impl->texture) {
        setReason(reason, "could not create the screen texture: " + sdlError());
        return nullptr;
    }
    // The frame's alpha is whatever the drawing left (the demo clears to alpha
    // 0); the screen shows colour only.
    SDL_SetTextureBlendMode(impl->texture.get(), SDL_BLENDMODE_NONE);
    SDL_RenderSetLogicalSize(impl->renderer.get(), impl->width, impl->height);

    impl->show(front);
    return std::unique_ptr<SdlScreen>(new SdlScreen(std::move(impl)));
}

SdlScreen::SdlScreen(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SdlScreen::~SdlScreen() = default;

std::string SdlScreen::monitorName() const {
    const char* driver = SDL_GetCurrentVideoDriver();
    const int display = std::max(SDL_GetWindowDisplayIndex(impl_->window.get()), 0);
    const char* name = SDL_GetDisplayName(display);
    if (driver && *driver && name && *name) return oneLine(std::string(driver) + ": " + name);
    if (name && *name) return oneLine(name);
    if (driver && *driver) return oneLine(driver);
    return "SDL display";
}

int SdlScreen::width() const { return impl_->width; }

int SdlScreen::height() const { return impl_->height; }

int SdlScreen::depth() const {
    const int display = std::max(SDL_GetWindowDisplayIndex(impl_->window.get()), 0);
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(display, &mode) != 0) return 32;
    return depthOf(mode.format);
}

Compositor& SdlScreen::compositor() { return *impl_->compositor; }

bool SdlScreen::changeScreenBuffer(ScreenBuffer& buffer) {
    // The bitmap is copied into the texture (or, with a GL context, drawn into
    // the window) before presenting, so by the time we return neither bitmap
    // is read by the display any more: both notifications can go out at once.
    // With vsync, the present waits here.
    impl_->show(buffer.bitmap());
    if (buffer.safePort) buffer.safePort->reply(DisplayNotification::SafeToDraw);
    if (buffer.displayPort) buffer.displayPort->reply(DisplayNotification::Displayed);
    return true;
}

void SdlScreen::toggleFullscreen() {
    SDL_Window* window = impl_->window.get();
    const bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_SetWindowFullscreen(window, fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    // The last frame is still in the texture (or on the GPU): show it in the
    // new window size rather than leaving the window blank until the next change.
    if (impl_->presenter && impl_->shown)
        impl_->presenter->present(*impl_->shown);
    else
        impl_->present();
}

}  // namespace platform
