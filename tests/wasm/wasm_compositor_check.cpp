// The tiled compositor built for WebAssembly (SIMD128 through Highway's
// static WASM target) must give the reference's bytes, as it does natively:
// seeded random frames at several tile sizes, and a recorded demo frame (a
// file written by demo_frame_bench --save), whose reference picture must also
// be the one the native reference drew.
//
//     node --no-experimental-fetch wasm_compositor_check.js [FRAME_FILE]
//
// Prints one line per case and a closing "N passed, N failed"; exits with 1
// when any case failed. tests/wasm/run_wasm_check.sh builds and runs it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/compositor.h"
#include "raster/reference_compositor.h"
#include "raster/tiled_compositor.h"
#include "raster/tiled_spans.h"
#include "tests/support/frame_file.h"

namespace {

using platform::Bitmap;
using platform::CompositeVertex;
using platform::PictureRectangle;
using platform::TriangleBatch;
namespace composite = platform::composite;

// Both bitmaps must have the same size, because the loop takes its range from a alone. Going
// through row(y) compares just the width() pixels of each row, and the first differing row ends
// the search.
bool sameBytes(const Bitmap& a, const Bitmap& b) {
    for (int y = 0; y < a.height(); ++y)
        if (!std::equal(a.row(y), a.row(y) + a.width(), b.row(y))) return false;
    return true;
}

// The copy owns its own pixels, so drawing on it leaves the original as it was for the next
// replay.
std::unique_ptr<Bitmap> copyOf(const Bitmap& bitmap) {
    auto copy = Bitmap::allocate(bitmap.width(), bitmap.height());
    for (int y = 0; y < bitmap.height(); ++y)
        std::copy_n(bitmap.row(y), bitmap.width(), copy->row(y));
    return copy;
}

// A frame of random requests over a few textures, drawn by one compositor.
// The same seed gives the same requests, so two compositors can be compared.
class RandomFrame {
public:
    RandomFrame(std::uint32_t seed, int width, int height)
        : seed_(seed), width_(width), height_(height) {}

    // Everything random comes from one generator seeded afresh here, so each call repeats the same
    // requests. The order of the random draws is part of the frame: adding or moving one changes
    // every later value, though equally for both compositors compared.
    std::unique_ptr<Bitmap> draw(platform::Compositor& compositor) {
        std::mt19937 random(seed_);
        auto between = [&](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };
        auto anywhere = [&](float low, float high) {
            return std::uniform_real_distribution<float>(low, high)(random);
        };
        auto anyPixel = [&]() -> std::uint32_t {
            // A quarter of the pixels are transparent and a quarter opaque. The remaining half are
            // arbitrary words, whose colour channels bear no relation to their alpha.
            switch (between(0, 3)) {
                case 0:
                    return 0;  // transparent
                case 1:
                    return 0xFF000000u | (random() & 0xFFFFFFu);  // opaque
                default:
                    return std::uint32_t(random());
            }
        };
        auto destination = Bitmap::allocate(width_, height_);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) destination->row(y)[x] = anyPixel();
        std::vector<std::unique_ptr<Bitmap>> textures;
        for (int k = 0; k < 6; ++k) {
            // At least one texture in five is a single row high, so sampling at the top and bottom
            // edge meets in the same row.
            const int w = between(1, 40), h = between(0, 4) == 0 ? 1 : between(1, 40);
            auto texture = Bitmap::allocate(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) texture->row(y)[x] = anyPixel();
            textures.push_back(std::move(texture));
        }
        std::vector<CompositeVertex> vertices;
        std::vector<std::uint16_t> indices;
        for (int request = 0; request < 120; ++request) {
            const Bitmap& texture = *textures[std::size_t(between(0, 5))];
            // Both ends of between are inclusive, hence the − 1.
            const auto op = composite::Operator(between(0, composite::kOperatorCount - 1));
            std::optional<std::int32_t> opacity;
            // One request in three leaves the opacity unset, which is a different request from one
            // that gives kOpaque.
            if (between(0, 2) != 0) opacity = between(0, composite::kOpaque);
            const auto flags = between(0, 1) ? composite::kEngineFlags : composite::Flags::kNone;
            if (between(0, 5) == 0) {
                PictureRectangle rectangle;
                rectangle.op = op;
                rectangle.source = &texture;
                rectangle.destination = destination.get();
                // The source rectangle may be empty or stick out on any side. For a texture 10
                // wide, left runs from −2 to 10 and the width from 0 to 12, so the right edge can
                // reach 22.
                rectangle.sourceLeft = between(-2, texture.width());
                rectangle.sourceTop = between(-2, texture.height());
                rectangle.sourceWidth = between(0, texture.width() + 2);
                rectangle.sourceHeight = between(0, texture.height() + 2);
                // The position runs from half a frame before the destination to just past its last
                // pixel: for a width of 63, from −31 to 63.
                rectangle.destinationX = between(-width_ / 2, width_);
                rectangle.destinationY = between(-height_ / 2, height_);
                rectangle.scaleX = between(4096, 4 * 65536);
                rectangle.scaleY = between(4096, 4 * 65536);
                rectangle.sourceOpacity = opacity;
                rectangle.flags = flags;
                compositor.drawRectangle(rectangle);
                // The vertices are left alone here, so a later pass can still reuse a surface from
                // before this rectangle.
                continue;
            }
            // A new surface, or another pass over the last one's positions
            // (as the lighting passes follow a surface).
            const bool again = !vertices.empty() && between(0, 2) == 0;
            // On reuse x, y, w and the indices stay as they were. The emptiness test comes first,
            // so the first batch always builds a surface.
            if (!again) {
                vertices.clear();
                indices.clear();
                const int triangles = between(1, 30);
                for (int k = 0; k < 3 * triangles; ++k) {
                    // About one corner in ten may have a w of zero or below, so some triangles
                    // have corners on both sides of w = 0.
                    const float w =
                        between(0, 9) == 0 ? anywhere(-1.0f, 2.0f) : anywhere(0.2f, 2.0f);
                    // Braced initialisers are evaluated left to right, which fixes that x is drawn
                    // before y.
                    vertices.push_back({anywhere(-8.0f, float(width_) + 8.0f),
                                        anywhere(-8.0f, float(height_) + 8.0f), 0, 0, w});
                }
                // Half of the surfaces are indexed. Indices are picked freely, so a triangle may
                // name one corner twice and some vertices may go unused.
                if (between(0, 1))
                    for (int k = 0; k < 3 * triangles; ++k)
                        indices.push_back(std::uint16_t(between(0, int(vertices.size()) - 1)));
            }
            // Reused surfaces get new coordinates too, since the texture may have another size.
            // They are stored multiplied by w: position 14 on a texture 10 wide with w = 0.5 gives
            // s = 7.
            for (CompositeVertex& vertex : vertices) {
                vertex.s = anywhere(-4.0f, float(texture.width()) + 4.0f) * vertex.w;
                vertex.t = anywhere(-4.0f, float(texture.height()) + 4.0f) * vertex.w;
            }
            TriangleBatch batch;
            batch.op = op;
            batch.source = &texture;
            batch.destination = destination.get();
            batch.vertices = vertices.data();
            batch.vertexCount = std::uint32_t(vertices.size());
            batch.indices = indices.empty() ? nullptr : indices.data();
            // This holds with and without indices, as there are as many indices as vertices: 12
            // vertices make 4 triangles either way.
            batch.triangleCount = std::uint32_t(vertices.size() / 3);
            batch.sourceOpacity = opacity;
            batch.flags = flags;
            compositor.drawTriangles(batch);
        }
        // Must come before the return: a compositor may still hold pixels, and the textures and
        // vertices die with this call.
        compositor.finish();
        return destination;
    }

private:
    std::uint32_t seed_;
    int width_, height_;
};

