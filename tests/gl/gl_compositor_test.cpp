#include "gl/gl_compositor.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gl/gl_device.h"
#include "platform/bitmap.h"
#include "raster/reference_compositor.h"
#include "tests/raster/compositor_fixtures.h"

// The OpenGL compositor headless, against the reference compositor. Sampling
// and opacity are the reference's own fixed point, so where coverage cannot
// differ (edges away from pixel centres) the GPU may differ by its blender's
// rounding only: one level.

namespace {

using namespace compositor_test;
using platform::PictureRectangle;
using platform::TriangleBatch;
namespace composite = platform::composite;

constexpr int kBlenderRounding = 1;

class GlCompositorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        compositor = gl::createHeadlessCompositor(&reason);
        if (!compositor) GTEST_SKIP() << "no OpenGL compositor here: " << reason;
        // Which driver ran the suite (the CI runs it on several), once.
        static const bool named = [&] {
            std::printf("gl: %s, %s\n", compositor->renderer().c_str(),
                        compositor->version().c_str());
            return true;
        }();
        (void)named;
    }

    // As a fixture member this outlives the bitmaps local to a test body, unless the test resets
    // it. The tests about lifetimes do so to get the opposite order.
    std::unique_ptr<gl::GlCompositor> compositor;
    std::unique_ptr<platform::Compositor> reference = raster::createReferenceCompositor();
};

// The result of one comparison: the largest difference in a single channel, the number of pixels
// that differ at all, and a text for the first of them in row order.
struct Difference {
    int largest = 0;
    int pixels = 0;
    std::string first;
};

// How far `actual` (locked first) is from `expected`, channel by channel.
Difference differenceBetween(Bitmap& actual, const Bitmap& expected) {
    // The lock brings the GPU's pending work into memory, and pixel() does not wait for it.
    // Without this pair the loop could compare pixels from before the drawing.
    actual.lock();
    actual.unlock();
    Difference difference;
    // The loop runs over the size of actual, so expected must be at least as large.
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const std::uint32_t a = actual.pixel(x, y), e = expected.pixel(x, y);
            if (a == e) continue;
            int largest = 0;
            for (int shift = 0; shift < 32; shift += 8)
                largest = std::max(largest, std::abs(channel(a, shift) - channel(e, shift)));
            // The count is raised for every differing pixel, but the text is made only for the
            // first, while the count is still 0.
            if (difference.pixels++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d, %d): 0x%08x instead of 0x%08x", x, y, a, e);
                difference.first = text;
            }
            difference.largest = std::max(difference.largest, largest);
        }
    }
    return difference;
}

// Reads through pixel() without a lock, so the copy holds what is in memory now. Take it before
// requests are made on the bitmap, or after they have settled.
std::unique_ptr<Bitmap> copyOf(const Bitmap& bitmap) {
    return bitmapFrom(bitmap.width(), bitmap.height(),
                      [&](int x, int y) { return bitmap.pixel(x, y); });
}

// Destination cells of every kind the operators treat differently: opaque,
// translucent premultiplied, transparent.
std::unique_ptr<Bitmap> mixedDestination() {
    // Rows 24 to 31 are transparent; above them columns 0 to 15 are opaque and 16 to 31 have alpha
    // 0x80, with no colour channel above that alpha.
    return bitmapFrom(32, 32, [](int x, int y) {
        if (y >= 24) return 0x00000000u;
        return x < 16 ? 0xFF3060C0u : 0x80602010u;
    });
}

// Alpha from 40 to 220 across, green growing down: every kind of texel.
std::unique_ptr<Bitmap> gradientTexture() {
    return bitmapFrom(4, 4, [](int x, int y) {
        // Texel (0, 0) has alpha 40 and green 0, texel (3, 3) alpha 220 and green 240. Red is
        // 0xE0, or 224, above even the largest alpha, so unlike the destination these texels are
        // not premultiplied.
        return std::uint32_t(40 + 60 * x) << 24 | 0xE00000u | std::uint32_t(80 * y) << 8 | 0x18u;
    });
}

// A frame of one colour over the whole of `target`, drawn by `compositor`.
void drawFrame(platform::Compositor& compositor, const Bitmap& colour, Bitmap& target) {
    std::vector<CompositeVertex> vertices;
    appendRectangle(vertices, 0, 0, float(target.width()), float(target.height()), 0, 0, 1, 1);
    ASSERT_EQ(compositor.drawTriangles(batchOf(Operator::kSource, colour, target, vertices)),
              Result::kSuccess);
}

// The pixels of `bitmap`, row after row without the rows' padding.
std::vector<std::uint32_t> pixelsOf(const Bitmap& bitmap) {
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < bitmap.height(); ++y)
        pixels.insert(pixels.end(), bitmap.row(y), bitmap.row(y) + bitmap.width());
    return pixels;
}

// ---- The same meaning as the reference -----------------------------------------------------

struct OperatorCase {
    Operator op;
    bool bilinear;
};

class GlOperatorTest : public GlCompositorTest,
                       public ::testing::WithParamInterface<OperatorCase> {};

TEST_P(GlOperatorTest, MatchesTheReferenceWithinTheBlendersRounding) {
    // A quad on whole pixels (no centre on an edge, so coverage is the same)
    // stretching the texture, at an opacity, and a scaled picture over it.
    const OperatorCase c = GetParam();
    auto texture = gradientTexture();
    auto expected = mixedDestination();
    // The copy is made before either compositor draws, so both start from the same destination.
    auto actual = copyOf(*expected);
    std::vector<CompositeVertex> vertices;
    // Texture coordinates from -0.5 to 4.5 on a texture 4 texels wide make the sampling run past
    // its left and right sides as well.
    appendRectangle(vertices, 2, 1, 30, 29, -0.5f, 0, 4.5f, 4);
    // The cast gives both pointers one type, which a braced list in a range-for needs.
    for (auto* compositorUsed :
         {static_cast<platform::Compositor*>(compositor.get()), reference.get()}) {
        Bitmap& target = compositorUsed == reference.get() ? *expected : *actual;
        TriangleBatch batch = batchOf(c.op, *texture, target, vertices);
        batch.sourceOpacity = 58000;
        batch.flags = c.bilinear ? composite::kEngineFlags : Flags::kNone;
        ASSERT_EQ(compositorUsed->drawTriangles(batch), Result::kSuccess);
        // The scale counts 65536 as one, so 3 * 65536 / 2 is one and a half and the 4 texel
        // picture covers 6 pixels each way.
        PictureRectangle picture = wholePicture(c.op, *texture, target, 5, 9, 3 * 65536 / 2);
        picture.flags = batch.flags;
        picture.sourceOpacity = 30000;
        ASSERT_EQ(compositorUsed->drawRectangle(picture), Result::kSuccess);
    }
    // Compared only after both requests, so the quad and the picture over it together must stay
    // within one level.
    const Difference difference = differenceBetween(*actual, *expected);
    EXPECT_LE(difference.largest, kBlenderRounding) << difference.first;
}

