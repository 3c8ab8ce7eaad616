// One main-loop frame of the demo, recorded from a scripted headless run (a
// virtual clock at 30 frames a second, the frame shown 6.6 s in), replayed
// through the reference, the parallel and the tiled ("soft") compositor at
// several thread counts. Every replay must give the reference's bytes; the
// program prints the best time of a few replays and its speed against the
// reference measured in the same run.
//
//     build/bench/demo_frame_bench [--mode WxH] [--repeats N] [--threads 1,2,4,8,15]
//                                  [--only parallel|soft] [--tile WxH] [--save FILE]
//
// --save FILE also writes the recorded frame, its sources and the reference's
// picture of it (tests/support/frame_file.h), for the WebAssembly check.
//
// It runs inside the build's data folder (the generated pictures).

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "engine/context.h"
#include "platform/bitmap.h"
#include "platform/clock.h"
#include "platform/compositor.h"
#include "platform/headless_screen.h"
#include "platform/input.h"
#include "platform/input_window.h"
#include "platform/screen.h"
#include "raster/parallel_compositor.h"
#include "raster/reference_compositor.h"
#include "raster/tiled_compositor.h"
#include "raster/tiled_spans.h"
#include "tests/support/frame_file.h"

using namespace engine;
using namespace demo;

namespace {

using platform::Bitmap;
using platform::CompositeVertex;
using platform::PictureRectangle;
using platform::TriangleBatch;
using Clock = std::chrono::steady_clock;

// A request kept with copies of its arrays.
struct Request {
    bool triangles = false;
    TriangleBatch batch;
    PictureRectangle rectangle;
    std::vector<CompositeVertex> vertices;
    std::vector<std::uint16_t> indices;
};

struct Frame {
    std::vector<Request> requests;
    std::unique_ptr<Bitmap> before;  // the destination before the first request
    Bitmap* destination = nullptr;
};

std::unique_ptr<Bitmap> copyOf(const Bitmap& bitmap) {
    auto copy = Bitmap::allocate(bitmap.width(), bitmap.height());
    for (int y = 0; y < bitmap.height(); ++y)
        std::copy_n(bitmap.row(y), bitmap.stride(), copy->row(y));
    return copy;
}

// Draws with the reference and records the frame in progress; at the end of
// every frame (the screen's finish()) hands it to onFrame while its bitmaps
// are still alive.
class FrameRecorder final : public platform::Compositor {
public:
    std::function<void(const Frame&)> onFrame;

    platform::composite::Result drawTriangles(const TriangleBatch& batch) override {
        Request request;
        request.triangles = true;
        request.batch = batch;
        if (batch.vertices)
            request.vertices.assign(batch.vertices, batch.vertices + batch.vertexCount);
        if (batch.indices)
            request.indices.assign(batch.indices,
                                   batch.indices + 3 * std::size_t(batch.triangleCount));
        request.batch.vertices = request.vertices.empty() ? nullptr : request.vertices.data();
        request.batch.indices = batch.indices ? request.indices.data() : nullptr;
        keep(std::move(request), batch.destination);
        return reference_.drawTriangles(batch);
    }

    platform::composite::Result drawRectangle(const PictureRectangle& rectangle) override {
        Request request;
        request.rectangle = rectangle;
        keep(std::move(request), rectangle.destination);
        return reference_.drawRectangle(rectangle);
    }

    void finish() override {
        if (!frame_.requests.empty() && onFrame) onFrame(frame_);
        frame_ = Frame{};
    }

private:
    void keep(Request request, Bitmap* destination) {
        if (frame_.requests.empty() && destination) {
            frame_.before = copyOf(*destination);
            frame_.destination = destination;
        }
        frame_.requests.push_back(std::move(request));
    }

