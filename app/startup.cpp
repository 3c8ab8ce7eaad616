#include "app/startup.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/context.h"
#include "platform/bitmap.h"
#include "platform/clock.h"
#include "platform/headless_screen.h"
#include "platform/picture.h"
#include "platform/sdl_display_info.h"
#include "platform/sdl_screen.h"

namespace app {

namespace {

constexpr int kSetUpFailed = 10;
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

// Writes every `every`-th shown bitmap as DIR/frame-NNNNN.png, NNNNN counting
// shown bitmaps from 0.
platform::HeadlessScreen::ShownCallback frameRecorder(std::string directory, int every) {
    return [directory = std::move(directory), every](const platform::Bitmap& shown, std::uint64_t index) {
        if (index % std::uint64_t(every) != 0) return;
        char name[32];
        std::snprintf(name, sizeof name, "frame-%05llu.png", static_cast<unsigned long long>(index));
        const std::string path = (std::filesystem::path(directory) / name).string();
        if (!platform::writePng(path, shown.row(0), shown.width(), shown.height(), shown.bytesPerRow())) {
            line("ERROR: Could not write the recorded frame " + path);
        }
    };
}

}  // namespace

int runProgram(const Options& options) {
    // Released in reverse order of these declarations: screen buffers, the
    // screen, the bitmaps, then the video subsystem.
    VideoSession video;
    std::unique_ptr<platform::Bitmap> frontBitmap;
    std::unique_ptr<platform::Bitmap> backBitmap;
    std::unique_ptr<platform::Screen> screen;
    std::unique_ptr<platform::ScreenBuffer> frontBuffer;
    std::unique_ptr<platform::ScreenBuffer> backBuffer;
    std::unique_ptr<platform::VirtualClock> virtualClock;

    int width = options.width;
    int height = options.height;
    std::string monitorName = "Headless";
    if (!options.headless) {
        std::string reason;
        if (!video.open(&reason)) {
            line("ERROR: No display available (" + reason + "). Run with --headless to render without a window.");
            return kSetUpFailed;
        }
        if (options.fullscreen && !options.modeGiven) {
            const platform::DisplayMode desktop = platform::desktopDisplayMode();
            if (desktop.width > 0 && desktop.height > 0) {
                width = desktop.width;
                height = desktop.height;
            }
        }
        monitorName = platform::sdlMonitorName();
    }

    line("Opening screen: " + monitorName);

    frontBitmap = platform::Bitmap::allocate(width, height);
    if (!frontBitmap) {
        line("ERROR: Could not allocate the screen's front bitmap");
        return kSetUpFailed;
    }

    if (options.headless) {
        auto headless = std::make_unique<platform::HeadlessScreen>(*frontBitmap, 32);
        if (!options.recordDirectory.empty()) {
            std::error_code error;
            std::filesystem::create_directories(options.recordDirectory, error);
            headless->setShownCallback(frameRecorder(options.recordDirectory, options.recordEvery));
        }
        screen = std::move(headless);
        virtualClock = std::make_unique<platform::VirtualClock>(options.framesPerSecond);
        platform::setProcessClock(virtualClock.get());
    } else {
        platform::WindowOptions window;
        window.width = width;
        window.height = height;
        window.fullscreen = options.fullscreen;
        window.vsync = options.vsync;
        std::string reason;
        screen = platform::SdlScreen::open(window, *frontBitmap, &reason);
    }
    if (!screen) {
        line("ERROR: Could not open screen");
        return kSetUpFailed;
    }

    platform::fillRectangle(*frontBitmap, 0, 0, width - 1, height - 1, kOpaqueBlack);
    std::printf("Screen opened: %ux%u (%u bit)\n", unsigned(width), unsigned(height), unsigned(screen->depth()));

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
        auto context = std::make_shared<ZentContext>(screen.get(), bitmaps, buffers, 2);
        context.reset();
        result = 0;
    } catch (const std::string& message) {
        std::printf("ERROR: %s\n", message.c_str());
        result = 0;
    } catch (...) {
        line("ERROR: An error of unknown type occurred.");
        result = 0;
    }

    platform::setProcessClock(nullptr);
    return result;
}

}  // namespace app