std::vector<OperatorCase> everyOperator() {
    std::vector<OperatorCase> cases;
    // Operators are numbered from 0 without gaps up to the count, so an operator added within that
    // range is tested without a change here.
    for (int op = 0; op < composite::kOperatorCount; ++op)
        for (bool bilinear : {false, true}) cases.push_back({Operator(op), bilinear});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryOperator, GlOperatorTest, ::testing::ValuesIn(everyOperator()),
                         [](const auto& info) {
                             // GoogleTest wants a unique name of letters, digits and underscores
                             // for each case; this gives, for example, Operator3Bilinear.
                             return "Operator" + std::to_string(int(info.param.op)) +
                                    (info.param.bilinear ? "Bilinear" : "Nearest");
                         });

// The blender's rounding after N passes over the same pixels: none where the
// operator's factors are constant (the shader hands it whole levels), at most
// a level a pass for the others.
int blenderTolerance(Operator op, int passes) {
    switch (op) {
        case Operator::kClear:
        case Operator::kSource:
        case Operator::kDestination:
        case Operator::kPlus:
            return 0;
        default:
            return passes * kBlenderRounding;
    }
}

class GlStackedPassesTest : public GlCompositorTest,
                            public ::testing::WithParamInterface<Operator> {};

TEST_P(GlStackedPassesTest, DriftFromTheReferenceStaysWithinALevelAPass) {
    // A translucent texel, and a faint one whose every pass moves the
    // reference by a level or less, blended again and again over every kind
    // of destination, on whole pixels: the same request N times in a row.
    const Operator op = GetParam();
    std::vector<CompositeVertex> vertices;
    appendRectangle(vertices, 0, 0, 32, 32, 0, 0, 1, 1);
    for (std::uint32_t colour : {0x5AC08040u, 0x04FFFFFFu})
        for (int passes : {1, 4, 16, 64}) {
            auto texel = filledBitmap(1, 1, colour);
            auto expected = bitmapFrom(32, 32, [](int x, int y) {
                const std::uint32_t alpha = std::uint32_t(x * 8 + 3);
                const std::uint32_t colour = std::min<std::uint32_t>(alpha, std::uint32_t(y * 8));
                return alpha << 24 | colour << 16 | (alpha / 2) << 8 | (alpha / 3);
            });
            auto actual = copyOf(*expected);
            for (auto* used :
                 {static_cast<platform::Compositor*>(compositor.get()), reference.get()}) {
                TriangleBatch batch =
                    batchOf(op, *texel, used == reference.get() ? *expected : *actual, vertices);
                batch.sourceOpacity = 50000;
                for (int pass = 0; pass < passes; ++pass)
                    ASSERT_EQ(used->drawTriangles(batch), Result::kSuccess);
            }
            const Difference difference = differenceBetween(*actual, *expected);
            EXPECT_LE(difference.largest, blenderTolerance(op, passes))
                << passes << " passes: " << difference.first;
            std::printf("op %d, %08x %d passes: largest %d\n", int(op), colour, passes,
                        difference.largest);
        }
}

std::vector<Operator> operators() {
    std::vector<Operator> all;
    for (int op = 0; op < composite::kOperatorCount; ++op) all.push_back(Operator(op));
    return all;
}

INSTANTIATE_TEST_SUITE_P(EveryOperator, GlStackedPassesTest, ::testing::ValuesIn(operators()),
                         [](const auto& info) {
                             return "Operator" + std::to_string(int(info.param));
                         });

TEST(GlSampling, ExactSamplingGivesTheReferencesBilinearBytesAndTheFilterIsALevelAway) {
    // A stretched texture copied (source: constant factors, so the blender
    // adds nothing of its own): the reference's weights give its bytes, the
    // texture unit's filter differs by its rounding only.
    const struct {
        const char* sampling;  // VELMORA_GL_SAMPLING
        int largest;
    } cases[] = {{"exact", 0}, {"filter", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sampling);
        setenv("VELMORA_GL_SAMPLING", c.sampling, 1);
        std::string reason;
        auto compositor = gl::createHeadlessCompositor(&reason);
        unsetenv("VELMORA_GL_SAMPLING");
        if (!compositor) GTEST_SKIP() << "no OpenGL compositor here: " << reason;
        auto reference = raster::createReferenceCompositor();
        // Opaque texels far apart, so that the weighed sums fall between levels.
        auto texture = bitmapFrom(5, 5, [](int x, int y) {
            const std::uint32_t h = std::uint32_t(x * 7919 + y * 104729) * 2654435761u;
            return 0xFF000000u | (h >> 8 & 0xFFFFFFu);
        });
        auto expected = filledBitmap(32, 32, 0xFF000000);
        auto actual = copyOf(*expected);
        std::vector<CompositeVertex> vertices;
        appendRectangle(vertices, 0, 0, 32, 32, -0.3f, 0.2f, 5.4f, 4.9f);
        for (auto* used : {static_cast<platform::Compositor*>(compositor.get()), reference.get()}) {
            TriangleBatch batch = batchOf(Operator::kSource, *texture,
                                          used == reference.get() ? *expected : *actual, vertices);
            batch.flags = composite::kEngineFlags;
            ASSERT_EQ(used->drawTriangles(batch), Result::kSuccess);
        }
        const Difference difference = differenceBetween(*actual, *expected);
        EXPECT_LE(difference.largest, c.largest) << difference.first;
    }
}

