// The native side of the web page's tests, what Python does slowly or cannot
// see from outside the program:
//
//     web_test_tool hash FILE.png...          one line per picture: the FNV-1a 64 hash
//                                             of its opaque R, G, B bytes (16 hex digits)
//     web_test_tool difference A.png B.png    "max mean fraction": the largest and the mean
//                                             channel difference, the fraction of pixels
//                                             more than 2 levels off in any channel
//     web_test_tool bounces FPS SECONDS       the bounces the simulation has counted by
//                                             each shown frame of a headless run, one
//                                             "bounces N" line a frame (among the demo's
//                                             own lines; run in the build's data folder)
//
// The hash is the one the page appends to velmora.frameHashes: rows top to
// bottom, pixels left to right, each ARGB word as the bytes the PNG frame
// writer stores for it, (argb >> 16) & 255, (argb >> 8) & 255, argb & 255.
// Exit codes: 0 done, 1 a file could not be read, 2 bad arguments.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "demo/demo_world.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/input_window.h"
#include "platform/picture.h"
#include "raster/compositors.h"
#include "tests/support/headless_display.h"

namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
};

bool readPicture(const std::string& path, Picture& picture) {
    const std::unique_ptr<platform::PictureFile> file = platform::PictureFile::open(path);
    if (!file) return false;
    picture.width = int(file->width());
    picture.height = int(file->height());
    picture.argb.assign(std::size_t(picture.width) * std::size_t(picture.height), 0);
    return file->readPixels(picture.argb.data(), picture.width * 4);
}

std::uint64_t rgbHash(const Picture& picture) {
    std::uint64_t hash = kFnvOffsetBasis;
    for (const std::uint32_t pixel : picture.argb) {
        for (const int shift : {16, 8, 0}) {
            hash ^= (pixel >> shift) & 0xffu;
            hash *= kFnvPrime;
        }
    }
    return hash;
}

int hashPictures(int count, char** paths) {
    for (int i = 0; i < count; ++i) {
        Picture picture;
        if (!readPicture(paths[i], picture)) {
            std::fprintf(stderr, "web_test_tool: cannot read the picture %s\n", paths[i]);
            return 1;
        }
        std::printf("%016llx\n", static_cast<unsigned long long>(rgbHash(picture)));
    }
    return 0;
}

int differencePictures(const char* pathA, const char* pathB) {
    Picture a;
    Picture b;
    for (const auto& [path, picture] : {std::pair{pathA, &a}, std::pair{pathB, &b}}) {
        if (!readPicture(path, *picture)) {
            std::fprintf(stderr, "web_test_tool: cannot read the picture %s\n", path);
            return 1;
        }
    }
    if (a.width != b.width || a.height != b.height) {
        std::fprintf(stderr, "web_test_tool: %dx%d against %dx%d\n", a.width, a.height, b.width,
                     b.height);
        return 1;
    }
    int largest = 0;
    std::uint64_t sum = 0;
    std::uint64_t farOff = 0;
    for (std::size_t i = 0; i < a.argb.size(); ++i) {
        int pixelLargest = 0;
        for (const int shift : {16, 8, 0}) {
            const int d =
                std::abs(int((a.argb[i] >> shift) & 0xffu) - int((b.argb[i] >> shift) & 0xffu));
            sum += std::uint64_t(d);
            if (d > pixelLargest) pixelLargest = d;
        }
        if (pixelLargest > largest) largest = pixelLargest;
        if (pixelLargest > 2) ++farOff;
    }
    const double pixels = double(a.argb.size());
    std::printf("%d %.6f %.6f\n", largest, pixels > 0 ? double(sum) / (3.0 * pixels) : 0.0,
                pixels > 0 ? double(farOff) / pixels : 0.0);
    return 0;
}

// The demo as a headless run of the program plays it (the same clock, the
// same scripted end), on a small screen: the simulation does not depend on
// the screen's size, and the frames are not looked at.
int countBounces(double framesPerSecond, double seconds) {
    if (chdir(VELMORA_DATA_DIR) != 0) {
        std::fprintf(stderr, "web_test_tool: no data folder at %s\n", VELMORA_DATA_DIR);
        return 1;
    }
    // Sound is not needed to count bounces: OpenAL Soft's silent driver.
    setenv("ALSOFT_DRIVERS", "null", 0);
    platform::VirtualClock clock(framesPerSecond);
    test_support::HeadlessDisplay display(96, 60, raster::createCompositor("soft"));
    demo::Demo* running = nullptr;
    display.screen().setShownCallback([&](const platform::Bitmap&, std::uint64_t) {
        const std::uint64_t bounces = running ? running->getWorld().getBounceCount() : 0;
        std::printf("bounces %llu\n", static_cast<unsigned long long>(bounces));
    });
    const std::uint64_t origin = clock.currentTime();
    const std::vector<platform::ScriptedEvent> script = {
        {platform::microsecondsFromSeconds(seconds), platform::scriptKeyEvent("escape", false)}};
    const platform::InputWindowFactory openInputWindow = [&](platform::Screen&) {
        return std::make_unique<platform::ScriptedEventSource>(script, clock, origin, nullptr,
                                                               [&] { clock.advanceFrame(); });
    };
    try {
        auto demo = std::make_shared<demo::Demo>(display.sharedContext(),
                                                 demo::DemoServices{clock, openInputWindow});
        running = demo.get();
        demo->run();
        running = nullptr;
    } catch (const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: web_test_tool hash FILE.png... | difference A.png B.png | bounces FPS "
                 "SECONDS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "hash" && argc > 2) return hashPictures(argc - 2, argv + 2);
    if (command == "difference" && argc == 4) return differencePictures(argv[2], argv[3]);
    if (command == "bounces" && argc == 4) {
        char* end = nullptr;
        const double fps = std::strtod(argv[2], &end);
        if (*end != '\0' || !(fps > 0)) return usage();
        const double seconds = std::strtod(argv[3], &end);
        if (*end != '\0' || !(seconds > 0)) return usage();
        return countBounces(fps, seconds);
    }
    return usage();
}
