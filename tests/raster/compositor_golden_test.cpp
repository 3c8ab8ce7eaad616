#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/bitmap.h"
#include "platform/compositor.h"
#include "raster/compositors.h"
#include "tests/raster/compositor_fixtures.h"
#include "tests/support/golden.h"
#include "tests/support/test_compositor.h"

// Small scenes compared with reference images in tests/golden/compositor/.
// The software compositor is the reference itself, integer-exact and
// deterministic, so the tolerance is zero: any change of a pixel is a change of
// behaviour that must be looked at (and accepted with VELMORA_UPDATE_GOLDEN=1).
// The same scenes run again through the gl compositor (tests/gl/CMakeLists.txt),
// held to that suite's stated tolerance instead.

namespace {

using namespace compositor_test;
using platform::PictureRectangle;
using platform::TriangleBatch;
namespace composite = platform::composite;

constexpr int kSize = 64;

// Every software compositor must draw the reference's bytes: each scene runs on
// the reference and on the default compositor (three threads, so that its
// tiles are shared).
class CompositorGoldenTest : public ::testing::TestWithParam<const char*> {
protected:
    std::unique_ptr<platform::Compositor> compositor =
        test_support::testCompositorName() == "reference" ? raster::createCompositor(GetParam(), 3)
                                                          : test_support::createTestCompositor();