TEST_F(GlCompositorTest, ABilinearPartOfAPictureBlendsNothingFromBeyondThePart) {
    // A dark 3 × 3 part inside a white border, stretched: the texture unit's
    // filter would blend the border into the part's edge pixels; the
    // reference's weights clamp to the part.
    auto picture = bitmapFrom(5, 5, [](int x, int y) {
        const bool border = x == 0 || y == 0 || x == 4 || y == 4;
        return border ? 0xFFFFFFFFu : 0xFF000000u | std::uint32_t(x * 40 + y * 10);
    });
    auto expected = filledBitmap(24, 24, 0xFF808080);
    auto actual = copyOf(*expected);
    for (auto* used : {static_cast<platform::Compositor*>(compositor.get()), reference.get()}) {
        PictureRectangle rectangle =
            wholePicture(Operator::kSource, *picture, used == reference.get() ? *expected : *actual,
                         2, 3, 5 * 65536);
        rectangle.sourceLeft = rectangle.sourceTop = 1;
        rectangle.sourceWidth = rectangle.sourceHeight = 3;
        ASSERT_EQ(used->drawRectangle(rectangle), Result::kSuccess);
    }
    const Difference difference = differenceBetween(*actual, *expected);
    EXPECT_EQ(difference.largest, 0) << difference.first;
}

TEST_F(GlCompositorTest, AHugelyScaledPictureSamplesLikeTheReferenceWhereItShows) {
    // 777 times, cornered far off the top left: a few texels show, and their
    // coordinates keep their precision.
    auto picture = gradientTexture();
    auto expected = mixedDestination();
    auto actual = copyOf(*expected);
    for (auto* used : {static_cast<platform::Compositor*>(compositor.get()), reference.get()}) {
        // With the corner at -1540 and 777 pixels a texel, texel column 2 begins at 2 * 777 - 1540
        // = 14. Columns 1 and 2 therefore meet inside the 32 pixel target, while vertically it
        // stays within texel row 1.
        PictureRectangle rectangle =
            wholePicture(Operator::kSourceOver, *picture,
                         used == reference.get() ? *expected : *actual, -1540, -1170, 777 * 65536);
        ASSERT_EQ(used->drawRectangle(rectangle), Result::kSuccess);
    }
    const Difference difference = differenceBetween(*actual, *expected);
    // The GPU interpolates the coordinate in float: next to a 1/256 step it may
    // take the neighbouring one, a level before the blender's.
    EXPECT_LE(difference.largest, kBlenderRounding + 1) << difference.first;
}

TEST_F(GlCompositorTest, SharedEdgesCoverEveryPixelOnce) {
    // A jittered, indexed mesh of both windings over the whole bitmap and
    // beyond, drawn with plus: a pixel covered twice would read 0x80, one
    // missed 0.
    constexpr int kCells = 9;
    constexpr float kSize = 48.0f;
    std::vector<CompositeVertex> vertices;
    for (int row = 0; row <= kCells; ++row) {
        for (int column = 0; column <= kCells; ++column) {
            // The mesh runs from -3 to 51 in steps of 6 pixels, so its border lies outside the 48
            // pixel target on every side.
            float x = -3.0f + (kSize + 6.0f) * float(column) / kCells;
            float y = -3.0f + (kSize + 6.0f) * float(row) / kCells;
            // Border vertices keep their place across the border, so the mesh still covers the
            // whole target. Two neighbours can approach by at most 2.74 pixels across and 2.38
            // down, less than the step of 6, so no cell folds over and covers a pixel twice.
            if (column > 0 && column < kCells) x += 1.37f * std::sin(float(row * 7 + column));
            if (row > 0 && row < kCells) y += 1.19f * std::cos(float(row * 3 + column * 5));
            vertices.push_back({x, y, 0, 0, 1});
        }
    }
    std::vector<std::uint16_t> indices;
    for (int row = 0; row < kCells; ++row) {
        for (int column = 0; column < kCells; ++column) {
            // The corners of a cell: a and b above, d and e below. With ten vertices to a row, the
            // first cell is 0, 1, 10, 11.
            const auto a = std::uint16_t(row * (kCells + 1) + column);
            const auto b = std::uint16_t(a + 1), d = std::uint16_t(a + kCells + 1);
            const auto e = std::uint16_t(d + 1);
            // Neighbouring cells are split along different diagonals. A cell of the first kind
            // holds one triangle of each winding, so culling by winding would leave holes that
            // read 0.
            if ((row + column) % 2) {
                indices.insert(indices.end(), {a, b, e, a, d, e});
            } else {
                indices.insert(indices.end(), {a, d, b, b, d, e});
            }
        }
    }
    auto texture = filledBitmap(1, 1, 0x40404040);
    auto target = filledBitmap(int(kSize), int(kSize), 0);
    TriangleBatch batch = batchOf(Operator::kPlus, *texture, *target, vertices);
    batch.indices = indices.data();
    batch.triangleCount = std::uint32_t(indices.size() / 3);
    ASSERT_EQ(compositor->drawTriangles(batch), Result::kSuccess);
    // One layer of plus over zero keeps alpha 0x40 and multiplies the colour by it: 64 * 64 / 255
    // is about 16, or 0x10. Two layers would read 0x80202020.
    auto once = filledBitmap(target->width(), target->height(), 0x40101010);
    const Difference difference = differenceBetween(*target, *once);
    // No rounding is allowed here, since the count of differing pixels must be 0.
    EXPECT_EQ(difference.pixels, 0) << difference.first;
}

