// Velmora in a web page: the page's query string is the command line; the demo
// runs on the canvas, its loop handing the browser its turn once per shown
// frame (ASYNCIFY), and each of its steps is the program's own (app/startup.cpp):
// the options, the compositor, the screen and its two buffers, the context, the
// demo. The page (page.js) shows its output lines, the exit code and, with
// `hash`, each frame's hash on window.velmora; with `capture=I,J…` the RGB
// bytes of those frames.

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/exit_code.h"
#include "app/frame_statistics.h"
#include "app/options.h"
#include "demo/demo.h"
#include "engine/context.h"
#include "gl/gl_compositor.h"
#include "platform/bitmap.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "raster/compositors.h"
#include "raster/timing_compositor.h"
#include "web/canvas_gl_window.h"
#include "web/canvas_screen.h"
#include "web/frame_hash.h"
#include "web/page_clock.h"
#include "web/page_input.h"
#include "web/query_arguments.h"

namespace {

constexpr int kSetUpFailed = app::kExitSetUpFailed;
constexpr int kDemoFailed = app::kExitDemoFailed;
constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;

#if defined(__EMSCRIPTEN_PTHREADS__)
constexpr bool kThreadedPage = true;
#else
constexpr bool kThreadedPage = false;
#endif

EM_JS(void, showPageMessage, (const char* text),
      { Module.velmoraPage.showMessage(UTF8ToString(text)); });
EM_JS(void, reportFrameShown, (const char* hash),
      { Module.velmoraPage.frameShown(hash ? UTF8ToString(hash) : null); });
// A captured frame's RGB bytes (`capture`), kept by the page as base64.
EM_JS(void, reportFrameCaptured, (double index, const unsigned char* rgb, int size),
      { Module.velmoraPage.frameCaptured(index, HEAPU8.subarray(rgb, rgb + size)); });
EM_JS(void, reportExit, (int code), { Module.velmoraPage.exited(code); });
// The canvas's size; a 2D context for the software compositors' frames, else
// none (gl makes its WebGL context on it).
EM_JS(void, sizeCanvas, (int width, int height, int twoD),
      { Module.velmoraPage.sizeCanvas(width, height, twoD); });
// Whether the browser's WebGL 2 renderer draws on a GPU (not SwiftShader,
// llvmpipe or another that draws on the processor).
EM_JS(int, webglRendererIsHardware, (), { return Module.velmoraPage.webglRendererIsHardware(); });
// A fresh canvas in place of one a WebGL context was made on.
EM_JS(void, replaceCanvas, (), { Module.velmoraPage.replaceCanvas(); });
// Until the start gesture (a click or key on the start layer), or at once.
EM_ASYNC_JS(void, waitForStart, (int autostart),
            { await Module.velmoraPage.waitForStart(autostart); });

void line(const std::string& text) { std::printf("%s\n", text.c_str()); }

// A failure before the run: its line printed and shown on the page.
int refuse(const std::string& text, int code = kSetUpFailed) {
    line(text);
    showPageMessage(text.c_str());
    return code;
}

// What the page's run holds, released in reverse order of the declarations.
struct PageRun {
    std::unique_ptr<web::CanvasGlWindow> canvas;  // gl: its WebGL context
    std::unique_ptr<platform::Bitmap> frontBitmap;
    std::unique_ptr<platform::Bitmap> backBitmap;
    std::unique_ptr<web::CanvasScreen> screen;
    std::unique_ptr<platform::ScreenBuffer> frontBuffer;
    std::unique_ptr<platform::ScreenBuffer> backBuffer;
    web::PageClock pageClock;
    std::unique_ptr<platform::VirtualClock> virtualClock;  // headless runs
    raster::TimingCompositor* compositorTiming = nullptr;  // owned by the screen