    raster::ReferenceCompositor reference_;
    Frame frame_;
};

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Times {
    double wallMs, cpuMs;  // cpuMs: the calling thread's processor time
};

// The frame's requests drawn into `target` (starting from the frame's first
// destination contents) by one compositor; the time of the drawing alone.
Times replay(const Frame& frame, platform::Compositor& compositor, Bitmap& target) {
    for (int y = 0; y < target.height(); ++y)
        std::copy_n(frame.before->row(y), target.stride(), target.row(y));
    const auto start = Clock::now();
    const double cpuStart = threadCpuMs();
    for (const Request& request : frame.requests) {
        if (request.triangles) {
            TriangleBatch batch = request.batch;
            if (batch.destination == frame.destination) batch.destination = &target;
            compositor.drawTriangles(batch);
        } else {
            PictureRectangle rectangle = request.rectangle;
            if (rectangle.destination == frame.destination) rectangle.destination = &target;
            compositor.drawRectangle(rectangle);
        }
    }
    compositor.finish();
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
            threadCpuMs() - cpuStart};
}

// The machine is shared: the fastest replay is the one least disturbed.
Times bestReplay(const Frame& frame, platform::Compositor& compositor, Bitmap& target,
                 int repeats) {
    Times best{1e300, 1e300};
    for (int k = 0; k < repeats; ++k) {
        const Times times = replay(frame, compositor, target);
        best = {std::min(best.wallMs, times.wallMs), std::min(best.cpuMs, times.cpuMs)};
    }
    return best;
}

bool sameBytes(const Bitmap& a, const Bitmap& b) {
    for (int y = 0; y < a.height(); ++y)
        if (!std::equal(a.row(y), a.row(y) + a.width(), b.row(y))) return false;
    return true;
}

// The frame with its sources numbered in the order they are first used.
bool saveFrame(const std::string& path, const Frame& frame, const Bitmap& expected) {
    std::vector<const Bitmap*> sources;
    std::vector<frame_file::Request> requests;
    for (const Request& request : frame.requests) {
        frame_file::Request saved;
        saved.triangles = request.triangles;
        saved.batch = request.batch;
        saved.rectangle = request.rectangle;
        saved.vertices = request.vertices;
        saved.indices = request.indices;
        const Bitmap* source = request.triangles ? request.batch.source : request.rectangle.source;
        if (source != frame.destination) {
            auto known = std::find(sources.begin(), sources.end(), source);
            saved.source = std::int32_t(known - sources.begin());
            if (known == sources.end()) sources.push_back(source);
        }
        requests.push_back(std::move(saved));
    }
    return frame_file::save(path, *frame.before, sources, requests, expected);
}

struct Settings {
    int width = 1920, height = 1080;
    int repeats = 9;
    std::vector<unsigned> threads{1, 2, 4, 8, 15};
    std::string only;  // "parallel" or "soft": that one alone beside the reference
    std::string save;  // where the frame is written, when not empty
    raster::TiledTuning tiles;
};