TEST_F(GlCompositorTest, SkipsWhatTheReferenceSkips) {
    // Out-of-range indices, coordinates past the limit and NaN skip their
    // triangle; an unindexed batch ends with its last whole triangle; w = 0
    // and negative w are drawn the reference's way.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto texture = gradientTexture();
    std::vector<CompositeVertex> vertices{
        {1, 1, 0, 0, 1},      {15.25f, 1, 4, 0, 1},
        {1, 15.25f, 0, 4, 1},  // drawn; no pixel centre on its long edge
        {nan, 4, 0, 0, 1},    {30, 4, 4, 0, 1},
        {20, 30, 0, 4, 1},  // NaN
        {2, 18, 0, 0, 1},     {float(1 << 21), 18, 4, 0, 1},
        {2, 30, 0, 4, 1},                          // past the limit
        {17, 17, 0, 0, 1},    {30, 17, 4, 0, 1}};  // not a whole triangle
    std::vector<std::uint16_t> indices{0, 1, 2, 0, 1, 11, 3, 4, 5, 6, 7, 8};
    for (bool indexed : {false, true}) {
        auto expected = mixedDestination();
        auto actual = copyOf(*expected);
        for (auto* used : {static_cast<platform::Compositor*>(compositor.get()), reference.get()}) {
            TriangleBatch batch = batchOf(Operator::kSourceOver, *texture,
                                          used == reference.get() ? *expected : *actual, vertices);
            if (indexed) {
                batch.indices = indices.data();
                batch.triangleCount = std::uint32_t(indices.size() / 3);
            } else {
                batch.triangleCount = 4;
            }
            ASSERT_EQ(used->drawTriangles(batch), Result::kSuccess);
        }
        const Difference difference = differenceBetween(*actual, *expected);
        EXPECT_LE(difference.largest, kBlenderRounding)
            << (indexed ? "indexed: " : "unindexed: ") << difference.first;
    }
}

TEST_F(GlCompositorTest, ADestinationThatIsItsOwnSourceIsDrawnAsTheReferenceDrawsIt) {
    // The reference reads, as it goes, what the request has already blended:
    // the GPU cannot, so such a request is the reference's own, byte for
    // byte, with the GPU's work on the bitmap before and after it in order.
    auto texture = gradientTexture();
    auto actual = mixedDestination();
    auto expected = copyOf(*actual);
    std::vector<CompositeVertex> before, shrunk;
    appendRectangle(before, 0, 0, 16, 16, 0, 0, 4, 4);
    appendRectangle(shrunk, 4, 4, 28, 28, 0, 0, 32, 32);
    for (auto* used : {static_cast<platform::Compositor*>(compositor.get()), reference.get()}) {
        Bitmap& target = used == reference.get() ? *expected : *actual;
        ASSERT_EQ(used->drawTriangles(batchOf(Operator::kSourceOver, *texture, target, before)),
                  Result::kSuccess);
        ASSERT_EQ(used->drawTriangles(batchOf(Operator::kSourceOver, target, target, shrunk)),
                  Result::kSuccess);
        ASSERT_EQ(used->drawRectangle(wholePicture(Operator::kXor, target, target, 3, 5, 40000)),
                  Result::kSuccess);
    }
    // Only the first request went through the GPU: its blender's rounding
    // may carry into what the reference then read.
    const Difference difference = differenceBetween(*actual, *expected);
    EXPECT_LE(difference.largest, 2 * kBlenderRounding) << difference.first;
    EXPECT_EQ(compositor->statistics().referenceRequests, 2u);

    // Alone, byte for byte.
    auto alone = mixedDestination();
    auto aloneExpected = copyOf(*alone);
    ASSERT_EQ(compositor->drawTriangles(batchOf(Operator::kSourceOver, *alone, *alone, shrunk)),
              Result::kSuccess);
    ASSERT_EQ(reference->drawTriangles(
                  batchOf(Operator::kSourceOver, *aloneExpected, *aloneExpected, shrunk)),
              Result::kSuccess);
    EXPECT_EQ(differenceBetween(*alone, *aloneExpected).pixels, 0);
}

TEST_F(GlCompositorTest, RequestsAreCheckedAtOnce) {
    auto texture = gradientTexture();
    auto target = mixedDestination();
    std::vector<CompositeVertex> vertices;
    appendRectangle(vertices, 0, 0, 8, 8, 0, 0, 4, 4);
    TriangleBatch unknown = batchOf(Operator(13), *texture, *target, vertices);
    // The batch now has two faults, and kUnsupported rather than kInvalidRequest shows which check
    // comes first.
    unknown.source = nullptr;  // the operator is checked first
    EXPECT_EQ(compositor->drawTriangles(unknown), Result::kUnsupported);
    TriangleBatch noSource = batchOf(Operator::kSourceOver, *texture, *target, vertices);
    noSource.source = nullptr;
    EXPECT_EQ(compositor->drawTriangles(noSource), Result::kInvalidRequest);
    TriangleBatch noVertices = batchOf(Operator::kSourceOver, *texture, *target, vertices);
    noVertices.vertices = nullptr;
    EXPECT_EQ(compositor->drawTriangles(noVertices), Result::kInvalidRequest);
    // An operator below the range, where the batch above used one past its end: both sides have to
    // be refused.
    PictureRectangle picture = wholePicture(Operator(-1), *texture, *target, 0, 0);
    EXPECT_EQ(compositor->drawRectangle(picture), Result::kUnsupported);
    picture.op = Operator::kSourceOver;
    picture.destination = nullptr;
    EXPECT_EQ(compositor->drawRectangle(picture), Result::kInvalidRequest);

    // The copy reads memory without a lock, and differenceBetween then locks the target. A request
    // that was queued in spite of its refusal would land between the two and show as a difference.
    auto untouched = copyOf(*target);
    EXPECT_EQ(differenceBetween(*target, *untouched).pixels, 0);
}

TEST_F(GlCompositorTest, ABitmapLargerThanTheGpusTexturesIsAcceptedAndDrawsNothing) {
    // One pixel wider than the limit. The bitmap serves first as a source and then as a
    // destination, and both requests report success.
    auto wide = filledBitmap(compositor->maxBitmapSide() + 1, 1, 0xFF20A040);
    auto target = filledBitmap(8, 8, 0xFF000000);
    std::vector<CompositeVertex> vertices;
    appendRectangle(vertices, 0, 0, 8, 8, 0, 0, 1, 1);
    EXPECT_EQ(compositor->drawTriangles(batchOf(Operator::kSource, *wide, *target, vertices)),
              Result::kSuccess);
    EXPECT_EQ(
        compositor->drawRectangle(wholePicture(Operator::kSource, *gradientTexture(), *wide, 0, 0)),
        Result::kSuccess);
    compositor->finish();
    EXPECT_EQ(target->pixel(4, 4), 0xFF000000u);
    EXPECT_EQ(wide->pixel(0, 0), 0xFF20A040u);
}

// ---- The pixels between the GPU and memory ---------------------------------------------------