    platform::Clock& clock() {
        if (virtualClock) return *virtualClock;
        return pageClock;
    }
};

// The demo's input, as a window run's (app/startup.cpp): the key script, and
// a headless run's scripted end, on the run's clock, merged with the page's
// keys; script times count from now, and a headless run's virtual clock moves
// one frame on at every poll.
platform::InputWindowFactory inputWindowFactory(const app::Options& options, platform::Clock& clock,
                                                platform::VirtualClock* virtualClock) {
    std::vector<platform::ScriptedEvent> script = options.script;
    std::optional<double> duration = options.durationSeconds;
    if (!duration && options.headless && !options.bench) duration = app::kDefaultHeadlessSeconds;
    if (duration) {
        script.push_back({platform::microsecondsFromSeconds(*duration),
                          platform::scriptKeyEvent("escape", false)});
        std::stable_sort(script.begin(), script.end(),
                         [](const platform::ScriptedEvent& a, const platform::ScriptedEvent& b) {
                             return a.time < b.time;
                         });
    }
    const std::uint64_t origin = clock.currentTime();
    return [script, &clock, origin, virtualClock](platform::Screen&) {
        std::function<void()> onPoll;
        if (virtualClock) onPoll = [virtualClock] { virtualClock->advanceFrame(); };
        std::unique_ptr<platform::EventSource> input =
            std::make_unique<platform::ScriptedEventSource>(
                script, clock, origin, std::make_unique<web::PageEventSource>(), std::move(onPoll));
        return input;
    };
}

// What draws: the compositor the options ask for, measured for the frame
// statistics. The software compositors draw on one thread in the
// single-threaded page; gl draws on the canvas's WebGL 2 context and
// presents the frames itself.
struct PageCompositor {
    std::string name;
    std::unique_ptr<web::CanvasGlWindow> canvas;  // gl: outlives the compositor
    std::unique_ptr<raster::TimingCompositor> compositor;
    platform::WindowPresenter* presenter = nullptr;  // gl: owned by the compositor
};

// gl on the canvas's WebGL 2 context; false, with the reason, when it cannot
// be made or cannot hold the screen (the canvas is then a fresh one again).
bool openGlCompositor(const app::Options& options, PageCompositor& chosen, std::string* reason) {
    sizeCanvas(options.width, options.height, 0);
    chosen.canvas = web::CanvasGlWindow::open(reason);
    std::unique_ptr<gl::GlCompositor> gpu;
    if (chosen.canvas) gpu = gl::createWindowCompositor(*chosen.canvas, reason);
    if (gpu && (options.width > gpu->maxBitmapSide() || options.height > gpu->maxBitmapSide())) {
        *reason = "the screen (" + std::to_string(options.width) + "x" +
                  std::to_string(options.height) + ") is larger than the GPU's largest texture (" +
                  std::to_string(gpu->maxBitmapSide()) + ")";
        gpu.reset();
    }
    if (!gpu) {
        chosen.canvas.reset();
        replaceCanvas();
        return false;
    }
    chosen.name = app::kGlCompositor;
    chosen.presenter = gpu.get();
    chosen.compositor = std::make_unique<raster::TimingCompositor>(std::move(gpu));
    return true;
}

// False, with the line printed, when the compositor cannot be had here. As
// in a window, a run that asks for none tries gl where the browser's WebGL
// renderer is a hardware one and keeps soft otherwise; a headless run (a
// benchmark too) uses soft unless asked, so that its frames stay exact.
bool choosePageCompositor(const app::Options& options, PageCompositor& chosen) {
    if (options.compositor == app::kGlCompositor) {
        std::string reason;
        if (openGlCompositor(options, chosen, &reason)) return true;
        refuse("ERROR: The gl compositor cannot be used: " + reason);
        return false;
    }
    if (options.compositor.empty() && !options.headless && webglRendererIsHardware()) {
        std::string reason;
        if (openGlCompositor(options, chosen, &reason)) return true;
    }
    chosen.name =
        options.compositor.empty() ? std::string(raster::kDefaultCompositor) : options.compositor;
    unsigned threads = options.threads;
    if (!kThreadedPage) {
        if (threads > 1) {
            refuse("velmora: --threads " + std::to_string(threads) +
                   " needs the threaded page (threaded.html); this page draws on one thread");
            return false;
        }
        threads = 1;
    }
    std::unique_ptr<platform::Compositor> compositor =
        raster::createCompositor(chosen.name, threads);
    if (!compositor) {
        refuse("ERROR: Could not create the compositor " + chosen.name);
        return false;
    }
    sizeCanvas(options.width, options.height, 1);
    chosen.compositor = std::make_unique<raster::TimingCompositor>(std::move(compositor));
    return true;
}

// The screen on the canvas, its two bitmaps cleared to black and their
// buffers. False, with the line printed, when a bitmap cannot be allocated.
bool openScreen(const app::Options& options, PageCompositor& chosen,
                const web::PageRequest& request, PageRun& run) {
    line("Opening screen: Canvas");
    run.frontBitmap = platform::Bitmap::allocate(options.width, options.height);
    if (!run.frontBitmap) {
        refuse("ERROR: Could not allocate the screen's front bitmap");
        return false;
    }
    run.compositorTiming = chosen.compositor.get();
    run.canvas = std::move(chosen.canvas);
    // A headless or benchmark run draws as fast as it can, as it does natively.
    const bool vsync = options.vsync && !options.headless;
    run.screen = std::make_unique<web::CanvasScreen>(*run.frontBitmap, std::move(chosen.compositor),
                                                     vsync, chosen.presenter);
    // Only frames hashed or captured are read: reading gl's frames back from
    // the GPU is the slow part of a gl run.
    run.screen->setShownCallback([hash = request.hash, captures = request.captures](
                                     platform::Bitmap& shown, std::uint64_t index) {
        const bool capture = std::binary_search(captures.begin(), captures.end(), index);
        if (!hash && !capture) {
            reportFrameShown(nullptr);
            return;
        }
        // The pixels in memory, read back from the GPU where gl holds them:
        // the frame just shown, whatever the canvas holds by the time the
        // page's script looks at it.
        shown.lock();
        // A captured frame's hash is that of the bytes already packed.
        std::uint64_t frameHash = 0;
        if (capture) {
            const std::vector<unsigned char> rgb = web::frameRgb(shown);
            reportFrameCaptured(double(index), rgb.data(), int(rgb.size()));
            if (hash) frameHash = web::fnv1a(rgb.data(), rgb.size());
        } else if (hash) {
            frameHash = web::frameHash(shown);
        }
        const std::string digits = hash ? web::hexDigits(frameHash) : std::string();
        shown.unlock();
        reportFrameShown(hash ? digits.c_str() : nullptr);
    });
    if (options.headless)
        run.virtualClock = std::make_unique<platform::VirtualClock>(options.framesPerSecond);

    platform::fillRectangle(*run.frontBitmap, 0, 0, options.width - 1, options.height - 1,
                            kOpaqueBlack);
    std::printf("Screen opened: %ux%u (%u bit)\n", unsigned(options.width),
                unsigned(options.height), unsigned(run.screen->depth()));
    run.frontBuffer = std::make_unique<platform::ScreenBuffer>(*run.frontBitmap);

    line("Allocating the screen's back-buffer");
    run.backBitmap = platform::Bitmap::allocate(options.width, options.height);
    if (!run.backBitmap) {
        refuse("ERROR: Could not allocate the screen's back-buffer");
        return false;
    }
    platform::fillRectangle(*run.backBitmap, 0, 0, options.width - 1, options.height - 1,
                            kOpaqueBlack);
    run.backBuffer = std::make_unique<platform::ScreenBuffer>(*run.backBitmap);
    return true;
}

int runDemo(const app::Options& options, const std::string& compositorName, PageRun& run) {
    try {
        line("Creating the Zent context.");
        platform::Bitmap* bitmaps[2] = {run.frontBitmap.get(), run.backBitmap.get()};
        platform::ScreenBuffer* buffers[2] = {run.frontBuffer.get(), run.backBuffer.get()};
        auto context = std::make_shared<engine::ZentContext>(run.screen.get(), bitmaps, buffers, 2);
        platform::Clock& clock = run.clock();
        demo::DemoServices services{clock,
                                    inputWindowFactory(options, clock, run.virtualClock.get())};
        line("Creating demo.");
        auto demo = std::make_shared<demo::Demo>(context, std::move(services));
        std::unique_ptr<app::FrameStatistics> statistics;
        if (options.bench || options.stats) {
            statistics = std::make_unique<app::FrameStatistics>(
                run.compositorTiming, compositorName, options.bench ? options.benchFrames : 0,
                options.stats);
            demo->setMainLoopObserver(statistics->observer());
        }
        line("Running demo.");
        demo->run();
        line("Demo finished. I hope that you enjoyed it.");
        if (options.bench) line(statistics->benchLine(options.width, options.height));
        return 0;
    } catch (const std::string& message) {
        refuse("ERROR: " + message, kDemoFailed);
    } catch (...) {
        refuse("ERROR: An error of unknown type occurred.", kDemoFailed);
    }
    return kDemoFailed;
}

int runPage(const std::string& query) {
    const web::PageRequest request = web::readQuery(query);
    if (!request.error.empty()) return refuse("velmora: " + request.error);
    const app::ParsedOptions parsed = app::parseOptions(request.arguments);
    if (!parsed.error.empty()) {
        // The command line's message; the line after it in the output only.
        showPageMessage(("velmora: " + parsed.error).c_str());
        std::fprintf(stderr, "velmora: %s\n%s\n", parsed.error.c_str(), app::tryHelpLine().c_str());
        return kSetUpFailed;
    }
    const app::Options& options = parsed.options;
    if (options.help) {
        std::printf("%s", app::helpText().c_str());
        return 0;
    }
    if (options.version) {
        std::printf("%s\n", app::versionText());
        return 0;
    }

    PageCompositor chosen;
    if (!choosePageCompositor(options, chosen)) return kSetUpFailed;
    const std::string compositorName = chosen.name;

    // Sound may start only after a gesture; a benchmark has none to wait for.
    waitForStart(request.autostart || options.bench ? 1 : 0);

    PageRun run;
    if (!openScreen(options, chosen, request, run)) return kSetUpFailed;
    return runDemo(options, compositorName, run);
}

}  // namespace

// The page passes its query string (location.search) as the only argument.
int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int code = runPage(argc > 1 ? argv[1] : "");
    std::fflush(stdout);
    std::fflush(stderr);
    reportExit(code);
    return code;
}