struct Tally {
    int passed = 0, failed = 0;
    void check(bool good, const std::string& name) {
        std::printf("%s %s\n", good ? "ok  " : "FAIL", name.c_str());
        // The conditional yields the member itself, not a copy, so the increment reaches the
        // chosen counter.
        ++(good ? passed : failed);
    }
};

void checkRandomFrames(Tally& tally) {
    // Frames run from 63 x 41 to 178 x 96, so the first tile size exceeds the frames of seeds 1 to
    // 3 and is exceeded by the later ones. The others give uneven remainders (63 = 4 x 13 + 11),
    // single-row tiles and one tile per pixel.
    const raster::TiledTuning tilings[] = {{128, 64}, {13, 7}, {64, 1}, {1, 1}};
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        const int width = 40 + int(seed) * 23, height = 30 + int(seed) * 11;
        raster::ReferenceCompositor reference;
        // The reference draws once per seed, and all four tilings are held to that picture.
        const auto expected = RandomFrame(seed, width, height).draw(reference);
        for (const raster::TiledTuning& tuning : tilings) {
            raster::TiledCompositor tiled(1, tuning);
            const auto actual = RandomFrame(seed, width, height).draw(tiled);
            tally.check(sameBytes(*actual, *expected),
                        "random frame " + std::to_string(seed) + " (" + std::to_string(width) +
                            " x " + std::to_string(height) + "), tiles " +
                            std::to_string(tuning.tileWidth) + " x " +
                            std::to_string(tuning.tileHeight));
        }
    }
}

std::unique_ptr<Bitmap> replay(frame_file::RecordedFrame& frame, platform::Compositor& compositor) {
    auto target = copyOf(*frame.before);
    // Loaded requests carry no bitmap or array pointers until bind sets them, so this must precede
    // the loop. Each replay binds again, which is why the frame is not const and can serve several
    // compositors in turn.
    frame_file::bind(frame, *target);
    for (const frame_file::Request& request : frame.requests) {
        if (request.triangles)
            compositor.drawTriangles(request.batch);
        else
            compositor.drawRectangle(request.rectangle);
    }
    compositor.finish();
    return target;
}

void checkRecordedFrame(const std::string& path, Tally& tally) {
    frame_file::RecordedFrame frame = frame_file::load(path);
    // A failed load leaves before empty, and a frame that has before also has after, so this one
    // test covers both.
    if (!frame.before) {
        tally.check(false, "recorded frame " + path + " (cannot be read)");
        return;
    }
    raster::ReferenceCompositor reference;
    const auto expected = replay(frame, reference);
    // The two checks are separate so that a reference differing from the recorded picture is told
    // apart from a tiled compositor differing from the reference.
    tally.check(sameBytes(*expected, *frame.after),
                "recorded frame: the reference here draws the native reference's picture");
    raster::TiledCompositor tiled(1);
    const auto actual = replay(frame, tiled);
    tally.check(sameBytes(*actual, *expected),
                "recorded frame (" + std::to_string(frame.requests.size()) +
                    " requests): the tiled compositor gives the reference's bytes");
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("SIMD: %s\n", raster::tiled::simdTargetName());
    Tally tally;
    checkRandomFrames(tally);
    // Without an argument only the 24 random cases run (6 seeds, 4 tilings). A frame file adds
    // two, or a single failed one when it cannot be read.
    if (argc > 1) checkRecordedFrame(argv[1], tally);
    std::printf("%d passed, %d failed\n", tally.passed, tally.failed);
    return tally.failed == 0 ? 0 : 1;
}