    // Settles what the compositor owes the target first.
    ::testing::AssertionResult matches(platform::Bitmap& target, const char* name,
                                       test_support::ImageTolerance tolerance) {
        compositor->finish();
        return test_support::matchesGolden(target, name, tolerance);
    }
};

std::unique_ptr<Bitmap> gradientBackground() {
    return bitmapFrom(kSize, kSize, [](int x, int y) {
        return 0xFF000040u | std::uint32_t(x * 4) << 16 | std::uint32_t(y * 4) << 8;
    });
}

// One texel per square: opaque yellow and half-transparent blue.
std::unique_ptr<Bitmap> checker(int size) {
    return bitmapFrom(size, size,
                      [](int x, int y) { return (x + y) % 2 ? 0x802040F0u : 0xFFF0D020u; });
}

TEST_P(CompositorGoldenTest, TexturedTrianglesBothWindingsAndOpacity) {
    auto target = gradientBackground();
    auto texture = checker(8);

    std::vector<CompositeVertex> big{{4, 4, 0, 0, 1}, {60, 10, 8, 0, 1}, {20, 58, 0, 8, 1}};
    ASSERT_EQ(compositor->drawTriangles(
                  batchOf(composite::Operator::kSourceOver, *texture, *target, big)),
              composite::Result::kSuccess);

    // Counter-clockwise, nearest, at 60 % opacity, overlapping the first.
    std::vector<CompositeVertex> reversed{
        {62.5f, 62.5f, 8, 8, 1}, {58.25f, 20.75f, 8, 0, 1}, {30.1f, 50.9f, 0, 8, 1}};
    TriangleBatch faded = batchOf(composite::Operator::kSourceOver, *texture, *target, reversed);
    faded.flags = Flags::kNone;
    faded.sourceOpacity = 39322;
    ASSERT_EQ(compositor->drawTriangles(faded), composite::Result::kSuccess);

    std::vector<CompositeVertex> sliver{
        {1, 40, 0, 0, 1}, {63, 44.6f, 8, 1, 1}, {1, 41.2f, 0, 1, 1}};
    ASSERT_EQ(compositor->drawTriangles(
                  batchOf(composite::Operator::kSourceOver, *texture, *target, sliver)),
              composite::Result::kSuccess);

    EXPECT_TRUE(matches(*target, "compositor/0001_textured_triangles", test_support::kExactImage));
}

TEST_P(CompositorGoldenTest, EveryOperator) {
    // Cell k of the 4 × 4 grid (row-major) shows operator k; cells 13 … 15 keep
    // the destination for comparison. Each destination cell: opaque blue on the
    // left, translucent premultiplied brown on the right, transparent at the
    // bottom; the source has an alpha gradient across and a green ramp down.
    auto target = Bitmap::allocate(kSize, kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            target->row(y)[x] = y % 16 >= 13 ? 0x00000000u : x % 16 < 8 ? 0xFF3060C0u : 0x80602010u;
    auto texture = operatorsTexture();
    for (int op = 0; op < composite::kOperatorCount; ++op) {
        const std::vector<CompositeVertex> vertices = operatorCellTriangle(op);
        TriangleBatch batch = batchOf(Operator(op), *texture, *target, vertices);
        batch.sourceOpacity = 58000;
        ASSERT_EQ(compositor->drawTriangles(batch), composite::Result::kSuccess)
            << "operator " << op;
    }
    EXPECT_TRUE(matches(*target, "compositor/0002_operators", test_support::kExactImage));
}

TEST_P(CompositorGoldenTest, NearestLeftBilinearRight) {
    auto target = filledBitmap(kSize, kSize, 0xFF000000);
    auto texture = bitmapOf(4, 4,
                            {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF,  //
                             0xFF000000, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF,  //
                             0xFF808080, 0xFF400000, 0xFF004000, 0xFF000040,  //
                             0x00FFFFFF, 0x80FFFFFF, 0xFF202020, 0xFFE0E0E0});
    for (bool bilinear : {false, true}) {
        const float left = bilinear ? 32.0f : 0.0f;
        std::vector<CompositeVertex> vertices;
        appendRectangle(vertices, left, 0, left + 32, 64, 0, 0, 4, 4);
        TriangleBatch batch =
            batchOf(composite::Operator::kSourceOver, *texture, *target, vertices);
        batch.flags = bilinear ? composite::kEngineFlags : Flags::kNone;
        ASSERT_EQ(compositor->drawTriangles(batch), composite::Result::kSuccess);
    }
    EXPECT_TRUE(
        matches(*target, "compositor/0003_nearest_and_bilinear", test_support::kExactImage));
}

TEST_P(CompositorGoldenTest, PerspectiveQuadClampedToTheEdge) {
    // A floor seen at an angle: the far edge at a quarter of the near w. The
    // texture coordinates run from −2 to 10 over an 8 × 8 checker, so the outer
    // band repeats the edge texels.
    auto target = filledBitmap(kSize, kSize, 0xFF101820);
    auto texture = bitmapFrom(8, 8, [](int x, int y) {
        return (x + y) % 2 ? 0xFF2040F0u : 0xFFF0D020u | std::uint32_t(x * 30) << 8;
    });
    constexpr float kFar = 0.25f;
    auto corner = [](float x, float y, float s, float t, float w) {
        return CompositeVertex{x, y, s * w, t * w, w};
    };
    std::vector<CompositeVertex> vertices;
    appendQuad(vertices, corner(22, 6, -2, -2, kFar), corner(42, 6, 10, -2, kFar),
               corner(63, 62, 10, 10, 1), corner(1, 62, -2, 10, 1));
    TriangleBatch batch = batchOf(composite::Operator::kSourceOver, *texture, *target, vertices);
    batch.flags = Flags::kNone;
    ASSERT_EQ(compositor->drawTriangles(batch), composite::Result::kSuccess);
    EXPECT_TRUE(matches(*target, "compositor/0004_perspective_clamped", test_support::kExactImage));
}

TEST_P(CompositorGoldenTest, ScaledPictures) {
    auto target = filledBitmap(kSize, kSize, 0xFF404040);
    // A picture with a transparent corner and a translucent ring.
    auto picture = bitmapFrom(8, 8, [](int x, int y) {
        const int ring = std::max(std::abs(2 * x - 7), std::abs(2 * y - 7));
        const std::uint32_t alpha = x + y < 2 ? 0x00 : ring == 5 ? 0x80 : 0xFF;
        return alpha << 24 | std::uint32_t(x * 32) << 16 | std::uint32_t(y * 32) << 8 | 0xA0;
    });
    auto draw = [&](int x, int y, std::int32_t scaleX, std::int32_t scaleY, Flags flags,
                    std::optional<std::int32_t> opacity) {
        PictureRectangle rectangle =
            wholePicture(composite::Operator::kSourceOver, *picture, *target, x, y);
        rectangle.scaleX = scaleX;
        rectangle.scaleY = scaleY;
        rectangle.flags = flags;
        rectangle.sourceOpacity = opacity;
        ASSERT_EQ(compositor->drawRectangle(rectangle), composite::Result::kSuccess);
    };
    const Flags bilinear = composite::kEngineFlags;
    draw(2, 2, 32768, 32768, bilinear, {});          // half
    draw(8, 2, 65536, 65536, bilinear, {});          // exact copy
    draw(18, 2, 163840, 163840, bilinear, {});       // 2.5
    draw(2, 24, 98304, 49152, bilinear, {});         // 1.5 × 0.75
    draw(20, 34, 131072, 131072, bilinear, 32768);   // twice, half opacity, overlapping
    draw(50, 40, 196608, 196608, bilinear, {});      // off the right and bottom edges
    draw(-6, 48, 196608, 131072, Flags::kNone, {});  // nearest, off the left edge

    PictureRectangle part =
        wholePicture(composite::Operator::kSourceOver, *picture, *target, 44, 4, 131072);
    part.sourceLeft = 2;
    part.sourceTop = 2;
    part.sourceWidth = 4;
    part.sourceHeight = 4;
    ASSERT_EQ(compositor->drawRectangle(part), composite::Result::kSuccess);

    EXPECT_TRUE(matches(*target, "compositor/0005_scaled_pictures", test_support::kExactImage));
}

TEST_P(CompositorGoldenTest, LightingPassesThroughTheRamp) {
    // The engine's three passes over one indexed 4 × 4 grid of quads: the
    // texture (source over), the diffuse light (destination in through the
    // alpha ramp) and the specular highlight (plus through the ramp at 80 %).
    auto target = filledBitmap(kSize, kSize, 0xFF000000);
    auto texture = checker(4);
    auto ramp = bitmapFrom(256, 1, [](int x, int) { return std::uint32_t(x) << 24 | 0xFFFFFF; });

    constexpr int kCells = 4;
    std::vector<CompositeVertex> vertices;
    std::vector<std::uint16_t> indices;
    for (int row = 0; row <= kCells; ++row)
        for (int column = 0; column <= kCells; ++column)
            vertices.push_back({float(column * 16), float(row * 16), float(column), float(row), 1});
    for (int row = 0; row < kCells; ++row) {
        for (int column = 0; column < kCells; ++column) {
            const auto first = std::uint16_t(row * (kCells + 1) + column);
            const auto below = std::uint16_t(first + kCells + 1);
            indices.insert(indices.end(),
                           {first, std::uint16_t(first + 1), std::uint16_t(below + 1), first,
                            std::uint16_t(below + 1), below});
        }
    }
    auto batchThrough = [&](Operator op, const Bitmap& source) {
        TriangleBatch batch = batchOf(op, source, *target, vertices);
        batch.indices = indices.data();
        batch.triangleCount = std::uint32_t(indices.size() / 3);
        return batch;
    };
    ASSERT_EQ(compositor->drawTriangles(batchThrough(composite::Operator::kSourceOver, *texture)),
              composite::Result::kSuccess);

    // Rewrite s, t, w as the lighting pass does: (u, 0, 1) with u on the ramp.
    auto setRamp = [&](auto intensity) {
        for (int row = 0; row <= kCells; ++row)
            for (int column = 0; column <= kCells; ++column) {
                CompositeVertex& vertex = vertices[std::size_t(row * (kCells + 1) + column)];
                vertex.s = intensity(column, row);
                vertex.t = 0;
                vertex.w = 1;
            }
    };
    setRamp([](int column, int row) { return float(std::min(255, 30 + 50 * column + 10 * row)); });
    TriangleBatch diffuse = batchThrough(composite::Operator::kDestinationIn, *ramp);
    ASSERT_EQ(compositor->drawTriangles(diffuse), composite::Result::kSuccess);

    setRamp([](int column, int row) { return column == 3 && row == 1 ? 255.0f : 0.0f; });
    TriangleBatch specular = batchThrough(composite::Operator::kPlus, *ramp);
    specular.sourceOpacity = 52429;
    ASSERT_EQ(compositor->drawTriangles(specular), composite::Result::kSuccess);

    EXPECT_TRUE(matches(*target, "compositor/0006_lighting_passes", test_support::kExactImage));
}

INSTANTIATE_TEST_SUITE_P(, CompositorGoldenTest, ::testing::Values("reference", "soft"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
