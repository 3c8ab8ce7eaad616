// Throughput of the compositors in megapixels per second of wall-clock time: full-screen textured
// triangles per operator, a screen of small indexed triangles as the engine
// sends them, a scaled picture rectangle and an unscaled one (the help
// overlay), and a small triangle (where sharing costs more than it gains).
// Each runs on the reference (threads:0), on the parallel compositor with 1,
// 2 and all hardware threads (threads:N) and on the tiled compositor, the
// default "soft", with as many (threads:-N); the tiled compositor's time
// includes finish(), where it draws.
//
//     build/bench/compositor_bench --benchmark_min_time=0.5
//     build/bench/compositor_bench --benchmark_filter='op:3/bilinear:1'

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "platform/bitmap.h"
#include "platform/compositor.h"
#include "raster/parallel_compositor.h"
#include "raster/reference_compositor.h"
#include "raster/tiled_compositor.h"

namespace {

using platform::Bitmap;
using platform::CompositeVertex;
namespace composite = platform::composite;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kTextureSide = 512;

// 0: the reference; N > 0 the parallel compositor with N threads; N < 0 the
// tiled compositor with −N threads.
std::unique_ptr<platform::Compositor> makeCompositor(const benchmark::State& state,
                                                     int threadsArgument) {
    const auto threads = state.range(threadsArgument);
    if (threads == 0) return raster::createReferenceCompositor();
    if (threads < 0) return raster::createTiledCompositor(unsigned(-threads));
    return raster::createParallelCompositor(unsigned(threads));
}

// The thread counts every benchmark runs with: the reference, 1, 2 and all,
// for the parallel and the tiled compositor.
std::vector<std::int64_t> threadCounts() {
    std::set<std::int64_t> counts{0, 1, 2, -1, -2};
    const std::int64_t all = std::max<std::int64_t>(std::thread::hardware_concurrency(), 1);
    counts.insert(all);
    counts.insert(-all);
    return {counts.begin(), counts.end()};
}

// A colourful texture, three quarters opaque and one quarter half transparent,
// so that source over takes both its paths.
std::unique_ptr<Bitmap> makeTexture() {
    auto texture = Bitmap::allocate(kTextureSide, kTextureSide);
    for (int y = 0; y < kTextureSide; ++y)
        for (int x = 0; x < kTextureSide; ++x) {
            const std::uint32_t alpha = ((x / 32 + y / 32) % 4 == 0) ? 0x80 : 0xFF;
            texture->row(y)[x] = alpha << 24 | std::uint32_t(x & 0xFF) << 16 |
                                 std::uint32_t(y & 0xFF) << 8 | std::uint32_t((x ^ y) & 0xFF);
        }
    return texture;
}

std::unique_ptr<Bitmap> makeScreen() {
    auto screen = Bitmap::allocate(kScreenWidth, kScreenHeight);
    platform::fillRectangle(*screen, 0, 0, kScreenWidth - 1, kScreenHeight - 1, 0xFF336699);
    return screen;
}

void addMegapixelRate(benchmark::State& state, double pixelsPerIteration) {
    state.counters["Mpixel/s"] = benchmark::Counter(
        pixelsPerIteration * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void runBatch(benchmark::State& state, platform::Compositor& compositor,
              const platform::TriangleBatch& batch, double pixels) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(compositor.drawTriangles(batch));
        compositor.finish();
        benchmark::ClobberMemory();
    }
    addMegapixelRate(state, pixels);
}

platform::TriangleBatch batchOver(const Bitmap& texture, Bitmap& screen,
                                  const std::vector<CompositeVertex>& vertices,
                                  composite::Operator op, bool bilinear) {
    platform::TriangleBatch batch;
    batch.op = op;
    batch.source = &texture;
    batch.destination = &screen;
    batch.vertices = vertices.data();
    batch.vertexCount = std::uint32_t(vertices.size());
    batch.triangleCount = batch.vertexCount / 3;
    batch.sourceOpacity = composite::kOpaque;
    batch.flags = bilinear ? composite::kEngineFlags : composite::Flags::kNone;
    return batch;
}

// Two triangles covering the screen, the texture stretched over it.
void fullScreenTriangles(benchmark::State& state) {
    auto compositor = makeCompositor(state, 2);
    auto texture = makeTexture();
    auto screen = makeScreen();
    const float w = float(kScreenWidth), h = float(kScreenHeight), s = float(kTextureSide);
    const std::vector<CompositeVertex> vertices{{0, 0, 0, 0, 1}, {w, 0, s, 0, 1}, {w, h, s, s, 1},
                                                {0, 0, 0, 0, 1}, {0, h, 0, s, 1}, {w, h, s, s, 1}};
    const auto batch = batchOver(*texture, *screen, vertices, composite::Operator(state.range(0)),
                                 state.range(1) != 0);
    runBatch(state, *compositor, batch, double(kScreenWidth) * kScreenHeight);
}
BENCHMARK(fullScreenTriangles)
    ->ArgNames({"op", "bilinear", "threads"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, composite::kOperatorCount - 1, 1),
                   {1},
                   threadCounts()})
    ->ArgsProduct({{std::int64_t(composite::Operator::kSourceOver)}, {0}, threadCounts()})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The lighting passes: destination in (diffuse) and plus at 80 % (highlight)
