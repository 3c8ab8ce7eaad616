// The compositors: batches of requests of any numbers (operators, flags,
// NaN and huge coordinates, indices past the vertices, rectangles past every
// edge) give the same result codes and the same bytes from the parallel and
// the tiled compositor as from the reference, and neither writes anything but the
// destination's pixels: the padding past each row and the source stay as they
// were. AddressSanitizer catches any access outside the arrays and bitmaps.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/bitmap.h"
#include "raster/parallel_compositor.h"
#include "raster/reference_compositor.h"
#include "raster/tiled_compositor.h"
#include "tests/fuzz/compositor_requests.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::uint32_t kPaddingSentinel = 0xA5C3E10Fu;

std::unique_ptr<platform::Bitmap> makePicture(int width, int height, std::uint32_t seed,
                                              int picture) {
    auto bitmap = platform::Bitmap::allocate(width, height);
    FUZZ_REQUIRE(bitmap != nullptr, "%d x %d", width, height);
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = bitmap->row(y);
        for (int x = 0; x < bitmap->stride(); ++x)
            row[x] = x < width ? fuzz::scenarioPixel(seed, picture, x, y) : kPaddingSentinel;
    }
    return bitmap;
}

bool sameWords(const platform::Bitmap& a, const platform::Bitmap& b, int* badX, int* badY) {
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.stride(); ++x) {
            if (a.row(y)[x] != b.row(y)[x]) {
                *badX = x;
                *badY = y;
                return false;
            }
        }
    }
    return true;
}

// The request as the compositor sees it, its arrays copied to allocations of
// exactly their size so that a read past their end is caught.
struct Prepared {
    std::vector<platform::CompositeVertex> vertices;
    std::vector<std::uint16_t> indices;
};

platform::composite::Result draw(platform::Compositor& compositor, const fuzz::Request& r,
                                 const platform::Bitmap* source, platform::Bitmap* destination) {
    const auto op = platform::composite::Operator(r.op);
    const auto flags = platform::composite::Flags(r.flags);
    if (r.rectangle) {
        platform::PictureRectangle rectangle;
        rectangle.op = op;
        rectangle.source = r.withoutSource ? nullptr : source;
        rectangle.destination = r.withoutDestination ? nullptr : destination;
        rectangle.sourceLeft = r.sourceLeft;
        rectangle.sourceTop = r.sourceTop;
        rectangle.sourceWidth = r.sourceWidth;
        rectangle.sourceHeight = r.sourceHeight;
        rectangle.destinationX = r.destinationX;
        rectangle.destinationY = r.destinationY;
        rectangle.scaleX = r.scaleX;
        rectangle.scaleY = r.scaleY;
        rectangle.sourceOpacity = r.sourceOpacity;
        rectangle.flags = flags;
        return compositor.drawRectangle(rectangle);
    }
    const Prepared prepared{
        std::vector<platform::CompositeVertex>(r.vertices.begin(), r.vertices.end()),
        std::vector<std::uint16_t>(r.indices.begin(), r.indices.end())};
    platform::TriangleBatch batch;
    batch.op = op;
    batch.source = r.withoutSource ? nullptr : source;
    batch.destination = r.withoutDestination ? nullptr : destination;
    batch.vertices = prepared.vertices.data();
    batch.vertexCount = std::uint32_t(prepared.vertices.size());
    batch.indices = r.indexed ? prepared.indices.data() : nullptr;
    batch.triangleCount = r.triangleCount;
    batch.sourceOpacity = r.sourceOpacity;
    batch.flags = flags;
    const platform::composite::Result result = compositor.drawTriangles(batch);
    compositor.finish();  // the arrays go with this call
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::unique_ptr<platform::Compositor> reference =
        raster::createReferenceCompositor();
    // Every request shared out, in bands of one row and of five.
    static raster::ParallelCompositor narrowBands(4, raster::ParallelTuning{1, 0});
    static raster::ParallelCompositor wideBands(3, raster::ParallelTuning{5, 0});
    // Deferred and tiled, the tiles not dividing any destination evenly.
    static raster::TiledCompositor tiled(3, raster::TiledTuning{7, 5});

    const fuzz::Scenario s = fuzz::decodeScenario(data, size);
    platform::Compositor* const choices[] = {&narrowBands, &wideBands, &tiled};
    platform::Compositor& parallel = *choices[s.compositorChoice % 3];

    const auto source = makePicture(s.sourceWidth, s.sourceHeight, s.pixelSeed, 0);
    const auto sourceBefore = makePicture(s.sourceWidth, s.sourceHeight, s.pixelSeed, 0);
    const auto expected = makePicture(s.destinationWidth, s.destinationHeight, s.pixelSeed, 1);
    const auto actual = makePicture(s.destinationWidth, s.destinationHeight, s.pixelSeed, 1);

    for (std::size_t i = 0; i < s.requests.size(); ++i) {
        const fuzz::Request& r = s.requests[i];
        const auto referenceResult = draw(*reference, r, source.get(), expected.get());
        reference->finish();
        const auto parallelResult = draw(parallel, r, source.get(), actual.get());
        parallel.finish();
        FUZZ_REQUIRE(referenceResult == parallelResult, "request %zu: result %d, reference %d", i,
                     int(parallelResult), int(referenceResult));

        int x = 0, y = 0;
        FUZZ_REQUIRE(sameWords(*expected, *actual, &x, &y),
                     "request %zu: word (%d, %d) of %d x %d is %08x, the reference's %08x", i, x, y,
                     s.destinationWidth, s.destinationHeight, actual->row(y)[x],
                     expected->row(y)[x]);
        for (int row = 0; row < expected->height(); ++row) {
            for (int word = expected->width(); word < expected->stride(); ++word) {
                FUZZ_REQUIRE(expected->row(row)[word] == kPaddingSentinel,
                             "request %zu wrote past the end of row %d", i, row);
            }
        }
        FUZZ_REQUIRE(sameWords(*source, *sourceBefore, &x, &y),
                     "request %zu wrote into the source at (%d, %d)", i, x, y);
    }
    return 0;
}
