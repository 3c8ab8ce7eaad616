#include "raster/tiled_compositor.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/bitmap.h"
#include "raster/compositors.h"
#include "raster/reference_compositor.h"
#include "raster/tiled_spans.h"
#include "tests/raster/compositor_fixtures.h"
#include "tests/raster/side_by_side.h"

// The tiled compositor must give exactly the reference's bytes for every
// request, however its tiles cut the destination, however many threads draw
// them and wherever a frame is cut short: by a lock, a source that is its own
// destination, a source drawn earlier in the frame or a bitmap destroyed.

// Allocations counted (and their bytes) while allocationsCounted is set, and
// refused while allocationsRefused is, by any thread.
namespace {
std::atomic<bool> allocationsCounted{false};
std::atomic<int> allocations{0};
std::atomic<std::size_t> allocatedBytes{0};
std::atomic<bool> allocationsRefused{false};
std::atomic<int> refusals{0};
}  // namespace

void* operator new(std::size_t size) {
    if (allocationsCounted.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
        allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    }
    if (allocationsRefused.load(std::memory_order_relaxed)) {
        refusals.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
// The compiler cannot see that new above is malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

using namespace compositor_test;
using raster::TiledCompositor;
using raster::TiledTuning;

std::unique_ptr<TiledCompositor> tiled(unsigned threads, TiledTuning tuning) {
    return std::make_unique<TiledCompositor>(threads, tuning);
}

// Tiles as large as the default, smaller than the scenes and not dividing
// them, one pixel high, and one pixel.
const TiledTuning kTilings[] = {{128, 64}, {64, 64}, {13, 7}, {64, 1}, {1, 1}};

std::string describe(unsigned threads, const TiledTuning& tuning) {
    return std::to_string(threads) + " threads, tiles " + std::to_string(tuning.tileWidth) + " x " +
           std::to_string(tuning.tileHeight);
}

// A shadow: a picture whose border is transparent, drawn with every operator
// over a perspective floor, a wall seen edge-on and a triangle whose w
// changes sign, so that tiles are skipped where the picture cannot reach and
// drawn wherever it may.
void drawShadowOverRoom(SideBySide& both) {
    auto shadow = bitmapFrom(32, 32, [](int x, int y) {
        const bool inside = x >= 11 && x < 19 && y >= 13 && y < 17;
        return inside ? std::uint32_t(0x40 + 20 * (x - 11)) << 24 | 0x102030u : 0x00FFFFFFu;
    });
    auto corner = [](float x, float y, float s, float t, float w) {
        return CompositeVertex{x, y, s * w, t * w, w};
    };
    std::vector<CompositeVertex> floor;
    appendQuad(floor, corner(20, 3, -8, -8, 0.2f), corner(44, 3, 40, -8, 0.2f),
               corner(63, 62, 40, 40, 1), corner(1, 62, -8, 40, 1));
    std::vector<CompositeVertex> wall{{2, 2, 0, 0, 1}, {3, 60, 0, 32, 1}, {2.5f, 61, 32, 32, 1}};
    std::vector<CompositeVertex> poles{
        {5, 5, 10, 10, 1}, {60, 9, -30, 5, -1}, {30, 58, 16, 15, 0.5f}};
    for (int op = 0; op < platform::composite::kOperatorCount; ++op) {
        for (const auto* vertices : {&floor, &wall, &poles}) {
            TriangleBatch batch = trianglesOf(Operator(op), shadow.get(), *vertices);
            batch.sourceOpacity = op % 3 == 0 ? std::optional<std::int32_t>{} : 40000 + 1000 * op;
            batch.flags = op % 2 ? Flags::kNone : platform::composite::kEngineFlags;
            both.drawTriangles(batch);
        }
    }
    // Opacity so low that every source alpha rounds to 0, then barely above.
    for (std::int32_t opacity : {128, 129}) {
        TriangleBatch faint = trianglesOf(Operator::kPlus, shadow.get(), floor);
        faint.sourceOpacity = opacity;
        both.drawTriangles(faint);
    }
}

TEST(TiledCompositorTest, ScenesGiveTheReferenceBytes) {
    std::vector<Scene> scenes(std::begin(kScenes), std::end(kScenes));
    scenes.push_back({"ShadowOverRoom", drawShadowOverRoom});
    for (const Scene& scene : scenes) {
        for (unsigned threads : {1u, 2u, 3u, 7u, 16u}) {
            for (const TiledTuning& tuning : kTilings) {
                SCOPED_TRACE(std::string(scene.name) + ", " + describe(threads, tuning));
                SideBySide both(tiled(threads, tuning), *gradient(64));
                scene.draw(both);
                EXPECT_TRUE(both.drewSomething());
                EXPECT_TRUE(both.identical());
            }
        }
    }
}

// Every instruction set the SIMD loops are compiled for that this processor
// runs, down to the portable fallback, on the scenes and one random frame.
TEST(TiledCompositorTest, EveryInstructionSetGivesTheReferenceBytes) {
    std::vector<std::string> seen;
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        const std::string name = raster::tiled::simdTargetName();
        EXPECT_EQ(name, hwy::TargetName(target));
        seen.push_back(name);
        for (const Scene& scene : kScenes) {
            SCOPED_TRACE(std::string(scene.name) + " with " + name);
            SideBySide both(tiled(3, {13, 7}), *gradient(64));
            scene.draw(both);
            EXPECT_TRUE(both.identical());
        }
        SCOPED_TRACE("ShadowOverRoom with " + name);
        SideBySide both(tiled(2, {16, 16}), *gradient(64));
        drawShadowOverRoom(both);
        EXPECT_TRUE(both.identical());
    }
    hwy::SetSupportedTargetsForTest(0);
    EXPECT_FALSE(seen.empty());
}

// ---- Random frames ---------------------------------------------------------------

struct RandomCase {
    const char* name;
    unsigned threads;
    TiledTuning tuning;
    int width, height;
    std::uint32_t seed;
};

const RandomCase kRandomCases[] = {
    {"OneThreadNoWorkers", 1, {16, 16}, 64, 48, 31},
    {"TwoThreadsTilesNotDividingTheScreen", 2, {13, 7}, 61, 47, 32},
    {"ThreeThreadsDefaultTiles", 3, {128, 64}, 131, 97, 33},
    {"SevenThreadsOddTiles", 7, {9, 11}, 131, 97, 34},
    {"SixteenThreadsMoreThanTiles", 16, {32, 32}, 50, 20, 35},
    {"SixteenThreadsRowTiles", 16, {200, 1}, 40, 33, 36},
    {"DestinationSmallerThanOneTile", 3, {64, 64}, 9, 5, 37},
    {"TilesWiderThanOneMaskWord", 2, {150, 5}, 311, 23, 38},
};

void PrintTo(const RandomCase& c, std::ostream* out) { *out << c.name; }

class TiledCompositorRandomTest : public ::testing::TestWithParam<RandomCase> {};

// Frames of many requests over a few textures that live through the frame;
// now and then the destination is its own source, is filled, or is locked and
// written in the middle of a frame, or a texture is rewritten (its lock draws
// what was recorded with the old texels) or destroyed.
TEST_P(TiledCompositorRandomTest, FramesGiveTheReferenceBytes) {
    const RandomCase& c = GetParam();
    RandomRequests requests(c.seed, c.width, c.height);
    SideBySide both(tiled(c.threads, c.tuning), *requests.destination(c.width, c.height));
    std::mt19937 events(c.seed);
    std::vector<std::unique_ptr<Bitmap>> textures;
    for (int k = 0; k < 6; ++k) textures.push_back(requests.texture());
    std::vector<CompositeVertex> vertices;
    std::vector<std::uint16_t> indices;
    std::optional<TriangleBatch> last;  // over vertices and indices
    for (int request = 0; request < 240; ++request) {
        SCOPED_TRACE("request " + std::to_string(request));
        Bitmap& texture = *textures[events() % textures.size()];
        switch (events() % 16) {
            case 0:
                last.reset();
                both.drawTriangles(requests.triangles(texture, vertices, indices), true);
                break;
            case 1:
                both.writeDestinationPixel(int(events() % unsigned(c.width)),
                                           int(events() % unsigned(c.height)), events());
                break;
            case 2: {
                std::uint32_t* texels = texture.lock();
                texels[0] = events();
                texture.unlock();
                break;
            }
            case 3:
                textures[events() % textures.size()] = requests.texture();
                break;
            case 7: {  // a fill, now and then of all of it, as the engine clears
                const bool all = events() % 2 == 0;
                const int x0 = all ? 0 : int(events() % unsigned(c.width)) - 2;
                const int y0 = all ? 0 : int(events() % unsigned(c.height)) - 2;
                const int x1 = all ? c.width - 1 : x0 + int(events() % unsigned(c.width));
                const int y1 = all ? c.height - 1 : y0 + int(events() % unsigned(c.height));
                both.fillDestination(x0, y0, x1, y1, events());
                break;
            }
            case 4:
            case 5:
            case 6:
                both.drawRectangle(requests.picture(texture));
                break;
            case 8:
            case 9:
            case 10:  // the same triangles again, as lighting passes follow a surface
                if (last) {
                    last = requests.samePositions(*last, texture, vertices);
                    both.drawTriangles(*last);
                    break;
                }
                [[fallthrough]];
            default:
                last = requests.triangles(texture, vertices, indices);
                both.drawTriangles(*last);
                break;
        }
        if (request % 40 == 39) {
            ASSERT_TRUE(both.identical());
        }
    }
    EXPECT_TRUE(both.drewSomething());
    EXPECT_TRUE(both.identical());
}

INSTANTIATE_TEST_SUITE_P(, TiledCompositorRandomTest, ::testing::ValuesIn(kRandomCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Dependencies between bitmaps --------------------------------------------------

// A bitmap drawn into and then read in the same frame, and read and then drawn
// into: one pipeline of requests run by the reference and by the tiled
// compositor, each on its own copies.
struct Pipeline {
    std::unique_ptr<Bitmap> texture = bitmapFrom(16, 16, [](int x, int y) {
        return std::uint32_t(0x30 + 12 * x) << 24 | (0x4080C0u ^ std::uint32_t(y));
    });
    std::unique_ptr<Bitmap> canvas = filledBitmap(24, 24, 0x80402010u);
    std::unique_ptr<Bitmap> screen = filledBitmap(40, 30, 0xFF000000u);

    void run(platform::Compositor& compositor) {
        std::vector<CompositeVertex> quad;
        appendRectangle(quad, 2, 3, 22, 21, 0, 0, 16, 16);
        std::vector<CompositeVertex> across;
        appendRectangle(across, 0, 0, 40, 30, -2, -1, 25, 26, 0.5f);
        // The screen reads the canvas, then the canvas is drawn into, then read again.
        compositor.drawTriangles(batchOf(Operator::kSourceOver, *canvas, *screen, across));
        compositor.drawTriangles(batchOf(Operator::kXor, *texture, *canvas, quad));
        compositor.drawTriangles(batchOf(Operator::kPlus, *canvas, *screen, across));
        compositor.drawRectangle(wholePicture(Operator::kSourceOver, *screen, *canvas, -3, 4));
        compositor.drawTriangles(batchOf(Operator::kSourceAtop, *canvas, *screen, across));
        compositor.finish();
    }
};

TEST(TiledCompositorTest, SourcesDrawnEarlierInTheFrameGiveTheReferenceBytes) {
    Pipeline expected;
    raster::ReferenceCompositor reference;
    expected.run(reference);
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Pipeline actual;
        auto compositor = tiled(threads, {8, 8});
        actual.run(*compositor);
        for (auto [mine, theirs] : {std::pair{actual.canvas.get(), expected.canvas.get()},
                                    std::pair{actual.screen.get(), expected.screen.get()}})
            for (int y = 0; y < mine->height(); ++y)
                ASSERT_TRUE(std::equal(mine->row(y), mine->row(y) + mine->width(), theirs->row(y)))
                    << "row " << y;
    }
}

// A lock of the destination in the middle of a frame shows every request so
// far; what the CPU writes then is drawn over by the requests that follow.
TEST(TiledCompositorTest, LockInTheMiddleOfAFrameShowsTheRequestsSoFar) {
    auto texture = bitmapFrom(8, 8, [](int x, int y) { return 0x80FF0000u | (x * 30) << 8 | y; });
    auto screen = filledBitmap(32, 32, 0xFF101010u);
    auto compositor = tiled(3, {8, 8});
    std::vector<CompositeVertex> quad;
    appendRectangle(quad, 0, 0, 32, 32, 0, 0, 8, 8);
    ASSERT_EQ(compositor->drawTriangles(batchOf(Operator::kSourceOver, *texture, *screen, quad)),
              Result::kSuccess);
    EXPECT_EQ(screen->pixel(5, 5), 0xFF101010u);  // recorded, not drawn

    auto expected = filledBitmap(32, 32, 0xFF101010u);
    raster::ReferenceCompositor reference;
    reference.drawTriangles(batchOf(Operator::kSourceOver, *texture, *expected, quad));
    std::uint32_t* pixels = screen->lock();
    for (int y = 0; y < 32; ++y)
        ASSERT_TRUE(std::equal(screen->row(y), screen->row(y) + 32, expected->row(y)));
    pixels[3 * screen->stride() + 3] = expected->row(3)[3] = 0xFF00FF00u;
    screen->unlock();

    for (auto* target : {screen.get(), expected.get()}) {
        const auto batch = batchOf(Operator::kPlus, *texture, *target, quad);
        if (target == screen.get())
            compositor->drawTriangles(batch);
        else
            reference.drawTriangles(batch);
    }
    screen->waitForCompositing();
    for (int y = 0; y < 32; ++y)
        ASSERT_TRUE(std::equal(screen->row(y), screen->row(y) + 32, expected->row(y)));
}

// Destroying a source draws what reads it; destroying the compositor draws
// the rest and leaves the bitmaps free of it.
TEST(TiledCompositorTest, DestructionsDrawWhatIsPending) {
    auto screen = filledBitmap(16, 16, 0xFF000000u);
    std::vector<CompositeVertex> quad;
    appendRectangle(quad, 0, 0, 16, 16, 0, 0, 1, 1);
    {
        auto compositor = tiled(2, {5, 5});
        {
            auto white = filledBitmap(1, 1, 0xFFFFFFFFu);
            compositor->drawTriangles(batchOf(Operator::kSource, *white, *screen, quad));
        }
        EXPECT_EQ(screen->pixel(7, 7), 0xFFFFFFFFu);
        auto red = filledBitmap(1, 1, 0xFFFF0000u);
        compositor->drawTriangles(batchOf(Operator::kSource, *red, *screen, quad));
        EXPECT_EQ(screen->pixel(7, 7), 0xFFFFFFFFu);
        compositor.reset();
        EXPECT_EQ(screen->pixel(7, 7), 0xFFFF0000u);
        EXPECT_EQ(red->pendingCompositing(), nullptr);
    }
    EXPECT_EQ(screen->pendingCompositing(), nullptr);
    screen->waitForCompositing();  // no compositor to settle
}

// A bitmap that a second compositor takes over is settled and let go by the
// first, which must not touch it once it is gone (AddressSanitizer watches).
TEST(TiledCompositorTest, ABitmapTakenOverIsLetGoOf) {
    auto first = tiled(2, {5, 5});
    auto second = tiled(2, {5, 5});
    auto white = filledBitmap(1, 1, 0xFFFFFFFFu);
    auto red = filledBitmap(1, 1, 0xFFFF0000u);
    auto other = filledBitmap(16, 16, 0xFF000000u);
    std::vector<CompositeVertex> quad;
    appendRectangle(quad, 0, 0, 16, 16, 0, 0, 1, 1);
    {
        auto screen = filledBitmap(16, 16, 0xFF000000u);
        first->drawTriangles(batchOf(Operator::kSource, *white, *screen, quad));
        second->drawTriangles(batchOf(Operator::kSourceOver, *red, *screen, quad));
        EXPECT_EQ(screen->pendingCompositing(), second.get());
        EXPECT_EQ(screen->pixel(7, 7), 0xFFFFFFFFu) << "the first drew what it owed";
        screen->lock();
        EXPECT_EQ(screen->pixel(7, 7), 0xFFFF0000u);
        screen->unlock();
    }
    first->drawTriangles(batchOf(Operator::kSource, *white, *other, quad));
    first->finish();
    EXPECT_EQ(other->pixel(3, 3), 0xFFFFFFFFu);
}

// Drawing threads meet in the tiled compositor's lock; ThreadSanitizer (the
// CI runs this program under it) watches what they share.

// A frame of requests into a 64 × 64 target: a clear, then passes that vary
// with k.
void drawNumberedFrame(platform::Compositor& compositor, Bitmap& target, const Bitmap& texture,
                       int k) {
    platform::fillRectangle(target, 0, 0, 63, 63, 0xFF000000u | std::uint32_t(k) * 0x030507u);
    for (int pass = 0; pass < 12; ++pass) {
        std::vector<CompositeVertex> quad;
        const auto shift = float((k + pass) % 9);
        appendRectangle(quad, shift, 2 * shift, 64 - shift, 60, 0, 0, 8 + shift, 8, 0.5f + shift);
        const Operator op = pass % 3 ? Operator::kSourceOver : Operator::kPlus;
        compositor.drawTriangles(batchOf(op, texture, target, quad));
    }
}

bool samePixels(const Bitmap& a, const Bitmap& b) {
    for (int y = 0; y < a.height(); ++y)
        if (!std::equal(a.row(y), a.row(y) + a.width(), b.row(y))) return false;
    return true;
}

// A screen's two bitmaps: while one thread records the next frame into the
// back one, another locks the one just shown (as a recorder reading it does),
// which draws what is pending on the locking thread, in the middle of the
// frame being recorded. Every shown frame still has the reference's bytes.
TEST(TiledCompositorTest, ShownBitmapLockedWhileTheNextFrameIsRecorded) {
    auto texture = bitmapFrom(8, 8, [](int x, int y) { return 0x60102030u * (x ^ y) + 0x40u; });
    std::unique_ptr<Bitmap> bitmaps[2] = {filledBitmap(64, 64, 0), filledBitmap(64, 64, 0)};
    auto compositor = tiled(3, {16, 8});
    constexpr int kFrames = 24;
    std::mutex mutex;
    std::condition_variable changed;
    int shown = -1, released = -1;  // the frame shown, and the last one the viewer let go of
    int wrong = 0;

    std::thread viewer([&] {
        raster::ReferenceCompositor reference;
        auto expected = filledBitmap(64, 64, 0);
        for (int k = 0; k < kFrames; ++k) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return shown >= k; });
            }
            drawNumberedFrame(reference, *expected, *texture, k);
            Bitmap& bitmap = *bitmaps[k % 2];
            bitmap.lock();
            if (!samePixels(bitmap, *expected)) ++wrong;
            bitmap.unlock();
            std::lock_guard lock(mutex);
            released = k;
            changed.notify_all();
        }
    });
    for (int k = 0; k < kFrames; ++k) {
        {
            // The back bitmap is drawn into once the viewer has let go of it.
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return released >= k - 2; });
        }
        drawNumberedFrame(*compositor, *bitmaps[k % 2], *texture, k);
        bitmaps[k % 2]->waitForCompositing();
        std::lock_guard lock(mutex);
        shown = k;
        changed.notify_all();
    }
    viewer.join();
    EXPECT_EQ(wrong, 0);
}

