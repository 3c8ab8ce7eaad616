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
// picture of it (tests/support/frame_file.h), for the WebAssembly check
// (tests/wasm/run_wasm_check.sh).
//
// It runs inside the build's data folder (the generated pictures).

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "demo_frame_recording.h"
#include "platform/bitmap.h"
#include "platform/compositor.h"
#include "raster/parallel_compositor.h"
#include "raster/reference_compositor.h"
#include "raster/tiled_compositor.h"
#include "raster/tiled_spans.h"
#include "tests/support/frame_file.h"

namespace {

using bench::Frame;
using bench::Times;
using platform::Bitmap;

// The machine is shared: the fastest replay is the one least disturbed.
Times bestReplay(const Frame& frame, platform::Compositor& compositor, Bitmap& target,
                 int repeats) {
    Times best{1e300, 1e300};
    for (int k = 0; k < repeats; ++k) {
        const Times times = bench::replay(frame, compositor, target);
        best = {std::min(best.wallMs, times.wallMs), std::min(best.cpuMs, times.cpuMs)};
    }
    return best;
}

// The frame with its sources numbered in the order they are first used.
bool saveFrame(const std::string& path, const Frame& frame, const Bitmap& expected) {
    std::vector<const Bitmap*> sources;
    std::vector<frame_file::Request> requests;
    for (const bench::Request& request : frame.requests) {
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
    int status = 0;
    const int recorded = bench::recordDemoFrame(
        settings.width, settings.height, VELMORA_DATA_DIR, [&](const Frame& frame) {
            std::printf(
                "demo frame %dx%d: %zu requests, %zu triangles; SIMD: %s; best of %d replays\n",
                settings.width, settings.height, frame.requests.size(), frame.triangleCount(),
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
                        compositor =
                            std::make_unique<raster::TiledCompositor>(threads, settings.tiles);
                    const Times times = bestReplay(frame, *compositor, *actual, settings.repeats);
                    const bool same = bench::sameBytes(*actual, *expected);
                    std::printf("%-10s %3u threads %9.2f ms %7.2fx the reference", name, threads,
                                times.wallMs, referenceTimes.wallMs / times.wallMs);
                    if (threads == 1)
                        std::printf(" (processor time %.2f ms, %.2fx)", times.cpuMs,
                                    referenceTimes.cpuMs / times.cpuMs);
                    std::printf("%s\n", same ? "" : "  DIFFERENT BYTES");
                    if (!same) status = 1;
                }
            }
        });
    return recorded != 0 ? recorded : status;
}
