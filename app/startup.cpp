#include "app/startup.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/frame_statistics.h"
#include "app/headless_session.h"
#include "demo/demo.h"
#include "engine/context.h"
#include "gl/gl_compositor.h"
#include "platform/bitmap.h"
#include "platform/clock.h"
#include "platform/headless_screen.h"
#include "platform/input_window.h"
#include "platform/sdl_display_info.h"
#include "platform/sdl_screen.h"
#include "raster/compositors.h"
#include "raster/timing_compositor.h"

// ALSA's error handler: where the message was raised, its error and a printf
// format with its arguments.
extern "C" {
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error,
                                  const char* format, ...);
static void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}
// libwayland's log handler: a printf format and its arguments.
using WaylandLogHandler = void (*)(const char* format, va_list arguments);
static void ignoreWaylandLog(const char*, va_list) {}
}

namespace app {

namespace {

constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;

// SDL's video subsystem for the lifetime of a window run.
class VideoSession {
public:
    bool open(std::string* reason) {
        // A display that goes away mid-run fails the run.
        platform::setDisplayLostExitCode(kExitDemoFailed);
        return opened_ = platform::initialiseVideo(reason);
    }
    ~VideoSession() {
        if (opened_) platform::shutdownVideo();
    }

private:
    bool opened_ = false;
};

void line(const std::string& text) { std::printf("%s\n", text.c_str()); }

// The one line when gl is asked for and cannot be made.
Failure glRefusal(const std::string& reason) {
    return Failure{"ERROR: The gl compositor cannot be used: " + reason};
}

// The compositor asked for by --compositor, else by VELMORA_COMPOSITOR; empty
// when neither asks and the run chooses. A failure for a name from the
// environment that names no compositor.
Result<std::string> requestedCompositor(const Options& options) {
    if (!options.compositor.empty()) return options.compositor;
    const char* fromEnvironment = std::getenv("VELMORA_COMPOSITOR");
    if (!fromEnvironment || !*fromEnvironment) return std::string();
    const std::string name = fromEnvironment;
    if (isCompositorName(name)) return name;
    return Failure{"ERROR: VELMORA_COMPOSITOR names no compositor: '" + name + "' (use one of " +
                   compositorList() + ")"};
}

// A failure when the GPU cannot hold a width × height screen.
Status screenFits(const gl::GlCompositor& compositor, int width, int height) {
    const int side = compositor.maxBitmapSide();
    if (width <= side && height <= side) return {};
    return glRefusal("the screen (" + std::to_string(width) + "x" + std::to_string(height) +
                     ") is larger than the GPU's largest texture (" + std::to_string(side) + ")");
}

// A software compositor, or gl on a context without a display, measured for
// the frame statistics, with the gl compositor in `glMade` when it is one. A
// failure when gl cannot be made or cannot hold a width × height screen.
Result<std::unique_ptr<raster::TimingCompositor>> headlessCompositor(const std::string& name,
                                                                     unsigned threads, int width,
                                                                     int height,
                                                                     gl::GlCompositor** glMade) {
    std::unique_ptr<platform::Compositor> compositor;
    if (name == kGlCompositor) {
        std::string reason;
        std::unique_ptr<gl::GlCompositor> made = gl::createHeadlessCompositor(&reason);
        if (!made) return glRefusal(reason);
        if (Status fits = screenFits(*made, width, height); !fits) return fits.failure();
        *glMade = made.get();
        compositor = std::move(made);
    } else {
        compositor = raster::createCompositor(name, threads);
    }
    return std::make_unique<raster::TimingCompositor>(std::move(compositor));
}

// The demo's input: the key script (and the scripted end of a headless run)
// on the program's clock, merged with the window's keyboard when there is one.
// Script times count from now. A headless run's virtual clock moves one frame
// on at every poll.
platform::InputWindowFactory inputWindowFactory(const Options& options, platform::Clock& clock,
                                                platform::SdlScreen* window,
                                                platform::VirtualClock* virtualClock,
                                                HeadlessSession* headless) {
    std::vector<platform::ScriptedEvent> script = options.script;
    std::optional<double> duration = options.durationSeconds;
    if (!duration && options.headless && !options.bench) duration = kDefaultHeadlessSeconds;
    if (duration) {
        script.push_back({platform::microsecondsFromSeconds(*duration),
                          platform::scriptKeyEvent("escape", false)});
        std::stable_sort(script.begin(), script.end(),
                         [](const platform::ScriptedEvent& a, const platform::ScriptedEvent& b) {
                             return a.time < b.time;
                         });
    }
    const std::uint64_t origin = clock.currentTime();
    return [script, &clock, origin, window, virtualClock, headless](platform::Screen&) {
        std::unique_ptr<platform::EventSource> keyboard =
            window ? platform::createSdlEventSource(*window) : nullptr;
        std::function<void()> onPoll;
        if (virtualClock) onPoll = [virtualClock] { virtualClock->advanceFrame(); };
        std::unique_ptr<platform::EventSource> input =
            std::make_unique<platform::ScriptedEventSource>(script, clock, origin,
                                                            std::move(keyboard), std::move(onPoll));
        // A headless run ends early, without its fade-out, on SIGINT or SIGTERM.
        return headless ? headless->interruptible(std::move(input)) : std::move(input);
    };
}

// What a run holds from start-up to tear-down. Released in reverse order of
// these declarations: the recording, the clocks, the screen buffers, the
// screen, the bitmaps, then the video subsystem.
struct Display {
    VideoSession video;
    int width = 0;
    int height = 0;
    std::string monitorName = "Headless";
    std::unique_ptr<platform::Bitmap> frontBitmap;
    std::unique_ptr<platform::Bitmap> backBitmap;
    std::unique_ptr<platform::Screen> screen;
    std::unique_ptr<platform::ScreenBuffer> frontBuffer;
    std::unique_ptr<platform::ScreenBuffer> backBuffer;
    platform::SystemClock systemClock;
    std::unique_ptr<platform::VirtualClock> virtualClock;  // headless runs
    std::unique_ptr<HeadlessSession> session;              // headless runs
    raster::TimingCompositor* compositorTiming = nullptr;  // owned by the screen
    gl::GlCompositor* glCompositor = nullptr;              // inside it, when gl draws
    std::string compositorName;
    platform::SdlScreen* window = nullptr;  // window runs