// Two compositors on two threads share their sources and take them in
// opposite orders: each adoption of a source the other holds makes the other
// draw what it owes, and neither may wait for the other's lock while holding
// its own. Each destination gets the reference's bytes.
TEST(TiledCompositorTest, CompositorsSharingSourcesOnTwoThreadsTakeOneLockAtATime) {
    std::unique_ptr<Bitmap> sources[2] = {checker(8), bitmapFrom(16, 16, [](int x, int y) {
                                              return std::uint32_t(0x80 + 8 * x) << 24 | 0x00FF00u |
                                                     std::uint32_t(y);
                                          })};
    constexpr int kFrames = 40;
    auto draw = [&](platform::Compositor& compositor, Bitmap& destination, int first) {
        std::vector<CompositeVertex> quad;
        appendRectangle(quad, 1, 2, 47, 45, 0, 0, 16, 16, 0.7f);
        for (int frame = 0; frame < kFrames; ++frame) {
            for (int k = 0; k < 2; ++k) {
                const Operator op = (frame + k) % 2 ? Operator::kSourceOver : Operator::kXor;
                compositor.drawTriangles(batchOf(op, *sources[(first + k) % 2], destination, quad));
            }
            if (frame % 8 == 7) compositor.finish();
        }
        compositor.finish();
    };
    std::unique_ptr<Bitmap> expected[2], actual[2];
    for (int side = 0; side < 2; ++side) {
        expected[side] = gradient(48);
        actual[side] = gradient(48);
        raster::ReferenceCompositor reference;
        draw(reference, *expected[side], side);
    }
    auto first = tiled(2, {16, 16});
    auto second = tiled(2, {16, 16});
    std::thread other([&] { draw(*second, *actual[1], 1); });
    draw(*first, *actual[0], 0);
    other.join();
    for (int side = 0; side < 2; ++side)
        EXPECT_TRUE(samePixels(*actual[side], *expected[side])) << "destination " << side;
}

