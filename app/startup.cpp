/*
 * Sets up and runs the demo, in a window or headless, and turns the outcome into the exit code. A
 * compositor is chosen and handed to a screen built on the front bitmap; a context over the front
 * and back buffers is then passed to the demo. Input comes from a factory that merges the key
 * script with the window's keyboard. A headless run replaces the process clock with a virtual one,
 * which has to be in place before the input is installed.
 */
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
// Also covers an exception while the context or the demo is being created, not just while the demo
// runs.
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
    // The command line wins over the environment, and an empty variable counts as unset.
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
    // One limit holds for both sides: with 4096 as the largest side, 3840x2160 passes and
    // 5120x1440 is refused.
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
                                                             int height, std::string* reason) {
    std::unique_ptr<platform::Compositor> compositor;
    if (name == kGlCompositor) {
        std::unique_ptr<gl::GlCompositor> made = gl::createHeadlessCompositor(reason);
        // Dropping a compositor that cannot hold the screen gives both failures the same way out,
        // a null with the reason already filled in.
        if (made && !screenFits(*made, width, height, reason)) made.reset();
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
void installInputWindow(const Options& options, platform::SdlScreen* window,
                        platform::VirtualClock* virtualClock, HeadlessSession* headless) {
    std::vector<platform::ScriptedEvent> script = options.script;
    std::optional<double> duration = options.durationSeconds;
    // Without a duration, a headless run gets 15 seconds, unless it is a benchmark, which is given
    // a number of frames instead. A window run gets no scripted end unless a duration is set.
    if (!duration && options.headless && !options.bench) duration = kDefaultHeadlessSeconds;
    if (duration) {
        // The end goes in as an escape key event. With a duration of 15 s and keys at 2 s and 20 s
        // it lands between them; the stable sort leaves it behind keys at exactly 15 s, as it was
        // added last.
        script.push_back({platform::microsecondsFromSeconds(*duration),
                          platform::scriptKeyEvent("escape", false)});
        std::stable_sort(script.begin(), script.end(),
                         [](const platform::ScriptedEvent& a, const platform::ScriptedEvent& b) {
                             return a.time < b.time;
                         });
    }
    platform::Clock& clock = platform::processClock();
    // Read once here, not when the factory runs, so the time taken to create the demo counts
    // towards the script times when the clock runs by itself.
    const std::uint64_t origin = clock.currentTime();
    // The script is copied into the factory, but the clock, window and session are only pointed
    // to, so the factory must be removed before they are destroyed.
    platform::setInputWindowFactory(
        [script, &clock, origin, window, virtualClock, headless](platform::Screen&) {
            std::unique_ptr<platform::EventSource> keyboard =
                window ? platform::createSdlEventSource(*window) : nullptr;
            std::function<void()> onPoll;
            if (virtualClock) onPoll = [virtualClock] { virtualClock->advanceFrame(); };
            std::unique_ptr<platform::EventSource> input =
                std::make_unique<platform::ScriptedEventSource>(
                    script, clock, origin, std::move(keyboard), std::move(onPoll));
            // A headless run ends early, without its fade-out, on SIGINT or SIGTERM.
            return headless ? headless->interruptible(std::move(input)) : std::move(input);
        });
}

}  // namespace

int runProgram(const Options& options) {
    // Released in reverse order of these declarations: screen buffers, the
    // screen, the bitmaps, then the video subsystem.
    VideoSession video;
    // The bitmaps come before the screen and the buffers because those are built on references to
    // them.
    std::unique_ptr<platform::Bitmap> frontBitmap;
    std::unique_ptr<platform::Bitmap> backBitmap;
    std::unique_ptr<platform::Screen> screen;
    std::unique_ptr<platform::ScreenBuffer> frontBuffer;
    std::unique_ptr<platform::ScreenBuffer> backBuffer;
    std::unique_ptr<platform::VirtualClock> virtualClock;
    std::unique_ptr<HeadlessSession> session;
    // Neither pointer owns anything: the screen ends up holding the compositor and is itself the
    // window, so both are good only while it lives.
    raster::TimingCompositor* compositorTiming = nullptr;
    platform::SdlScreen* window = nullptr;

    int width = options.width;
    int height = options.height;
    std::string monitorName = "Headless";
    if (!options.headless) {
        std::string reason;
        if (!video.open(&reason)) {
            line("ERROR: Cannot open a window: " + reason +
                 ". Run with --headless to render without one.");
            return kSetUpFailed;
        }
        // Fullscreen without a given mode takes the desktop's size; if no usable size is reported,
        // the one from the options stays.
        if (options.fullscreen && !options.modeGiven) {
            const platform::DisplayMode desktop = platform::desktopDisplayMode();
            if (desktop.width > 0 && desktop.height > 0) {
                width = desktop.width;
                height = desktop.height;
            }
        }
        monitorName = platform::sdlMonitorName();
    }

    // A window tries gl unless another compositor is asked for, and keeps it
    // only on a hardware renderer unless gl is asked for; everything else
    // (and every headless run) uses what is asked for, else the software
    // compositor, so that recordings stay byte-exact.
    std::string requested;
    if (!requestedCompositor(options, requested)) return kSetUpFailed;
    const bool glWindow = !options.headless && (requested.empty() || requested == kGlCompositor);
    std::string compositorName;
    std::unique_ptr<raster::TimingCompositor> compositor;
    if (!glWindow) {
        compositorName = requested.empty() ? std::string(raster::kDefaultCompositor) : requested;
        std::string reason;
        // Made before the recording session and the screen, so an unusable compositor stops the
        // run before a recording target is touched.
        compositor = headlessCompositor(compositorName, options.threads, width, height, &reason);
        if (!compositor) {
            refuseGl(reason);
            return kSetUpFailed;
        }
        // Taken before the compositor is moved into the screen; moving a unique_ptr leaves the
        // object where it is, so the pointer stays good.
        compositorTiming = compositor.get();
    }

    if (options.headless) {
        // A recording target that cannot be written is refused before anything is drawn.
        session = std::make_unique<HeadlessSession>(options, width, height);
        std::string error;
        if (!session->open(&error)) {
            line("ERROR: Cannot record into " + error);
            return kSetUpFailed;
        }
    }

    line("Opening screen: " + monitorName);

    frontBitmap = platform::Bitmap::allocate(width, height);
    if (!frontBitmap) {
        line("ERROR: Could not allocate the screen's front bitmap");
        return kSetUpFailed;
    }

    if (options.headless) {
        auto headless =
            std::make_unique<platform::HeadlessScreen>(*frontBitmap, 32, std::move(compositor));
        headless->setShownCallback(session->shownCallback());
        screen = std::move(headless);
        virtualClock = std::make_unique<platform::VirtualClock>(options.framesPerSecond);
        // At 60 frames per second each poll now moves process time on by one sixtieth of a second,
        // however long drawing takes, so script times fall on the same frames in a repeated run.
        platform::setProcessClock(virtualClock.get());
    } else {
        platform::WindowOptions windowOptions;
        windowOptions.width = width;
        windowOptions.height = height;
        windowOptions.fullscreen = options.fullscreen;
        windowOptions.vsync = options.vsync;
        std::string reason;
        std::unique_ptr<platform::SdlScreen> sdl;
        if (glWindow) {
            const bool required = requested == kGlCompositor;
            // An empty result refuses the context, with the reason in why. The lambda captures
            // locals by reference, so it must not be kept beyond this block.
            auto makeGl = [&](platform::GlWindow& glContext, std::string* why) {
                platform::GlWindowCompositor made;
                std::unique_ptr<gl::GlCompositor> gpu = gl::createWindowCompositor(glContext, why);
                if (!gpu || !screenFits(*gpu, width, height, why)) return made;
                // A renderer on the CPU is turned down only when gl was not asked for by name;
                // with --compositor gl it is accepted.
                if (!required && gl::isSoftwareRenderer(gpu->renderer())) {
                    *why = "the OpenGL renderer (" + gpu->renderer() + ") draws on the CPU";
                    return made;
                }
                // One GPU object is handed over twice: as a plain presenter pointer and, inside
                // the timing wrapper, as the owned compositor. The pointer has to be read before
                // the move empties gpu.
                made.presenter = gpu.get();
                auto timing = std::make_unique<raster::TimingCompositor>(std::move(gpu));
                compositorTiming = timing.get();
                made.compositor = std::move(timing);
                return made;
            };
            sdl = platform::SdlScreen::openGl(windowOptions, *frontBitmap, makeGl, &reason);
            if (sdl) {
                compositorName = kGlCompositor;
            } else if (required) {
                refuseGl(reason);
                return kSetUpFailed;
            } else {
                // gl was only tried, not asked for, so the run goes on in software.
                // compositorTiming must be set again, since makeGl may have pointed it at a
                // compositor that did not outlive the failed openGl.
                compositorName = raster::kDefaultCompositor;
                compositor = std::make_unique<raster::TimingCompositor>(
                    raster::createCompositor(compositorName, options.threads));
                compositorTiming = compositor.get();
            }
        }
        if (!sdl)
            sdl = platform::SdlScreen::open(windowOptions, *frontBitmap, std::move(compositor),
                                            &reason);
        window = sdl.get();
        screen = std::move(sdl);
    }
    if (!screen) {
        line("ERROR: Could not open screen");
        return kSetUpFailed;
    }

    platform::fillRectangle(*frontBitmap, 0, 0, width - 1, height - 1, kOpaqueBlack);
    std::printf("Screen opened: %ux%u (%u bit)\n", unsigned(width), unsigned(height),
                unsigned(screen->depth()));

    frontBuffer = std::make_unique<platform::ScreenBuffer>(*frontBitmap);

    line("Allocating the screen's back-buffer");
    backBitmap = platform::Bitmap::allocate(frontBitmap->width(), frontBitmap->height());
    if (!backBitmap) {
        line("ERROR: Could not allocate the screen's back-buffer");
        return kSetUpFailed;
    }
    platform::fillRectangle(*backBitmap, 0, 0, width - 1, height - 1, kOpaqueBlack);
    backBuffer = std::make_unique<platform::ScreenBuffer>(*backBitmap);

    int result = kSetUpFailed;
    try {
        line("Creating the Zent context.");
        platform::Bitmap* bitmaps[2] = {frontBitmap.get(), backBitmap.get()};
        platform::ScreenBuffer* buffers[2] = {frontBuffer.get(), backBuffer.get()};
        // The two arrays pair up by index: 0 is the front, 1 the back, and the last argument is
        // their length.
        auto context = std::make_shared<ZentContext>(screen.get(), bitmaps, buffers, 2);
        installInputWindow(options, window, virtualClock.get(), session.get());
        line("Creating demo.");
        auto demo = std::make_shared<Demo>(context);
        std::unique_ptr<FrameStatistics> statistics;
        if (options.bench || options.stats) {
            statistics = std::make_unique<FrameStatistics>(compositorTiming, compositorName,
                                                           options.bench ? options.benchFrames : 0,
                                                           options.stats);
            demo->setMainLoopObserver(statistics->observer());
        }
        line("Running demo.");
        demo->run();
        // Takes the progress line away first, or the text would follow on the same terminal line.
        // The handlers below do the same.
        if (session) session->clearProgress();
        line("Demo finished. I hope that you enjoyed it.");
        if (options.bench) line(statistics->benchLine(width, height));
        // The demo is released before the context, and both while the statistics, screen and
        // buffers still exist.
        demo.reset();
        context.reset();
        result = 0;
    } catch (const std::string& message) {
        if (session) session->clearProgress();
        std::printf("ERROR: %s\n", message.c_str());
        result = kDemoFailed;
    } catch (...) {
        // Also takes exceptions derived from std::exception, whose text is not printed.
        if (session) session->clearProgress();
        line("ERROR: An error of unknown type occurred.");
        result = kDemoFailed;
    }

    // The factory still points to the window, clock and session, and the process clock is one of
    // them in a headless run; all are destroyed on return.
    platform::setInputWindowFactory(nullptr);
    platform::setProcessClock(nullptr);
    // Completes the recording: its failures and a signal decide the exit code.
    return session ? session->finish(result) : result;
}

}  // namespace app