    // What the demo reads: the virtual clock of a headless run, else the system's.
    platform::Clock& clock() {
        if (virtualClock) return *virtualClock;
        return systemClock;
    }
};

// A window run's video subsystem, and its size: the desktop's for
// --fullscreen without --mode. A failure without a display.
Status openVideo(const Options& options, Display& display) {
    if (options.headless) return {};
    std::string reason;
    if (!display.video.open(&reason)) {
        return Failure{"ERROR: Cannot open a window: " + reason +
                       ". Run with --headless to render without one."};
    }
    if (options.fullscreen && !options.modeGiven) {
        const platform::DisplayMode desktop = platform::desktopDisplayMode();
        if (desktop.width > 0 && desktop.height > 0) {
            display.width = desktop.width;
            display.height = desktop.height;
        }
    }
    display.monitorName = platform::sdlMonitorName();
    return {};
}

// What draws, and how it is chosen. A window tries gl unless another compositor
// is asked for, and keeps it only on a hardware renderer unless gl is asked
// for: then the compositor is made with the window (null here). Everything
// else (and every headless run) uses what is asked for, else the software
// compositor, so that recordings stay byte-exact. A failure when what is asked
// for cannot be made.
struct CompositorChoice {
    std::string requested;
    bool glWindow = false;
    std::unique_ptr<raster::TimingCompositor> compositor;
};

Status chooseCompositor(const Options& options, Display& display, CompositorChoice& choice) {
    Result<std::string> requested = requestedCompositor(options);
    if (!requested) return requested.failure();
    choice.requested = *requested;
    choice.glWindow =
        !options.headless && (choice.requested.empty() || choice.requested == kGlCompositor);
    if (choice.glWindow) return {};
    display.compositorName =
        choice.requested.empty() ? std::string(raster::kDefaultCompositor) : choice.requested;
    auto made = headlessCompositor(display.compositorName, options.threads, display.width,
                                   display.height, &display.glCompositor);
    if (!made) return made.failure();
    choice.compositor = std::move(*made);
    display.compositorTiming = choice.compositor.get();
    return {};
}

// The window: on gl when the choice says to try it (falling back to the
// software compositor unless gl was asked for), else on the chosen compositor.
// Null when it cannot be opened; a failure when gl was asked for and cannot be
// used.
Result<std::unique_ptr<platform::SdlScreen>> openWindow(const Options& options,
                                                        CompositorChoice& choice,
                                                        Display& display) {
    platform::WindowOptions windowOptions;
    windowOptions.width = display.width;
    windowOptions.height = display.height;
    windowOptions.fullscreen = options.fullscreen;
    windowOptions.vsync = options.vsync;
    std::string reason;
    std::unique_ptr<platform::SdlScreen> sdl;
    if (choice.glWindow) {
        const bool required = choice.requested == kGlCompositor;
        std::optional<Failure> tooLarge;
        auto makeGl = [&](platform::GlWindow& glContext, std::string* why) {
            platform::GlWindowCompositor made;
            std::unique_ptr<gl::GlCompositor> gpu = gl::createWindowCompositor(glContext, why);
            if (!gpu) return made;
            if (Status fits = screenFits(*gpu, display.width, display.height); !fits) {
                tooLarge = fits.failure();
                *why = "too large";
                return made;
            }
            if (!required && gl::isSoftwareRenderer(gpu->renderer())) {
                *why = "the OpenGL renderer (" + gpu->renderer() + ") draws on the CPU";
                return made;
            }
            made.presenter = gpu.get();
            display.glCompositor = gpu.get();
            auto timing = std::make_unique<raster::TimingCompositor>(std::move(gpu));
            display.compositorTiming = timing.get();
            made.compositor = std::move(timing);
            return made;
        };
        sdl = platform::SdlScreen::openGl(windowOptions, *display.frontBitmap, makeGl, &reason);
        if (sdl) {
            display.compositorName = kGlCompositor;
        } else if (required) {
            return tooLarge ? *tooLarge : glRefusal(reason);
        } else {
            display.glCompositor = nullptr;
            display.compositorName = raster::kDefaultCompositor;
            choice.compositor = std::make_unique<raster::TimingCompositor>(
                raster::createCompositor(display.compositorName, options.threads));
            display.compositorTiming = choice.compositor.get();
        }
    }
    if (!sdl) {
        sdl = platform::SdlScreen::open(windowOptions, *display.frontBitmap,
                                        std::move(choice.compositor), &reason);
    }
    return sdl;
}

// A headless run's session: what it records, its progress line and its
// signals. A recording target that cannot be written is refused before
// anything is drawn.
Status openRecording(const Options& options, Display& display) {
    if (!options.headless) return {};
    display.session = std::make_unique<HeadlessSession>(options, display.width, display.height);
    std::string error;
    if (!display.session->open(&error)) return Failure{"ERROR: Cannot record into " + error};
    return {};
}

// The front bitmap and the screen showing it, drawn by the compositor and
// cleared to black: the headless screen (showing its frames to the recording
// session, on a virtual clock) or a window. A failure when either fails.
Status openScreen(const Options& options, CompositorChoice& choice, Display& display) {
    line("Opening screen: " + display.monitorName);

    display.frontBitmap = platform::Bitmap::allocate(display.width, display.height);
    if (!display.frontBitmap) return Failure{"ERROR: Could not allocate the screen's front bitmap"};

    if (options.headless) {
        auto headless = std::make_unique<platform::HeadlessScreen>(*display.frontBitmap, 32,
                                                                   std::move(choice.compositor));
        display.session->attach(*headless);
        display.screen = std::move(headless);
        display.virtualClock = std::make_unique<platform::VirtualClock>(options.framesPerSecond);
    } else {
        auto sdl = openWindow(options, choice, display);
        if (!sdl) return sdl.failure();
        display.window = sdl->get();
        display.screen = std::move(*sdl);
    }
    if (!display.screen) return Failure{"ERROR: Could not open screen"};

    platform::fillRectangle(*display.frontBitmap, 0, 0, display.width - 1, display.height - 1,
                            kOpaqueBlack);
    std::printf("Screen opened: %ux%u (%u bit)\n", unsigned(display.width),
                unsigned(display.height), unsigned(display.screen->depth()));
    display.frontBuffer = std::make_unique<platform::ScreenBuffer>(*display.frontBitmap);
    return {};
}

// The back bitmap of the front one's size, cleared to black, and its screen
// buffer. A failure when it cannot be allocated.
Status allocateBackBuffer(Display& display) {
    line("Allocating the screen's back-buffer");
    display.backBitmap =
        platform::Bitmap::allocate(display.frontBitmap->width(), display.frontBitmap->height());
    if (!display.backBitmap) return Failure{"ERROR: Could not allocate the screen's back-buffer"};
    platform::fillRectangle(*display.backBitmap, 0, 0, display.width - 1, display.height - 1,
                            kOpaqueBlack);
    display.backBuffer = std::make_unique<platform::ScreenBuffer>(*display.backBitmap);
    return {};
}

// The context over the two buffers, the demo on it with the run's clock and
// input, and the demo's run (with statistics or the benchmark when asked).
// A failure (kExitDemoFailed) with the demo's error line when it throws.
Status runDemo(const Options& options, Display& display) {
    try {
        line("Creating the Zent context.");
        platform::Bitmap* bitmaps[2] = {display.frontBitmap.get(), display.backBitmap.get()};
        platform::ScreenBuffer* buffers[2] = {display.frontBuffer.get(), display.backBuffer.get()};
        auto context =
            std::make_shared<engine::ZentContext>(display.screen.get(), bitmaps, buffers, 2);
        platform::Clock& clock = display.clock();
        demo::DemoServices services{
            clock, inputWindowFactory(options, clock, display.window, display.virtualClock.get(),
                                      display.session.get())};
        line("Creating demo.");
        auto demo = std::make_shared<demo::Demo>(context, std::move(services));
        std::unique_ptr<FrameStatistics> statistics;
        if (options.bench || options.stats) {
            statistics = std::make_unique<FrameStatistics>(
                display.compositorTiming, display.compositorName,
                options.bench ? options.benchFrames : 0, options.stats);
            statistics->observeGl(display.glCompositor);
            demo->setMainLoopObserver(statistics->observer());
        }
        line("Running demo.");
        demo->run();
        if (display.session) display.session->clearProgress();
        line("Demo finished. I hope that you enjoyed it.");
        if (options.bench) line(statistics->benchLine(display.width, display.height));
        return {};
    } catch (const std::string& message) {
        if (display.session) display.session->clearProgress();
        return Failure{"ERROR: " + message, kExitDemoFailed};
    } catch (const std::bad_alloc&) {
        if (display.session) display.session->clearProgress();
        return Failure{"ERROR: Out of memory: the system refused the demo an allocation.",
                       kExitDemoFailed};
    } catch (...) {
        if (display.session) display.session->clearProgress();
        return Failure{"ERROR: An error of unknown type occurred.", kExitDemoFailed};
    }
}

// Each step of start-up in order, up to the first that fails.
Status startUp(const Options& options, Display& display) {
    if (Status video = openVideo(options, display); !video) return video;
    CompositorChoice choice;
    if (Status chosen = chooseCompositor(options, display, choice); !chosen) return chosen;
    if (Status recording = openRecording(options, display); !recording) return recording;
    if (Status screen = openScreen(options, choice, display); !screen) return screen;
    return allocateBackBuffer(display);
}

}  // namespace

int report(const Failure& failure) {
    line(failure.line);
    return failure.exitCode;
}

void quietLibraries(bool opensDisplay) {
    // OpenAL Soft logs errors ("AL lib: (EE) ...") unless told otherwise; a
    // level the user sets is kept.
    setenv("ALSOFT_LOGLEVEL", "0", 0);
    // ALSA prints "ALSA lib ..." lines through its error handler. OpenAL Soft
    // links it, so where it is loaded its handler is replaced by a silent one;
    // where it is not, nothing is loaded for it.
    if (void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD)) {
        using SetHandler = int (*)(AlsaErrorHandler);
        if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
            set(ignoreAlsaError);
        dlclose(alsa);
    }
    // Without XDG_RUNTIME_DIR no Wayland compositor can be reached by its usual
    // name, yet SDL's probe of it makes libwayland print "error:
    // XDG_RUNTIME_DIR is invalid or not set". Where libwayland is installed its
    // log is silenced, and it stays loaded so that SDL finds it so.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (opensDisplay && (!runtime || !*runtime)) {
        if (void* wayland = dlopen("libwayland-client.so.0", RTLD_LAZY)) {
            using SetHandler = void (*)(WaylandLogHandler);
            if (auto set =
                    reinterpret_cast<SetHandler>(dlsym(wayland, "wl_log_set_handler_client")))
                set(ignoreWaylandLog);
        }
    }
}

int runProgram(const Options& options) {
    Display display;
    display.width = options.width;
    display.height = options.height;
    if (Status started = startUp(options, display); !started) return report(started.failure());
    const Status ran = runDemo(options, display);
    const int result = ran ? kExitNormal : report(ran.failure());
    // Completes the recording: its failures and a signal decide the exit code.
    return display.session ? display.session->finish(result) : result;
}

}  // namespace app