// Requests are answered at once with the reference's results, and a refused
// request draws nothing.
TEST(TiledCompositorTest, BadRequestsGiveTheReferenceResults) {
    auto texture = filledBitmap(4, 4, 0xFFFFFFFFu);
    auto screen = filledBitmap(8, 8, 0xFF000000u);
    std::vector<CompositeVertex> quad;
    appendRectangle(quad, 0, 0, 8, 8, 0, 0, 4, 4);
    auto compositor = tiled(2, {});
    raster::ReferenceCompositor reference;
    std::vector<TriangleBatch> batches(4, batchOf(Operator::kSource, *texture, *screen, quad));
    batches[0].op = Operator(platform::composite::kOperatorCount);
    batches[1].source = nullptr;
    batches[2].vertices = nullptr;
    batches[3].op = Operator(-1);
    for (const TriangleBatch& batch : batches)
        EXPECT_EQ(compositor->drawTriangles(batch), reference.drawTriangles(batch));
    PictureRectangle picture = wholePicture(Operator::kSource, *texture, *screen, 0, 0);
    picture.destination = nullptr;
    EXPECT_EQ(compositor->drawRectangle(picture), Result::kInvalidRequest);
    picture.op = Operator(99);
    EXPECT_EQ(compositor->drawRectangle(picture), Result::kUnsupported);
    compositor->finish();
    EXPECT_EQ(screen->pixel(4, 4), 0xFF000000u);
}

