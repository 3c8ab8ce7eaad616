// Throughput of the software compositor in megapixels per second: full-screen
// textured triangles per operator, and a scaled picture rectangle.
//
//     build/bench/compositor_bench --benchmark_min_time=0.5

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/bitmap.h"
#include "platform/compositor.h"

namespace {

using platform::Bitmap;
using platform::CompositeVertex;
namespace composite = platform::composite;

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kTextureSide = 512;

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

// Two triangles covering the screen, the texture stretched over it.
void fullScreenTriangles(benchmark::State& state) {
    const int op = int(state.range(0));
    const bool bilinear = state.range(1) != 0;
    auto compositor = platform::createSoftwareCompositor();
    auto texture = makeTexture();
    auto screen = makeScreen();
    const float w = float(kScreenWidth), h = float(kScreenHeight), s = float(kTextureSide);
    const std::vector<CompositeVertex> vertices{{0, 0, 0, 0, 1}, {w, 0, s, 0, 1}, {w, h, s, s, 1},
                                                {0, 0, 0, 0, 1}, {0, h, 0, s, 1}, {w, h, s, s, 1}};
    platform::TriangleBatch batch;
    batch.op = op;
    batch.source = texture.get();
    batch.destination = screen.get();
    batch.vertices = vertices.data();
    batch.vertexCount = std::uint32_t(vertices.size());
    batch.triangleCount = 2;
    batch.sourceOpacity = composite::kOpaque;
    batch.flags = bilinear ? composite::kEngineFlags : 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(compositor->drawTriangles(batch));
        benchmark::ClobberMemory();
    }
    addMegapixelRate(state, double(kScreenWidth) * kScreenHeight);
}
BENCHMARK(fullScreenTriangles)
    ->ArgNames({"op", "bilinear"})
    ->ArgsProduct({benchmark::CreateDenseRange(composite::kClear, composite::kPlus, 1), {1}})
    ->Args({composite::kSourceOver, 0})
    ->Unit(benchmark::kMillisecond);

// The 512 × 512 texture scaled by 2.1 (1075 × 1075 pixels), bilinear, source over.
void scaledPicture(benchmark::State& state) {
    auto compositor = platform::createSoftwareCompositor();
    auto texture = makeTexture();
    auto screen = makeScreen();
    platform::PictureRectangle rectangle;
    rectangle.op = composite::kSourceOver;
    rectangle.source = texture.get();
    rectangle.destination = screen.get();
    rectangle.sourceWidth = kTextureSide;
    rectangle.sourceHeight = kTextureSide;
    rectangle.destinationX = 400;
    rectangle.destinationY = 2;
    rectangle.scaleX = rectangle.scaleY = std::int32_t(2.1 * 65536);
    for (auto _ : state) {
        benchmark::DoNotOptimize(compositor->drawRectangle(rectangle));
        benchmark::ClobberMemory();
    }
    addMegapixelRate(state, 1075.0 * 1075.0);
}
BENCHMARK(scaledPicture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