TEST_F(GlCompositorTest, ALockWaitsForTheWorkThatWritesTheBitmap) {
    auto texture = filledBitmap(1, 1, 0xFF20A040);
    auto target = filledBitmap(8, 8, 0xFF000000);
    ASSERT_NO_FATAL_FAILURE(drawFrame(*compositor, *texture, *target));
    EXPECT_EQ(target->pixel(3, 3), 0xFF000000u) << "drawn before the lock: nothing to test";
    const std::uint32_t* pixels = target->lock();
    EXPECT_EQ(pixels[3 * target->stride() + 3], 0xFF20A040u);
    target->unlock();
}

TEST_F(GlCompositorTest, ASourceIsUploadedAgainOnlyWhenItsPixelsChanged) {
    auto texture = filledBitmap(2, 2, 0xFFFF0000);
    texture->row(0)[1] = 0xFF00FF00;  // not one colour
    auto target = filledBitmap(8, 8, 0xFF000000);
    // One pixel of another colour keeps the target from being a plain fill, which would be counted
    // as a clear and not as an upload.
    target->row(0)[0] = 0xFF123456;
    std::vector<CompositeVertex> vertices;
    appendRectangle(vertices, 0, 0, 8, 8, 0, 0, 1, 1);
    TriangleBatch batch = batchOf(Operator::kSource, *texture, *target, vertices);
    // Without flags the nearest texel is taken. Coordinates 0 to 1 stay within texel (0, 0), so
    // the whole quad has its pure colour and the checks can be exact.
    batch.flags = Flags::kNone;

    ASSERT_EQ(compositor->drawTriangles(batch), Result::kSuccess);
    // The same batch again must add no upload, for the source or for the target the GPU has just
    // written.
    ASSERT_EQ(compositor->drawTriangles(batch), Result::kSuccess);
    compositor->finish();
    EXPECT_EQ(target->pixel(4, 4), 0xFFFF0000u);
    EXPECT_EQ(compositor->statistics().uploads, 2u) << "the texture and the target, once each";

    // The texel is changed between lock and unlock, after the GPU has taken its copy. Only the
    // texture is uploaded again, which makes three: the target's newer pixels are the GPU's own.
    std::uint32_t* texels = texture->lock();
    texels[0] = 0xFF0000FF;
    texture->unlock();
    ASSERT_EQ(compositor->drawTriangles(batch), Result::kSuccess);
    compositor->finish();
    EXPECT_EQ(target->pixel(4, 4), 0xFF0000FFu);
    EXPECT_EQ(compositor->statistics().uploads, 3u);
}

TEST_F(GlCompositorTest, AOneColourFillOfATargetBecomesAClear) {
    auto texture = filledBitmap(1, 1, 0x80FFFFFF);
    auto target = filledBitmap(16, 16, 0xFF000000);
    std::vector<CompositeVertex> vertices;
    appendRectangle(vertices, 0, 0, 8, 8, 0, 0, 1, 1);
    ASSERT_EQ(
        compositor->drawTriangles(batchOf(Operator::kSourceOver, *texture, *target, vertices)),
        Result::kSuccess);
    compositor->finish();
    platform::fillRectangle(*target, 0, 0, 15, 15, 0x00204060);
    ASSERT_EQ(
        compositor->drawTriangles(batchOf(Operator::kSourceOver, *texture, *target, vertices)),
        Result::kSuccess);
    compositor->finish();
    EXPECT_EQ(compositor->statistics().clears, 1u);
    EXPECT_EQ(compositor->statistics().uploads, 2u) << "the texture and the target's first use";

    auto expected = filledBitmap(16, 16, 0x00204060);
    ASSERT_EQ(
        reference->drawTriangles(batchOf(Operator::kSourceOver, *texture, *expected, vertices)),
        Result::kSuccess);
    const Difference difference = differenceBetween(*target, *expected);
    EXPECT_LE(difference.largest, kBlenderRounding) << difference.first;
}

TEST_F(GlCompositorTest, RequestsOfOneStateShareADrawCall) {
    auto texture = gradientTexture();
    // The same pixels as texture but another bitmap, so a request that uses it cannot join the
    // others.
    auto other = gradientTexture();
    auto target = mixedDestination();
    std::vector<CompositeVertex> vertices;
    appendRectangle(vertices, 0, 0, 8, 8, 0, 0, 4, 4);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(
            compositor->drawTriangles(batchOf(Operator::kSourceOver, *texture, *target, vertices)),
            Result::kSuccess);
    ASSERT_EQ(compositor->drawTriangles(batchOf(Operator::kPlus, *texture, *target, vertices)),
              Result::kSuccess);
    ASSERT_EQ(compositor->drawTriangles(batchOf(Operator::kPlus, *other, *target, vertices)),
              Result::kSuccess);
    // Read after the twelve requests but before finish, so the difference is 3 only if all of them
    // were still waiting.
    const std::uint64_t before = compositor->statistics().drawCalls;
    compositor->finish();
    // One call for the ten alike, one for the change of operator and one for the change of
    // texture.
    EXPECT_EQ(compositor->statistics().drawCalls - before, 3u);
}