// A triangle count far beyond the vertices (drawn at once, not kept) stops at
// the last whole triangle, as the reference does.
TEST(TiledCompositorTest, CountBeyondTheVerticesGivesTheReferenceBytes) {
    auto texture = checker(4);
    std::vector<CompositeVertex> quad;
    appendRectangle(quad, 3, 2, 60, 61, 0, 0, 4, 4);
    quad.push_back({1, 1, 0, 0, 1});  // a torn third triangle
    TriangleBatch batch = trianglesOf(Operator::kSourceOver, texture.get(), quad);
    batch.triangleCount = 0xFFFFFFFFu;
    SideBySide both(tiled(3, {16, 16}), *gradient(64));
    both.drawTriangles(batch);
    EXPECT_TRUE(both.drewSomething());
    EXPECT_TRUE(both.identical());
}

// A surface and its lighting passes over more triangles, and more spans, in
// one tile than the coverage kept for the next pass can hold: that pass then
// covers them afresh, with the same bytes.
TEST(TiledCompositorTest, PassesOverMoreTrianglesThanKeptGiveTheReferenceBytes) {
    auto texture = checker(4);
    std::vector<CompositeVertex> grid;  // 2 × 2-pixel cells: 2048 triangles in one tile
    for (int y = 0; y < 64; y += 2)
        for (int x = 0; x < 64; x += 2)
            appendRectangle(grid, float(x), float(y), float(x + 2), float(y + 2), 0, 0, 4, 4,
                            1.0f + float(x + y) / 64);
    SideBySide both(tiled(1, {64, 64}), *gradient(64));
    for (Operator op : {Operator::kSourceOver, Operator::kDestinationIn, Operator::kPlus}) {
        for (CompositeVertex& vertex : grid) vertex.s = vertex.s * 0.75f + 0.25f * vertex.w;
        both.drawTriangles(trianglesOf(op, texture.get(), grid));
    }
    EXPECT_TRUE(both.drewSomething());
    EXPECT_TRUE(both.identical());
}