// through the engine's 256 × 1 alpha ramp, the ramp position varying across the
// screen as interpolated light intensities do.
void lightingRamp(benchmark::State& state) {
    auto compositor = makeCompositor(state, 1);
    auto ramp = Bitmap::allocate(256, 1);
    for (int x = 0; x < 256; ++x) ramp->row(0)[x] = std::uint32_t(x) << 24 | 0xFFFFFF;
    auto screen = makeScreen();
    const float w = float(kScreenWidth), h = float(kScreenHeight);
    const std::vector<CompositeVertex> vertices{{0, 0, 20, 0, 1},  {w, 0, 250, 0, 1},
                                                {w, h, 90, 0, 1},  {0, 0, 20, 0, 1},
                                                {0, h, 160, 0, 1}, {w, h, 90, 0, 1}};
    auto batch = batchOver(*ramp, *screen, vertices, composite::Operator(state.range(0)), true);
    if (batch.op == composite::Operator::kPlus) batch.sourceOpacity = 52429;
    runBatch(state, *compositor, batch, double(kScreenWidth) * kScreenHeight);
}
BENCHMARK(lightingRamp)
    ->ArgNames({"op", "threads"})
    ->ArgsProduct({{std::int64_t(composite::Operator::kDestinationIn),
                    std::int64_t(composite::Operator::kPlus)},
                   threadCounts()})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The screen as a perspective floor of 24 × 20 quads (960 indexed triangles,
// one engine batch), textured bilinear, source over.
void screenOfSmallTriangles(benchmark::State& state) {
    auto compositor = makeCompositor(state, 0);
    auto texture = makeTexture();
    auto screen = makeScreen();
    constexpr int kColumns = 24, kRows = 20;
    std::vector<CompositeVertex> vertices;
    for (int row = 0; row <= kRows; ++row)
        for (int column = 0; column <= kColumns; ++column) {
            const float w = 0.25f + 0.75f * float(row) / kRows;  // nearer at the bottom
            vertices.push_back({float(column * kScreenWidth) / kColumns,
                                float(row * kScreenHeight) / kRows, float(column * 64) * w,
                                float(row * 64) * w, w});
        }
    std::vector<std::uint16_t> indices;
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column) {
            const auto first = std::uint16_t(row * (kColumns + 1) + column);
            const auto below = std::uint16_t(first + kColumns + 1);
            indices.insert(indices.end(),
                           {first, std::uint16_t(first + 1), std::uint16_t(below + 1), first,
                            std::uint16_t(below + 1), below});
        }
    auto batch = batchOver(*texture, *screen, vertices, composite::Operator::kSourceOver, true);
    batch.indices = indices.data();
    batch.triangleCount = std::uint32_t(indices.size() / 3);
    runBatch(state, *compositor, batch, double(kScreenWidth) * kScreenHeight);
}
BENCHMARK(screenOfSmallTriangles)
    ->ArgNames({"threads"})
    ->ArgsProduct({threadCounts()})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One 40 × 40 pixel triangle: about 800 pixels, below the parallel
// compositor's sharing threshold, so this measures what a small call costs.
void smallTriangle(benchmark::State& state) {
    auto compositor = makeCompositor(state, 0);
    auto texture = makeTexture();
    auto screen = makeScreen();
    const std::vector<CompositeVertex> vertices{
        {500, 500, 0, 0, 1}, {540, 500, 64, 0, 1}, {500, 540, 0, 64, 1}};
    const auto batch =
        batchOver(*texture, *screen, vertices, composite::Operator::kSourceOver, true);
    runBatch(state, *compositor, batch, 800.0);
}
BENCHMARK(smallTriangle)->ArgNames({"threads"})->ArgsProduct({threadCounts()})->UseRealTime();

// The whole picture drawn at (x, y) with one scale, bilinear, source over,
// `pixels` of the screen a draw.
void timePicture(benchmark::State& state, const Bitmap& picture, int x, int y, std::int32_t scale,
                 double pixels) {
    auto compositor = makeCompositor(state, 0);
    auto screen = makeScreen();
    platform::PictureRectangle rectangle;
    rectangle.op = composite::Operator::kSourceOver;
    rectangle.source = &picture;
    rectangle.destination = screen.get();
    rectangle.sourceWidth = picture.width();
    rectangle.sourceHeight = picture.height();
    rectangle.destinationX = x;
    rectangle.destinationY = y;
    rectangle.scaleX = rectangle.scaleY = scale;
    for (auto _ : state) {
        benchmark::DoNotOptimize(compositor->drawRectangle(rectangle));
        compositor->finish();
        benchmark::ClobberMemory();
    }
    addMegapixelRate(state, pixels);
}

// The 512 × 512 texture scaled by 2.1 (1075 × 1075 pixels).
void scaledPicture(benchmark::State& state) {
    timePicture(state, *makeTexture(), 400, 2, std::int32_t(2.1 * 65536), 1075.0 * 1075.0);
}
BENCHMARK(scaledPicture)
    ->ArgNames({"threads"})
    ->ArgsProduct({threadCounts()})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A 960 × 600 picture at scale 1 in the middle of the screen: how the help
// overlay is drawn at 1920 × 1080.
void unscaledPicture(benchmark::State& state) {
    constexpr int kWidth = 960, kHeight = 600;
    auto picture = Bitmap::allocate(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Transparent around the text, opaque text, a faint panel.
            const std::uint32_t alpha = (x / 8 + y / 16) % 5 == 0 ? 0xFF
                                        : (y / 40) % 2            ? 0x00
                                                                  : 0x60;
            picture->row(y)[x] = alpha << 24 | std::uint32_t(x & 0xFF) << 16 |
                                 std::uint32_t(y & 0xFF) << 8 | std::uint32_t((x ^ y) & 0xFF);
        }
    timePicture(state, *picture, (kScreenWidth - kWidth) / 2, (kScreenHeight - kHeight) / 2, 65536,
                double(kWidth) * kHeight);
}
BENCHMARK(unscaledPicture)
    ->ArgNames({"threads"})
    ->ArgsProduct({threadCounts()})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