TEST_F(GlCompositorTest, AWarmFrameNeitherWaitsNorUploadsNorReallocates) {
    // A frame as the engine draws it: a whole clear, a surface and its
    // lighting pass over the same vertices (indexed), a picture, then the
    // swap's wait for compositing. After the first frame nothing is uploaded,
    // no stream grows, and nothing waits for the GPU.
    auto texture = gradientTexture();
    auto ramp =
        bitmapFrom(4, 1, [](int x, int) { return std::uint32_t(60 * x + 40) << 24 | 0xFFFFFFu; });
    auto screen = filledBitmap(64, 48, 0);
    std::vector<CompositeVertex> vertices;
    appendRectangle(vertices, 3, 2, 60, 45, 0, 0, 4, 4);
    std::vector<std::uint16_t> indices{0, 1, 2, 3, 4, 5};
    auto frame = [&] {
        platform::fillRectangle(*screen, 0, 0, 63, 47, 0xFF102030);
        TriangleBatch surface = batchOf(Operator::kSourceOver, *texture, *screen, vertices);
        surface.indices = indices.data();
        surface.triangleCount = 2;
        ASSERT_EQ(compositor->drawTriangles(surface), Result::kSuccess);
        std::vector<CompositeVertex> lit = vertices;
        for (CompositeVertex& v : lit) v.s = v.x / 20.0f, v.t = 0;
        TriangleBatch lighting = batchOf(Operator::kDestinationIn, *ramp, *screen, lit);
        lighting.indices = indices.data();
        lighting.triangleCount = 2;
        ASSERT_EQ(compositor->drawTriangles(lighting), Result::kSuccess);
        ASSERT_EQ(
            compositor->drawRectangle(wholePicture(Operator::kSourceOver, *texture, *screen, 5, 5)),
            Result::kSuccess);
        screen->waitForCompositing();
    };
    frame();
    const gl::Statistics first = compositor->statistics();
    for (int i = 0; i < 3; ++i) frame();
    const gl::Statistics& warm = compositor->statistics();
    EXPECT_EQ(warm.uploads, first.uploads);
    EXPECT_EQ(warm.bufferReallocations, first.bufferReallocations);
    EXPECT_EQ(warm.clientWaits, 0u);
    EXPECT_EQ(warm.readBacks, 0u);
    EXPECT_EQ(warm.clears - first.clears, 3u);
    EXPECT_EQ(warm.sharedPositions - first.sharedPositions, 3u) << "the lighting pass's positions";

    // And the frame's pixels are the reference's, within the blender's rounding.
    auto expected = filledBitmap(64, 48, 0xFF102030);
    TriangleBatch surface = batchOf(Operator::kSourceOver, *texture, *expected, vertices);
    ASSERT_EQ(reference->drawTriangles(surface), Result::kSuccess);
    std::vector<CompositeVertex> lit = vertices;
    for (CompositeVertex& v : lit) v.s = v.x / 20.0f, v.t = 0;
    ASSERT_EQ(reference->drawTriangles(batchOf(Operator::kDestinationIn, *ramp, *expected, lit)),
              Result::kSuccess);
    ASSERT_EQ(
        reference->drawRectangle(wholePicture(Operator::kSourceOver, *texture, *expected, 5, 5)),
        Result::kSuccess);
    const Difference difference = differenceBetween(*screen, *expected);
    EXPECT_LE(difference.largest, 3 * kBlenderRounding) << difference.first;
}

TEST_F(GlCompositorTest, ACompletionReadsNothingBackAndALockStillGivesThePixels) {
    auto texture = filledBitmap(1, 1, 0xFF20A040);
    auto target = filledBitmap(8, 8, 0xFF000000);
    ASSERT_NO_FATAL_FAILURE(drawFrame(*compositor, *texture, *target));
    compositor->complete();
    EXPECT_EQ(compositor->statistics().completions, 1u);
    EXPECT_EQ(compositor->statistics().readBacks, 0u);
    EXPECT_EQ(target->pixel(3, 3), 0xFF000000u) << "the pixels stay on the GPU";
    const std::uint32_t* pixels = target->lock();
    EXPECT_EQ(pixels[3 * target->stride() + 3], 0xFF20A040u);
    target->unlock();
    EXPECT_EQ(compositor->statistics().readBacks, 1u);
}

// ---- Read-backs through the ring ---------------------------------------------------------

// What each read-back's `ready` was handed, in the order it was called.
struct HandedOver {
    std::vector<std::pair<int, std::vector<std::uint32_t>>> copies;  // tag, pixels (empty: lost)

    platform::Compositor::ReadBackReady readyFor(int tag) {
        return [this, tag](const Bitmap* pixels) {
            copies.emplace_back(tag, pixels ? pixelsOf(*pixels) : std::vector<std::uint32_t>{});
        };
    }
    std::vector<int> tags() const {
        std::vector<int> order;
        for (const auto& copy : copies) order.push_back(copy.first);
        return order;
    }
};

std::vector<std::uint32_t> everyPixel(const Bitmap& bitmap, std::uint32_t argb) {
    return std::vector<std::uint32_t>(std::size_t(bitmap.width()) * bitmap.height(), argb);
}

// An odd width, so that the bitmap's rows are padded past their pixels.
constexpr int kRingWidth = 13, kRingHeight = 7;

TEST_F(GlCompositorTest, TheRingHandsEachCopyOverAFrameLaterInOrderAndAllAtADrain) {
    const std::uint32_t colours[] = {0xFF20A040, 0xFF104020, 0xFFC03010};
    auto target = filledBitmap(kRingWidth, kRingHeight, 0xFF000000);
    HandedOver handed;
    for (int frame = 0; frame < 3; ++frame) {
        auto colour = filledBitmap(1, 1, colours[frame]);
        drawFrame(*compositor, *colour, *target);
        compositor->readBackLater(*target, handed.readyFor(frame));
        // Each copy waits in the ring until the next one starts.
        ASSERT_EQ(handed.copies.size(), std::size_t(frame)) << "frame " << frame;
    }
    compositor->drainReadBacks();
    ASSERT_EQ(handed.tags(), (std::vector<int>{0, 1, 2}));
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(handed.copies[frame].second, everyPixel(*target, colours[frame]))
            << "frame " << frame;
    EXPECT_EQ(compositor->statistics().ringReadBacks, 3u);
    EXPECT_EQ(compositor->statistics().ringHandOvers, 3u);
    EXPECT_EQ(compositor->statistics().readBacks, 0u);
    EXPECT_EQ(target->pixel(3, 3), 0xFF000000u) << "the bitmap's memory is left as it was";
    compositor->drainReadBacks();
    EXPECT_EQ(handed.copies.size(), 3u) << "a second drain has nothing left to hand over";
}