// Once a frame like it has been drawn, a frame allocates nothing: its
// requests, the copies of their arrays, set-ups and bins reuse the storage of
// the frames before, with the pool and without; also when nothing ever asks
// for the pixels (a run that never swaps), whose frames are then dropped by
// the next clear or drawn once they hold the tuning's most. The pixels are
// the reference's.
TEST(TiledCompositorTest, SteadyFramesAllocateNothing) {
    struct Run {
        const char* name;
        bool swaps, clears;
        std::size_t mostPendingRequests;
    };
    const Run kRuns[] = {
        {"a swap after each frame", true, true, TiledTuning{}.mostPendingRequests},
        {"no swap, each frame cleared", false, true, TiledTuning{}.mostPendingRequests},
        {"no swap, no clear, a frame drawn every few", false, false, 16},
    };
    auto texture = checker(8);
    auto ramp = bitmapFrom(256, 1, [](int x, int) { return std::uint32_t(x) << 24 | 0xFFFFFF; });
    auto shadow = bitmapFrom(16, 16, [](int x, int y) {
        return x > 4 && x < 10 && y > 5 && y < 9 ? 0x80000000u : 0x00FFFFFFu;
    });
    std::vector<CompositeVertex> floor, light, walls;
    appendRectangle(floor, 0, 0, 64, 64, -2, -2, 10, 10, 0.5f);
    appendRectangle(light, 0, 0, 64, 64, 20, 0, 240, 0);
    appendRectangle(walls, 3, 5, 60, 61, 0, 0, 16, 16);
    const std::vector<std::uint16_t> corners{0, 1, 2, 3, 4, 5, 5, 4, 0};
    auto frame = [&](platform::Compositor& compositor, Bitmap& screen, const Run& run) {
        if (run.clears) platform::fillRectangle(screen, 0, 0, 63, 63, 0xFF203040u);
        compositor.drawTriangles(batchOf(Operator::kSourceOver, *texture, screen, floor));
        compositor.drawTriangles(batchOf(Operator::kDestinationIn, *ramp, screen, light));
        TriangleBatch indexed = batchOf(Operator::kSourceOver, *shadow, screen, walls);
        indexed.indices = corners.data();
        indexed.triangleCount = 3;
        compositor.drawTriangles(indexed);
        compositor.drawRectangle(
            wholePicture(Operator::kSourceOver, *texture, screen, 5, 3, 300000));
        if (run.swaps) screen.waitForCompositing();
    };
    constexpr int kWarm = 4, kCounted = 10;
    for (const Run& run : kRuns) {
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(run.name) + ", " + std::to_string(threads) + " threads");
            auto screen = gradient(64);
            TiledTuning tuning{16, 16};
            tuning.mostPendingRequests = run.mostPendingRequests;
            auto compositor = tiled(threads, tuning);
            for (int k = 0; k < kWarm; ++k) frame(*compositor, *screen, run);
            allocations = 0;
            allocationsCounted = true;
            for (int k = 0; k < kCounted; ++k) frame(*compositor, *screen, run);
            allocationsCounted = false;
            EXPECT_EQ(allocations.load(), 0);

            screen->waitForCompositing();
            auto expected = gradient(64);
            raster::ReferenceCompositor reference;
            for (int k = 0; k < kWarm + kCounted; ++k) frame(reference, *expected, run);
            EXPECT_TRUE(samePixels(*screen, *expected));
        }
    }
}