bool parse(int argc, char** argv, Settings& settings) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (argument == "--mode" && value) {
            if (std::sscanf(value, "%dx%d", &settings.width, &settings.height) != 2 ||
                !platform::isAllocatableSize(settings.width, settings.height))
                return false;
        } else if (argument == "--tile" && value) {
            if (std::sscanf(value, "%dx%d", &settings.tiles.tileWidth,
                            &settings.tiles.tileHeight) != 2 ||
                settings.tiles.tileWidth < 1 || settings.tiles.tileHeight < 1)
                return false;
        } else if (argument == "--only" && value) {
            settings.only = value;
        } else if (argument == "--save" && value) {
            settings.save = value;
        } else if (argument == "--repeats" && value) {
            settings.repeats = std::max(1, std::atoi(value));
        } else if (argument == "--threads" && value) {
            settings.threads.clear();
            for (const char* p = value; *p;) {
                settings.threads.push_back(unsigned(std::max(1, std::atoi(p))));
                p = std::strchr(p, ',');
                if (!p) break;
                ++p;
            }
        } else {
            return false;
        }
        ++i;
    }
    return !settings.threads.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parse(argc, argv, settings)) {
        std::fprintf(stderr,
                     "usage: demo_frame_bench [--mode WxH] [--repeats N] [--threads 1,2,4]\n"
                     "                        [--only parallel|soft] [--tile WxH] [--save FILE]\n");
        return 2;
    }
    // A relative path is taken from the folder the program was started in.
    if (!settings.save.empty() && settings.save.front() != '/') {
        char here[4096];
        if (getcwd(here, sizeof here)) settings.save = std::string(here) + "/" + settings.save;
    }
    if (chdir(VELMORA_DATA_DIR) != 0) {
        std::fprintf(stderr, "demo_frame_bench: no data folder at %s\n", VELMORA_DATA_DIR);
        return 10;
    }
    setenv("ALSOFT_DRIVERS", "null", 1);

    constexpr double kFramesPerSecond = 30.0, kWantedSeconds = 6.6;
    platform::VirtualClock clock(kFramesPerSecond);
    const std::uint64_t origin = clock.currentTime();
    std::vector<platform::ScriptedEvent> script = platform::parseKeyScript("6.8:escape");
    const platform::InputWindowFactory openInputWindow = [&](platform::Screen&) {
        return std::make_unique<platform::ScriptedEventSource>(script, clock, origin, nullptr,
                                                               [&] { clock.advanceFrame(); });
    };

    auto recorder = std::make_unique<FrameRecorder>();
    FrameRecorder& recording = *recorder;
    auto front = Bitmap::allocate(settings.width, settings.height);
    auto back = Bitmap::allocate(settings.width, settings.height);
    platform::ScreenBuffer frontBuffer(*front), backBuffer(*back);
    platform::HeadlessScreen screen(*front, 32, std::move(recorder));
    Bitmap* bitmaps[2] = {front.get(), back.get()};
    platform::ScreenBuffer* buffers[2] = {&frontBuffer, &backBuffer};
    auto context = std::make_shared<ZentContext>(&screen, bitmaps, buffers, 2);

    bool done = false;
    int status = 0;
    recording.onFrame = [&](const Frame& frame) {
        if (done || double(clock.currentTime() - origin) / 1e6 < kWantedSeconds) return;
        done = true;
        std::size_t triangles = 0;
        for (const Request& request : frame.requests)
            triangles += request.triangles ? request.batch.triangleCount : 0;
        std::printf("demo frame %dx%d: %zu requests, %zu triangles; SIMD: %s; best of %d replays\n",
                    settings.width, settings.height, frame.requests.size(), triangles,
                    raster::tiled::simdTargetName(), settings.repeats);

        auto expected = Bitmap::allocate(settings.width, settings.height);
        auto actual = Bitmap::allocate(settings.width, settings.height);
        raster::ReferenceCompositor reference;
        const Times referenceTimes = bestReplay(frame, reference, *expected, settings.repeats);
        std::printf("%-10s %3s threads %9.2f ms (processor time %.2f ms)\n", "reference", "1",
                    referenceTimes.wallMs, referenceTimes.cpuMs);
        if (!settings.save.empty() && !saveFrame(settings.save, frame, *expected)) {
            std::fprintf(stderr, "demo_frame_bench: cannot write %s\n", settings.save.c_str());
            status = 10;
        }
        for (const char* name : {"parallel", "soft"}) {
            if (!settings.only.empty() && settings.only != name) continue;
            for (unsigned threads : settings.threads) {
                std::unique_ptr<platform::Compositor> compositor;
                if (std::string(name) == "parallel")
                    compositor = std::make_unique<raster::ParallelCompositor>(threads);
                else
                    compositor = std::make_unique<raster::TiledCompositor>(threads, settings.tiles);
                const Times times = bestReplay(frame, *compositor, *actual, settings.repeats);
                const bool same = sameBytes(*actual, *expected);
                std::printf("%-10s %3u threads %9.2f ms %7.2fx the reference", name, threads,
                            times.wallMs, referenceTimes.wallMs / times.wallMs);
                if (threads == 1)
                    std::printf(" (processor time %.2f ms, %.2fx)", times.cpuMs,
                                referenceTimes.cpuMs / times.cpuMs);
                std::printf("%s\n", same ? "" : "  DIFFERENT BYTES");
                if (!same) status = 1;
            }
        }
    };
    {
        Demo demo(context, DemoServices{clock, openInputWindow});
        demo.run();
    }
    if (!done) {
        std::fprintf(stderr, "demo_frame_bench: the demo ended before the main loop\n");
        return 20;
    }
    return status;
}