TEST_F(GlCompositorTest, DoubleBufferedFramesThroughTheRingAreTheFramesAFinishGives) {
    // As a recording reads them: two bitmaps in turn, blended passes of a
    // bilinear texture, each frame read back when shown. A compositor that
    // finishes each frame gives the bytes to hold the ring's copies to.
    std::string reason;
    auto finishing = gl::createHeadlessCompositor(&reason);
    ASSERT_TRUE(finishing) << reason;
    auto texture = gradientTexture();
    std::unique_ptr<Bitmap> ringBuffers[2] = {mixedDestination(), mixedDestination()};
    std::unique_ptr<Bitmap> finishBuffers[2] = {mixedDestination(), mixedDestination()};
    HandedOver handed;
    std::vector<std::vector<std::uint32_t>> finished;
    for (int frame = 0; frame < 6; ++frame) {
        std::vector<CompositeVertex> vertices;
        appendRectangle(vertices, 0.3f + float(frame), 0.6f, 31.2f, 29.7f - float(frame), 0, 0, 4,
                        4);
        for (auto [used, target] : {std::pair{compositor.get(), ringBuffers[frame % 2].get()},
                                    std::pair{finishing.get(), finishBuffers[frame % 2].get()}}) {
            for (Operator op : {Operator::kSource, Operator::kSourceOver, Operator::kXor})
                ASSERT_EQ(used->drawTriangles(batchOf(op, *texture, *target, vertices)),
                          Result::kSuccess);
        }
        compositor->readBackLater(*ringBuffers[frame % 2], handed.readyFor(frame));
        finishing->finish();
        finished.push_back(pixelsOf(*finishBuffers[frame % 2]));
    }
    compositor->drainReadBacks();
    ASSERT_EQ(handed.tags(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (int frame = 0; frame < 6; ++frame)
        EXPECT_EQ(handed.copies[frame].second, finished[frame]) << "frame " << frame;
}

TEST_F(GlCompositorTest, ALockWhileACopyIsInTheRingGivesTheNewestPixelsAtOnce) {
    auto target = filledBitmap(kRingWidth, kRingHeight, 0xFF000000);
    auto green = filledBitmap(1, 1, 0xFF20A040), red = filledBitmap(1, 1, 0xFFC03010);
    HandedOver handed;
    drawFrame(*compositor, *green, *target);
    compositor->readBackLater(*target, handed.readyFor(0));
    drawFrame(*compositor, *red, *target);
    const std::uint32_t* pixels = target->lock();
    EXPECT_EQ(pixels[3 * target->stride() + 12], 0xFFC03010u);
    target->unlock();
    EXPECT_TRUE(handed.copies.empty()) << "the lock does not wait for the ring";
    compositor->drainReadBacks();
    ASSERT_EQ(handed.copies.size(), 1u);
    EXPECT_EQ(handed.copies[0].second, everyPixel(*target, 0xFF20A040))
        << "the copy holds the pixels as they were when it was asked for";
}

TEST_F(GlCompositorTest, ACopyOfPixelsInMemoryIsHandedOverAtOnceAfterThoseBeforeIt) {
    // The second bitmap never reached the GPU: its memory is the copy.
    auto target = filledBitmap(kRingWidth, kRingHeight, 0xFF000000);
    auto inMemory = filledBitmap(kRingWidth, kRingHeight, 0xFF5050F0);
    auto green = filledBitmap(1, 1, 0xFF20A040);
    HandedOver handed;
    drawFrame(*compositor, *green, *target);
    compositor->readBackLater(*target, handed.readyFor(0));
    compositor->readBackLater(*inMemory, handed.readyFor(1));
    ASSERT_EQ(handed.tags(), (std::vector<int>{0, 1}));
    EXPECT_EQ(handed.copies[0].second, everyPixel(*target, 0xFF20A040));
    EXPECT_EQ(handed.copies[1].second, everyPixel(*inMemory, 0xFF5050F0));
}

TEST_F(GlCompositorTest, EndingTheCompositorDropsTheCopiesInTheRing) {
    auto target = filledBitmap(kRingWidth, kRingHeight, 0xFF000000);
    auto green = filledBitmap(1, 1, 0xFF20A040);
    HandedOver handed;
    drawFrame(*compositor, *green, *target);
    compositor->readBackLater(*target, handed.readyFor(0));
    drawFrame(*compositor, *green, *target);
    compositor->readBackLater(*target, handed.readyFor(1));
    ASSERT_EQ(handed.copies.size(), 1u);
    compositor.reset();  // the sanitizer build checks that nothing leaks
    EXPECT_EQ(handed.copies.size(), 1u) << "a dropped copy is never handed over";
    EXPECT_EQ(target->pixel(3, 3), 0xFF20A040u) << "the bitmap still gets its pixels";
}

// A headless device that offers less than its context can: no mapped buffers
// and polls only, as WebGL 2 does.
class WebGlLikeDevice final : public gl::Device {
public:
    explicit WebGlLikeDevice(std::unique_ptr<gl::Device> inner) : inner_(std::move(inner)) {
        features_ = inner_->features();
        features_.bufferMapping = false;
        features_.longestClientWait = 0;
    }
    bool makeCurrent() override { return inner_->makeCurrent(); }
    const gl::DeviceFeatures& features() const override { return features_; }

private:
    std::unique_ptr<gl::Device> inner_;
    gl::DeviceFeatures features_;
};

TEST(GlWithoutBufferMapping, ReadBacksAreHandedOverAtOnceWithThePixelsInMemory) {
    std::string reason;
    std::unique_ptr<gl::Device> device = gl::createHeadlessDevice(&reason);
    if (!device) GTEST_SKIP() << "no OpenGL compositor here: " << reason;
    gl::GlCompositor compositor(std::make_unique<WebGlLikeDevice>(std::move(device)));
    auto target = filledBitmap(kRingWidth, kRingHeight, 0xFF000000);
    auto green = filledBitmap(1, 1, 0xFF20A040);
    HandedOver handed;
    drawFrame(compositor, *green, *target);
    compositor.readBackLater(*target, handed.readyFor(0));
    ASSERT_EQ(handed.copies.size(), 1u);
    EXPECT_EQ(handed.copies[0].second, everyPixel(*target, 0xFF20A040));
    EXPECT_EQ(target->pixel(3, 3), 0xFF20A040u);
    EXPECT_EQ(compositor.statistics().ringReadBacks, 0u);
}

class GlStreamTest : public ::testing::TestWithParam<bool> {};

TEST_P(GlStreamTest, FlushAfterFlushTheStreamWrapsOntoFreshStorageWithoutGrowing) {
    // Frames of a few thousand triangles, each read back, until every stream
    // has run past the end of its storage several times: each frame's
    // pixels are the reference's, and the storage grows only at first.
    const bool mapped = GetParam();
    std::string reason;
    std::unique_ptr<gl::Device> device = gl::createHeadlessDevice(&reason);
    if (!device) GTEST_SKIP() << "no OpenGL compositor here: " << reason;
    if (!mapped) device = std::make_unique<WebGlLikeDevice>(std::move(device));
    gl::GlCompositor compositor(std::move(device));
    auto reference = raster::createReferenceCompositor();
    auto texture = gradientTexture();
    std::uint64_t reallocationsAfterFirst = 0;
    for (int frame = 0; frame < 24; ++frame) {
        std::vector<CompositeVertex> vertices;
        for (int cell = 0; cell < 3000; ++cell) {
            const float x = float(cell % 60), y = float(cell / 60) * 0.6f + float(frame % 3);
            appendRectangle(vertices, x, y, x + 1, y + 0.6f, 0, 0, 4, 4);
        }
        auto expected = mixedDestination();
        auto actual = copyOf(*expected);
        for (auto* used : {static_cast<platform::Compositor*>(&compositor), reference.get()}) {
            TriangleBatch batch = batchOf(Operator::kPlus, *texture,
                                          used == reference.get() ? *expected : *actual, vertices);
            batch.flags = Flags::kNone;
            ASSERT_EQ(used->drawTriangles(batch), Result::kSuccess);
        }
        const Difference difference = differenceBetween(*actual, *expected);
        // Plus adds whole levels; rows of cells meet on edges between pixel
        // centres, so coverage cannot differ either.
        ASSERT_EQ(difference.pixels, 0) << "frame " << frame << ": " << difference.first;
        if (frame == 0) reallocationsAfterFirst = compositor.statistics().bufferReallocations;
    }
    EXPECT_EQ(compositor.statistics().bufferReallocations, reallocationsAfterFirst);
    EXPECT_GE(compositor.statistics().bufferOrphans, 3u);
}

INSTANTIATE_TEST_SUITE_P(Buffers, GlStreamTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? std::string("Mapped") : std::string("CopiedAsOnWebGl");
});

TEST_F(GlCompositorTest, EndingTheCompositorLeavesItsPixelsInTheBitmaps) {
    auto texture = filledBitmap(1, 1, 0xFF20A040);
    auto target = filledBitmap(8, 8, 0xFF000000);
    {
        // Ends with the block while a request for it may still be waiting; ending the compositor
        // afterwards must not write to it.
        auto doomed = filledBitmap(4, 4, 0xFF000000);  // gone before the compositor
        std::vector<CompositeVertex> vertices;
        appendRectangle(vertices, 0, 0, 8, 8, 0, 0, 1, 1);
        ASSERT_EQ(
            compositor->drawTriangles(batchOf(Operator::kSource, *texture, *doomed, vertices)),
            Result::kSuccess);
        ASSERT_EQ(
            compositor->drawTriangles(batchOf(Operator::kSource, *texture, *target, vertices)),
            Result::kSuccess);
    }
    // Neither finish nor a lock comes before this, so ending the compositor has to deliver the
    // waiting pixels itself.
    compositor.reset();
    // Neither bitmap may still point to the compositor that is gone, or a later lock would call
    // into it.
    EXPECT_EQ(target->pendingCompositing(), nullptr);
    EXPECT_EQ(texture->pendingCompositing(), nullptr);
    EXPECT_EQ(target->pixel(5, 5), 0xFF20A040u);
}

TEST_F(GlCompositorTest, ABitmapTakenOverByAnotherCompositorIsLetGo) {
    std::string reason;
    auto other = gl::createHeadlessCompositor(&reason);
    ASSERT_TRUE(other) << reason;
    auto red = filledBitmap(1, 1, 0xFFFF0000), green = filledBitmap(1, 1, 0xFF00FF00);
    std::vector<CompositeVertex> left, right;
    // The quads share no pixel: one fills columns 0 to 3, the other 4 to 7. Each compositor's work
    // can so be told apart in the result.
    appendRectangle(left, 0, 0, 4, 8, 0, 0, 1, 1);
    appendRectangle(right, 4, 0, 8, 8, 0, 0, 1, 1);
    {
        auto target = filledBitmap(8, 8, 0xFF000000);
        ASSERT_EQ(compositor->drawTriangles(batchOf(Operator::kSource, *red, *target, left)),
                  Result::kSuccess);
        // The second compositor must start from pixels that include the first one's red, or that
        // half would be lost.
        ASSERT_EQ(other->drawTriangles(batchOf(Operator::kSource, *green, *target, right)),
                  Result::kSuccess);
        EXPECT_EQ(target->pendingCompositing(), other.get());
        const std::uint32_t* pixels = target->lock();
        // Pixels 1 and 6 of the top row lie one in each half, so a single lock has to show the
        // work of both compositors.
        EXPECT_EQ(pixels[1], 0xFFFF0000u) << "the first compositor's work, settled";
        EXPECT_EQ(pixels[6], 0xFF00FF00u);
        target->unlock();
    }
    // Gone while the other held it: the first must not touch it when it ends.
    compositor.reset();
    other.reset();
}

TEST(GlDebugOutput, AGlErrorEndsADebugBuild) {
#ifdef NDEBUG
    GTEST_SKIP() << "debug output is installed in debug builds only";
#else
    // In a process of its own: a context there, then a call GL refuses.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::string reason;
            auto compositor = gl::createHeadlessCompositor(&reason);
            if (!compositor) {
                std::fprintf(stderr, "GL debug message: none, no context: %s\n", reason.c_str());
                std::abort();
            }
            glEnable(0x7FFF);  // no such capability: GL_INVALID_ENUM
            glFinish();
        },
        "GL debug message [0-9]+ \\(type 0x824c");
#endif
}

TEST(GlRenderer, SoftwareRenderersAreKnownByName) {
    EXPECT_TRUE(gl::isSoftwareRenderer("llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_TRUE(gl::isSoftwareRenderer("softpipe"));
    // A hardware driver can name LLVM as well, and the next one names Mesa, so neither word alone
    // may mark a renderer as software.
    EXPECT_FALSE(gl::isSoftwareRenderer("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)"));
    EXPECT_FALSE(gl::isSoftwareRenderer("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"));
}

}  // namespace