// Bins are filled while the frame is drawn; when they find no memory the
// frame is drawn as the reference draws it, request by request: fills,
// pictures, indexed triangles and a shadow binned only where it is visible.
TEST(TiledCompositorTest, BinsWithoutMemoryGiveTheReferenceBytes) {
    auto texture = checker(8);
    auto shadow = bitmapFrom(16, 16, [](int x, int y) {
        return x > 4 && x < 10 && y > 5 && y < 9 ? 0x80000000u : 0x00FFFFFFu;
    });
    std::vector<CompositeVertex> floor, walls;
    appendRectangle(floor, 0, 0, 64, 64, -2, -2, 10, 10, 0.5f);
    appendRectangle(walls, 3, 5, 60, 61, 0, 0, 16, 16);
    const std::vector<std::uint16_t> corners{0, 1, 2, 3, 4, 5, 5, 4, 0};
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        auto owned = tiled(threads, {13, 7});
        TiledCompositor& compositor = *owned;
        SideBySide both(std::move(owned), *gradient(64));
        both.fillDestination(3, 4, 40, 50, 0xFF00FF00u);
        both.drawTriangles(trianglesOf(Operator::kSourceOver, texture.get(), floor));
        both.drawRectangle(pictureOf(Operator::kXor, *texture, 30, 20));
        TriangleBatch indexed = trianglesOf(Operator::kSourceOver, shadow.get(), walls);
        indexed.indices = corners.data();
        indexed.triangleCount = 3;
        both.drawTriangles(indexed);
        both.fillDestination(50, 0, 63, 10, 0xFF0000FFu);
        both.drawTriangles(trianglesOf(Operator::kPlus, texture.get(), walls));
        refusals = 0;
        allocationsRefused = true;
        compositor.finish();  // a new compositor's bins have no room yet
        allocationsRefused = false;
        EXPECT_GT(refusals.load(), 0);
        EXPECT_TRUE(both.drewSomething());
        EXPECT_TRUE(both.identical());
    }
}

