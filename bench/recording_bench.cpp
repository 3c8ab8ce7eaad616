// Recorded frames per second at 1920 × 1080, encoder alone: a rendered frame of
// the room written again and again as a recorded PNG frame. The reference is
// the recorder as it was (RGBA at zlib level 6 on the calling thread); the
// frame writer runs at its default level with 1, 2, 4 and 8 encoder threads.
// items_per_second is frames per second of wall-clock time.
//
//     build/bench/recording_bench --benchmark_min_time=2
//
// The run itself records through the same writer; there, compare
//     build/velmora --bench --frames 300 [--record DIR]

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "demo/demo_world.h"
#include "engine/context.h"
#include "platform/bitmap.h"
#include "platform/headless_screen.h"
#include "platform/picture.h"
#include "platform/png_frame_writer.h"
#include "platform/screen.h"
#include "raster/compositors.h"
#include "scene/camera.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The room as the main loop shows it, the ball in the air, drawn once.
const platform::Bitmap& renderedFrame() {
    static const std::unique_ptr<platform::Bitmap> frame = [] {
        auto front = platform::Bitmap::allocate(kWidth, kHeight);
        auto back = platform::Bitmap::allocate(kWidth, kHeight);
        platform::ScreenBuffer frontBuffer(*front), backBuffer(*back);
        platform::HeadlessScreen screen(*front, 32, raster::createCompositor("soft", 0));
        platform::Bitmap* bitmaps[2] = {front.get(), back.get()};
        platform::ScreenBuffer* buffers[2] = {&frontBuffer, &backBuffer};
        std::unique_ptr<platform::Bitmap> copy;
        if (chdir(VELMORA_DATA_DIR) != 0) std::abort();
        {
            auto context = std::make_shared<ZentContext>(&screen, bitmaps, buffers, 2);
            DemoWorld world(context.get(), 5000);
            Camera camera(kWidth, kHeight, 12.5f, 1.0f / 120, 1.0f / 120, 0, 0, 100, 10000);
            camera.getTransform().translate(0, 0, 6);
            camera.getTransform().rotateX(-0.5235988f);
            camera.getTransform().translate(0, 1, 0);
            world.startTime(1'000'000);
            world.update(1'400'000);
            world.render(camera);
            context->flush();
            context->swapBuffers();
            const platform::Bitmap& shown = screen.shownBitmap();
            copy = platform::Bitmap::allocate(kWidth, kHeight);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) copy->row(y)[x] = shown.row(y)[x] | 0xff000000u;
            }
        }
        return copy;
    }();
    return *frame;
}

std::filesystem::path scratchFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

void BM_ReferenceRecorder(benchmark::State& state) {
    const platform::Bitmap& frame = renderedFrame();
    const std::string path = (scratchFolder() / "reference.png").string();
    for (auto _ : state) {
        if (!platform::writePng(path, frame.row(0), kWidth, kHeight, frame.bytesPerRow(),
                                {false, 6}))
            state.SkipWithError("could not write");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReferenceRecorder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameWriter(benchmark::State& state) {
    const platform::Bitmap& frame = renderedFrame();
    platform::PngFrameWriter writer(scratchFolder().string(), {int(state.range(0)), 1, 0});
    for (auto _ : state) {
        if (!writer.write(frame, "frame.png")) state.SkipWithError("could not write");
    }
    // Every frame counted has reached the folder.
    if (!writer.finish().empty()) state.SkipWithError("could not write");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameWriter)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(scratchFolder());
    return 0;
}
