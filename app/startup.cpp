#include "app/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

namespace app {

namespace {

constexpr int kSetUpFailed = 10;
constexpr int kDemoFailed = 20;
constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;

// SDL's video subsystem for the lifetime of a window run.
class VideoSession {
public:
    bool open(std::string* reason) { return opened_ = platform::initialiseVideo(reason); }
    ~VideoSession() {
        if (opened_) platform::shutdownVideo();
    }

private:
    bool opened_ = false;
};

void line(const std::string& text) { std::printf("%s\n", text.c_str()); }

// The compositor asked for by --compositor, else by VELMORA_COMPOSITOR; empty
// when neither asks and the run chooses. False, with a line printed, for a
// name from the environment that names no compositor.
bool requestedCompositor(const Options& options, std::string& name) {
    name = options.compositor;
    if (!name.empty()) return true;
    const char* fromEnvironment = std::getenv("VELMORA_COMPOSITOR");
    if (!fromEnvironment || !*fromEnvironment) return true;
    name = fromEnvironment;
    if (isCompositorName(name)) return true;
    line("ERROR: VELMORA_COMPOSITOR names no compositor: '" + name + "' (use one of " +
         compositorList() + ")");
    return false;
}

// False, with the reason, when the GPU cannot hold a width × height screen.
bool screenFits(const gl::GlCompositor& compositor, int width, int height, std::string* reason) {
    const int side = compositor.maxBitmapSide();
    if (width <= side && height <= side) return true;
    *reason = "the screen (" + std::to_string(width) + "x" + std::to_string(height) +
              ") is larger than the GPU's largest texture (" + std::to_string(side) + ")";
    return false;
}

// A software compositor, or gl on a context without a display, measured for
// the frame statistics. Null, with the reason, when gl cannot be made or
// cannot hold a width × height screen.
std::unique_ptr<raster::TimingCompositor> headlessCompositor(const std::string& name,
                                                             unsigned threads, int width,
                                                             int height, std::string* reason,
                                                             gl::GlCompositor** glMade) {
    std::unique_ptr<platform::Compositor> compositor;
    if (name == kGlCompositor) {
        std::unique_ptr<gl::GlCompositor> made = gl::createHeadlessCompositor(reason);
        if (made && !screenFits(*made, width, height, reason)) made.reset();
        *glMade = made.get();
        compositor = std::move(made);
    } else {
        compositor = raster::createCompositor(name, threads);
    }
    if (!compositor) return nullptr;
    return std::make_unique<raster::TimingCompositor>(std::move(compositor));
}

void refuseGl(const std::string& reason) {
    line("ERROR: The gl compositor cannot be used: " + reason);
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
// --fullscreen without --mode. False, with the line printed, without a display.
bool openVideo(const Options& options, Display& display) {
    if (options.headless) return true;
    std::string reason;
    if (!display.video.open(&reason)) {
        line("ERROR: Cannot open a window: " + reason +
             ". Run with --headless to render without one.");
        return false;
    }
    if (options.fullscreen && !options.modeGiven) {
        const platform::DisplayMode desktop = platform::desktopDisplayMode();
        if (desktop.width > 0 && desktop.height > 0) {
            display.width = desktop.width;
            display.height = desktop.height;
        }
    }
    display.monitorName = platform::sdlMonitorName();
    return true;
}

// What draws, and how it is chosen. A window tries gl unless another compositor
// is asked for, and keeps it only on a hardware renderer unless gl is asked
// for: then the compositor is made with the window (null here). Everything
// else (and every headless run) uses what is asked for, else the software
// compositor, so that recordings stay byte-exact. False, with the line
// printed, when what is asked for cannot be made.
struct CompositorChoice {
    std::string requested;
    bool glWindow = false;
    std::unique_ptr<raster::TimingCompositor> compositor;
};

bool chooseCompositor(const Options& options, Display& display, CompositorChoice& choice) {
    if (!requestedCompositor(options, choice.requested)) return false;
    choice.glWindow =
        !options.headless && (choice.requested.empty() || choice.requested == kGlCompositor);
    if (choice.glWindow) return true;
    display.compositorName =
        choice.requested.empty() ? std::string(raster::kDefaultCompositor) : choice.requested;
    std::string reason;
    choice.compositor = headlessCompositor(display.compositorName, options.threads, display.width,
                                           display.height, &reason, &display.glCompositor);
    if (!choice.compositor) {
        refuseGl(reason);
        return false;
    }
    display.compositorTiming = choice.compositor.get();
    return true;
}

// The window: on gl when the choice says to try it (falling back to the
// software compositor unless gl was asked for), else on the chosen compositor.
// Null when it cannot be opened; `refused` when gl was asked for and cannot be
// used (the line printed).
std::unique_ptr<platform::SdlScreen> openWindow(const Options& options, CompositorChoice& choice,
                                                Display& display, bool* refused) {
    platform::WindowOptions windowOptions;
    windowOptions.width = display.width;
    windowOptions.height = display.height;
    windowOptions.fullscreen = options.fullscreen;
    windowOptions.vsync = options.vsync;
    std::string reason;
    std::unique_ptr<platform::SdlScreen> sdl;
    if (choice.glWindow) {
        const bool required = choice.requested == kGlCompositor;
        auto makeGl = [&](platform::GlWindow& glContext, std::string* why) {
            platform::GlWindowCompositor made;
            std::unique_ptr<gl::GlCompositor> gpu = gl::createWindowCompositor(glContext, why);
            if (!gpu || !screenFits(*gpu, display.width, display.height, why)) return made;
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
            refuseGl(reason);
            *refused = true;
            return nullptr;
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
// anything is drawn: false, with the line printed.
bool openRecording(const Options& options, Display& display) {
    if (!options.headless) return true;
    display.session = std::make_unique<HeadlessSession>(options, display.width, display.height);
    std::string error;
    if (!display.session->open(&error)) {
        line("ERROR: Cannot record into " + error);
        return false;
    }
    return true;
}

// The front bitmap and the screen showing it, drawn by the compositor and
// cleared to black: the headless screen (showing its frames to the recording
// session, on a virtual clock) or a window. False, with the line printed, when either fails.
bool openScreen(const Options& options, CompositorChoice& choice, Display& display) {
    line("Opening screen: " + display.monitorName);

    display.frontBitmap = platform::Bitmap::allocate(display.width, display.height);
    if (!display.frontBitmap) {
        line("ERROR: Could not allocate the screen's front bitmap");
        return false;
    }

    if (options.headless) {
        auto headless = std::make_unique<platform::HeadlessScreen>(*display.frontBitmap, 32,
                                                                   std::move(choice.compositor));
        headless->setShownCallback(display.session->shownCallback());
        display.screen = std::move(headless);
        display.virtualClock = std::make_unique<platform::VirtualClock>(options.framesPerSecond);
    } else {
        bool refused = false;
        std::unique_ptr<platform::SdlScreen> sdl = openWindow(options, choice, display, &refused);
        if (refused) return false;
        display.window = sdl.get();
        display.screen = std::move(sdl);
    }
    if (!display.screen) {
        line("ERROR: Could not open screen");
        return false;
    }

    platform::fillRectangle(*display.frontBitmap, 0, 0, display.width - 1, display.height - 1,
                            kOpaqueBlack);
    std::printf("Screen opened: %ux%u (%u bit)\n", unsigned(display.width),
                unsigned(display.height), unsigned(display.screen->depth()));
    display.frontBuffer = std::make_unique<platform::ScreenBuffer>(*display.frontBitmap);
    return true;
}

// The back bitmap of the front one's size, cleared to black, and its screen
// buffer. False, with the line printed, when it cannot be allocated.
bool allocateBackBuffer(Display& display) {
    line("Allocating the screen's back-buffer");
    display.backBitmap =
        platform::Bitmap::allocate(display.frontBitmap->width(), display.frontBitmap->height());
    if (!display.backBitmap) {
        line("ERROR: Could not allocate the screen's back-buffer");
        return false;
    }
    platform::fillRectangle(*display.backBitmap, 0, 0, display.width - 1, display.height - 1,
                            kOpaqueBlack);
    display.backBuffer = std::make_unique<platform::ScreenBuffer>(*display.backBitmap);
    return true;
}

// The context over the two buffers, the demo on it with the run's clock and
// input, and the demo's run (with statistics or the benchmark when asked).
// Returns the exit code: 0, or kDemoFailed once the error line is printed.
int runDemo(const Options& options, Display& display) {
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
        return 0;
    } catch (const std::string& message) {
        if (display.session) display.session->clearProgress();
        std::printf("ERROR: %s\n", message.c_str());
    } catch (...) {
        if (display.session) display.session->clearProgress();
        line("ERROR: An error of unknown type occurred.");
    }
    return kDemoFailed;
}

}  // namespace

int runProgram(const Options& options) {
    Display display;
    display.width = options.width;
    display.height = options.height;
    if (!openVideo(options, display)) return kSetUpFailed;

    CompositorChoice choice;
    if (!chooseCompositor(options, display, choice)) return kSetUpFailed;
    if (!openRecording(options, display)) return kSetUpFailed;
    if (!openScreen(options, choice, display)) return kSetUpFailed;
    if (!allocateBackBuffer(display)) return kSetUpFailed;
    const int result = runDemo(options, display);
    // Completes the recording: its failures and a signal decide the exit code.
    return display.session ? display.session->finish(result) : result;
}

}  // namespace app