// One-pixel tiles under many screen-wide triangles would bin an entry per
// pixel per triangle (at 1080p that grew to gigabytes): past the tuning's
// bound the frame is drawn request by request, within the bound's memory.
TEST(TiledCompositorTest, BinsStayWithinTheirBound) {
    auto texture = checker(8);
    std::vector<CompositeVertex> quads;  // 256 triangles, each over the whole screen
    for (int k = 0; k < 128; ++k)
        appendRectangle(quads, 0, 0, 64, 64, float(k % 5), 0, 8, float(8 + k % 3));
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        TiledTuning tuning{1, 1};
        tuning.mostBinEntries = 4096;  // 16 KB, where the frame needs 4 MB and more
        auto owned = tiled(threads, tuning);
        TiledCompositor& compositor = *owned;
        SideBySide both(std::move(owned), *gradient(64));
        both.fillDestination(3, 4, 40, 50, 0xFF00FF00u);
        both.drawTriangles(trianglesOf(Operator::kSourceOver, texture.get(), quads));
        both.drawRectangle(pictureOf(Operator::kXor, *texture, 30, 20));
        allocatedBytes = 0;
        allocationsCounted = true;
        compositor.finish();
        allocationsCounted = false;
        EXPECT_LT(allocatedBytes.load(), std::size_t{1} << 20);
        EXPECT_TRUE(both.drewSomething());
        EXPECT_TRUE(both.identical());
    }
}

// A source minified 8 times or more: neighbouring pixels sample texels 8 or
// more apart, so a tile's bounds of where its samples may reach a visible
// texel, and a run's ends, are right to the last column or they miss it. One
// visible texel, at every column of the source in turn, across tiles whose
// last columns fall on either side of it.
TEST(TiledCompositorTest, SkippingAMinifiedSourceKeepsTheLastColumnOfATile) {
    struct Case {
        float minified;  // texels per pixel
        bool bilinear;
        int tileWidth;
        float left;  // the quad's first pixel edge
    };
    const Case kCases[] = {{8, false, 8, 0},      {8, true, 8, 0},      {16, false, 5, 0.5f},
                           {16, true, 13, 2.25f}, {11.3f, false, 7, 1}, {9.7f, true, 16, 0.75f},
                           {40, true, 3, 0}};
    constexpr int kSourceWidth = 256;
    for (const Case& c : kCases) {
        for (int visible = 0; visible < kSourceWidth; ++visible) {
            SCOPED_TRACE("minified " + std::to_string(c.minified) +
                         (c.bilinear ? ", bilinear" : ", nearest") + ", tiles " +
                         std::to_string(c.tileWidth) + " wide, texel " + std::to_string(visible));
            auto source = bitmapFrom(kSourceWidth, 2, [&](int x, int) {
                return x == visible ? 0xC040C080u : 0x00FFFFFFu;
            });
            std::vector<CompositeVertex> quad;
            appendRectangle(quad, c.left, 1, c.left + kSourceWidth / c.minified, 5, 0, 0,
                            kSourceWidth, 2);
            SideBySide both(tiled(1, {c.tileWidth, 4}), *gradient(40));
            TriangleBatch batch = trianglesOf(Operator::kSourceOver, source.get(), quad);
            batch.flags = c.bilinear ? platform::composite::kEngineFlags : Flags::kNone;
            both.drawTriangles(batch);
            ASSERT_TRUE(both.identical());
        }
    }
}

