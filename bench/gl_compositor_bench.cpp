// The OpenGL compositor's costs (headless, on whatever EGL offers: Mesa's
// llvmpipe here, so the GPU's share is the CPU's too):
//
//   Submit/triangles:N   the CPU cost of accepting one request of N small
//                        indexed triangles (checked, their drawn indices and
//                        vertices queued), in requests and triangles per second; the
//                        queue is drawn outside the timing, before it fills.
//   Frame/compositor:C   a 1920 × 1080 frame as the demo draws it (a clear,
//                        then 30 bands of 40 triangles, each through two
//                        or three operators and two textures), drawn to the end and read
//                        back, for C = 0 the reference, 1 the parallel
//                        compositor on every hardware thread, 2 gl.
//
//     build/bench/gl_compositor_bench --benchmark_min_time=0.5

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gl/gl_compositor.h"
#include "platform/bitmap.h"
#include "platform/compositor.h"
#include "raster/parallel_compositor.h"
#include "raster/reference_compositor.h"

namespace {

using platform::Bitmap;
using platform::CompositeVertex;
namespace composite = platform::composite;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kBands = 30;  // of the frame benchmark

std::unique_ptr<Bitmap> makeTexture(int side, std::uint32_t tint) {
    auto texture = Bitmap::allocate(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            texture->row(y)[x] = 0xFF000000u | (std::uint32_t(x * 7 ^ y * 3) & 0xFFu) << 16 |
                                 std::uint32_t(y & 0xFF) << 8 | tint;
    return texture;
}

// A strip of `count` triangles, indexed, across a band of the screen.
struct Strip {
    std::vector<CompositeVertex> vertices;
    std::vector<std::uint16_t> indices;
};
Strip makeStrip(int count, float top, float height, float textureSide) {
    Strip strip;
    const int columns = count / 2 + 1;
    for (int column = 0; column < columns; ++column) {
        const float x = float(kScreenWidth) * float(column) / float(columns - 1);
        const float s = textureSide * float(column) / float(columns - 1);
        strip.vertices.push_back({x, top, s, 0, 1});
        strip.vertices.push_back({x, top + height, s, textureSide, 1});
    }
    for (int column = 0; column + 1 < columns; ++column) {
        const auto a = std::uint16_t(2 * column);
        strip.indices.insert(strip.indices.end(),
                             {a, std::uint16_t(a + 2), std::uint16_t(a + 1), std::uint16_t(a + 1),
                              std::uint16_t(a + 2), std::uint16_t(a + 3)});
    }
    return strip;
}

platform::TriangleBatch batchOf(const Strip& strip, composite::Operator op, const Bitmap& source,
                                Bitmap& destination) {
    platform::TriangleBatch batch;
    batch.op = op;
    batch.source = &source;
    batch.destination = &destination;
    batch.vertices = strip.vertices.data();
    batch.vertexCount = std::uint32_t(strip.vertices.size());
    batch.indices = strip.indices.data();
    batch.triangleCount = std::uint32_t(strip.indices.size() / 3);
    return batch;
}

void BM_Submit(benchmark::State& state) {
    std::string reason;
    auto compositor = gl::createHeadlessCompositor(&reason);
    if (!compositor) {
        state.SkipWithError(("no OpenGL compositor: " + reason).c_str());
        return;
    }
    auto screen = Bitmap::allocate(kScreenWidth, kScreenHeight);
    auto texture = makeTexture(256, 0x40);
    // One pixel tall, so that drawing the queue (untimed) stays short.
    const Strip strip = makeStrip(int(state.range(0)), 100, 1, 256);
    const platform::TriangleBatch batch =
        batchOf(strip, composite::Operator::kSourceOver, *texture, *screen);
    compositor->drawTriangles(batch);
    compositor->finish();  // uploads out of the way
    // Drawn (untimed) well before the stream fills up (2^20 vertices), where the
    // compositor would draw inside a request.
    const std::int64_t perFinish =
        std::clamp<std::int64_t>((std::int64_t{1} << 19) / (3 * state.range(0)), 1, 4096);
    std::int64_t sinceFinish = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(compositor->drawTriangles(batch));
        if (++sinceFinish == perFinish) {
            state.PauseTiming();
            compositor->finish();
            sinceFinish = 0;
            state.ResumeTiming();
        }
    }
    state.counters["requests/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles/s"] = benchmark::Counter(
        double(state.iterations()) * double(batch.triangleCount), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Submit)->ArgName("triangles")->Arg(2)->Arg(40)->Arg(400)->UseRealTime();

void BM_Frame(benchmark::State& state) {
    std::unique_ptr<platform::Compositor> compositor;
    std::string reason;
    switch (state.range(0)) {
        case 0:
            compositor = raster::createReferenceCompositor();
            break;
        case 1:
            compositor =
                raster::createParallelCompositor(std::max(1u, std::thread::hardware_concurrency()));
            break;
        default:
            compositor = gl::createHeadlessCompositor(&reason);
            break;
    }
    if (!compositor) {
        state.SkipWithError(("no OpenGL compositor: " + reason).c_str());
        return;
    }
    auto screen = Bitmap::allocate(kScreenWidth, kScreenHeight);
    auto wall = makeTexture(512, 0x80);
    auto ball = makeTexture(128, 0x20);
    auto ramp = Bitmap::allocate(256, 1);
    for (int x = 0; x < 256; ++x) ramp->row(0)[x] = std::uint32_t(x) << 24 | 0xFFFFFF;
    std::vector<Strip> strips;
    for (int band = 0; band < kBands; ++band)
        strips.push_back(makeStrip(40, float(band % 100) * 10.0f, 40.0f, band % 3 ? 512 : 128));
    for (auto _ : state) {
        platform::fillRectangle(*screen, 0, 0, kScreenWidth - 1, kScreenHeight - 1, 0xFF000000);
        for (int band = 0; band < kBands; ++band) {
            const Strip& strip = strips[std::size_t(band)];
            const Bitmap& texture = band % 3 ? *wall : *ball;
            compositor->drawTriangles(
                batchOf(strip, composite::Operator::kSourceOver, texture, *screen));
            compositor->drawTriangles(
                batchOf(strip, composite::Operator::kDestinationIn, *ramp, *screen));
            if (band % 10 == 0)
                compositor->drawTriangles(
                    batchOf(strip, composite::Operator::kPlus, *ramp, *screen));
        }
        compositor->finish();
        screen->waitForCompositing();
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Frame)
    ->ArgName("compositor")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