// A picture unscaled across is blended from its rows as they lie wherever
// its samples fall on texel rows: every row when nearest, the rows at scale 1
// down (and some of those of other scales) when bilinear. Pictures of odd
// sizes cut from a larger one, clipped at each side of the screen, at offsets
// on and off the tiles' edges, each with every operator, filter and a few
// opacities, on every instruction set, against the reference.
TEST(TiledCompositorTest, UnscaledPicturesGiveTheReferenceBytes) {
    struct Case {
        const char* name;
        int x, y;
        int sourceLeft, sourceTop, sourceWidth, sourceHeight;
        std::int32_t scaleY;
    };
    const Case kCases[] = {
        {"Inside", 5, 3, 0, 0, 23, 17, 65536},
        {"NegativeOffsets", -7, -5, 0, 0, 23, 17, 65536},
        {"ClippedLeft", -22, 10, 0, 0, 23, 17, 65536},
        {"ClippedTop", 20, -16, 0, 0, 23, 17, 65536},
        {"ClippedRight", 60, 10, 0, 0, 23, 17, 65536},
        {"ClippedBottom", 20, 55, 0, 0, 23, 17, 65536},
        {"LargerThanTheScreen", -3, -2, 0, 0, 80, 60, 65536},
        {"OddPieceCutFromThePicture", 13, 7, 3, 5, 9, 1, 65536},
        {"OneTexel", 63, 63, 40, 2, 1, 1, 65536},
        {"SourceRectangleBeyondThePicture", 30, 20, -4, -3, 90, 70, 65536},
        {"MagnifiedDownThreeTimes", 2, -1, 0, 0, 23, 17, 21845},
        {"MagnifiedDownTwice", 2, 1, 0, 0, 23, 17, 32768},
        {"MinifiedDownThreeTimes", 2, 1, 0, 0, 80, 60, 3 * 65536},
        {"SlightlyScaledDown", 1, 2, 0, 0, 23, 17, 65537},
    };
    const TiledTuning kTiles[] = {{128, 64}, {13, 7}, {64, 1}, {1, 1}};
    auto picture = bitmapFrom(80, 60, [](int x, int y) {
        const std::uint32_t colour = std::uint32_t(x * 37 + y * 101) * 0x010305u & 0xFFFFFFu;
        switch ((x + 3 * y) % 5) {
            case 0:
                return colour;  // transparent
            case 1:
                return 0xFF000000u | colour;  // opaque
            case 2:
                return 0x7F000000u | (colour & 0x7F7F7Fu);
            case 3:
                return std::uint32_t(x * y) << 24 | 0xFFFFFFu;  // colour above alpha
            default:
                return 0x01000000u | colour;
        }
    });
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        for (const Case& c : kCases) {
            for (const TiledTuning& tuning : kTiles) {
                SCOPED_TRACE(std::string(c.name) + ", " + describe(2, tuning) + ", " +
                             raster::tiled::simdTargetName());
                SideBySide both(tiled(2, tuning), *gradient(64));
                // Clear last, so that the operators reading the destination's alpha see more than
                // 0.
                for (int op = platform::composite::kOperatorCount - 1; op >= 0; --op) {
                    for (const std::optional<std::int32_t> opacity :
                         {std::optional<std::int32_t>{}, std::optional<std::int32_t>{40000}}) {
                        for (const bool bilinear : {false, true}) {
                            PictureRectangle rectangle =
                                pictureOf(Operator(op), *picture, c.x, c.y);
                            rectangle.sourceLeft = c.sourceLeft;
                            rectangle.sourceTop = c.sourceTop;
                            rectangle.sourceWidth = c.sourceWidth;
                            rectangle.sourceHeight = c.sourceHeight;
                            rectangle.scaleY = c.scaleY;
                            rectangle.sourceOpacity = opacity;
                            rectangle.flags =
                                bilinear ? platform::composite::kEngineFlags : Flags::kNone;
                            both.drawRectangle(rectangle);
                        }
                    }
                    EXPECT_TRUE(both.identical()) << "after operator " << op;
                }
                EXPECT_TRUE(both.drewSomething());
            }
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

TEST(TiledCompositorTest, ThreadCountIsClamped) {
    EXPECT_EQ(TiledCompositor(0, {}).threadCount(), 1u);
    EXPECT_EQ(TiledCompositor(1, {}).threadCount(), 1u);
    EXPECT_EQ(TiledCompositor(5, {}).threadCount(), 5u);
    EXPECT_EQ(TiledCompositor(100000, {}).threadCount(), TiledCompositor::kMaxThreads);
}

TEST(TiledCompositorTest, IsTheDefault) {
    EXPECT_NE(dynamic_cast<TiledCompositor*>(
                  raster::createCompositor(raster::kDefaultCompositor, 2).get()),
              nullptr);
}

}  // namespace
