/*
 * Draws small scenes through the reference compositor and compares the resulting pixels with
 * values worked out in the tests themselves. A typical test fills source and target bitmaps,
 * describes the draw with a TriangleBatch or PictureRectangle, passes it to drawTriangles or
 * drawRectangle, and reads the target back. Coverage tests add a dim colour to black so that holes
 * and double hits look different, and malformed input goes to a target ringed with guard colours.
 * Requests hold plain pointers to bitmaps, vertices and indices, so those objects must outlive the
 * draw call and must not be reallocated before it.
 */
#include "platform/compositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "tests/raster/compositor_fixtures.h"

namespace {

using namespace compositor_test;
using platform::PictureRectangle;
using platform::TriangleBatch;
namespace composite = platform::composite;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Googletest builds a new fixture object for each TEST_F, so every test starts with its own
// compositor and cannot inherit state from an earlier one.
class CompositorTest : public ::testing::Test {
protected:
    std::unique_ptr<platform::Compositor> compositor = raster::createReferenceCompositor();
};

// ---- Coverage ---------------------------------------------------------------

// 'X' where the pixel holds `covered`, '.' where it holds `background`, '?'
// elsewhere (a pixel blended twice, say).
std::vector<std::string> coverageMap(const Bitmap& bitmap, std::uint32_t covered,
                                     std::uint32_t background) {
    // One string per row lets expected shapes be written as pictures in the tables, and a failed
    // comparison prints both maps row by row.
    std::vector<std::string> rows;
    for (int y = 0; y < bitmap.height(); ++y) {
        std::string row;
        for (int x = 0; x < bitmap.width(); ++x) {
            const std::uint32_t pixel = bitmap.pixel(x, y);
            // The test for `covered` comes first, so the two colours must differ or background
            // pixels would be reported as 'X'.
            row += pixel == covered ? 'X' : pixel == background ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// Opaque rather than transparent, so under plus the alpha stays saturated at 0xFF and a single hit
// leaves exactly the increment colour.
constexpr std::uint32_t kBlack = 0xFF000000;
// Added with plus onto black: a pixel blended twice would read 0x80 0x40 0x20.
constexpr std::uint32_t kIncrement = 0xFF402010;

struct CoverageCase {
    const char* name;
    // Vertex fields run x, y, s, t, w. The cases leave s and t at 0 and w at 1, because the
    // one-texel texture gives the same colour wherever it is sampled.
    CompositeVertex a, b, c;
    std::vector<std::string> expected;  // 8 × 8
};

// Pixel (x, y) is covered when its centre (x + 0.5, y + 0.5) lies inside the triangle, or on a top
// or left edge. In the first case the long edge is x + y = 4, so in row 0 the centres 0.5, 1.5 and
// 2.5 are in, while 3.5 + 0.5 = 4 falls on that edge and is out, giving "XXX.....".
TEST_F(CompositorTest, CoversPixelCentresByTheTopLeftRule) {
    // Shared by the degenerate cases. The sliver, for example, spans y from 0.6 to 1.4 and so
    // passes between the centre rows at 0.5 and 1.5. In the snapping case 1.001 and 1.0004 both
    // round to 256/256, which flattens the triangle to zero area.
    const std::vector<std::string> empty(8, "........");
    const CoverageCase cases[] = {
        {"hypotenuse through centres is a bottom-right edge",
         {0, 0, 0, 0, 1},
         {4, 0, 0, 0, 1},
         {0, 4, 0, 0, 1},
         {"XXX.....", "XX......", "X.......", "........", "........", "........", "........",
          "........"}},
        {"centres on top and left edges are in",
         {0.5f, 0.5f, 0, 0, 1},
         {4.5f, 0.5f, 0, 0, 1},
         {0.5f, 4.5f, 0, 0, 1},
         {"XXXX....", "XXX.....", "XX......", "X.......", "........", "........", "........",
          "........"}},
        {"centres on bottom and right edges are out, on the rising left edge in",
         {4.5f, 0.5f, 0, 0, 1},
         {4.5f, 4.5f, 0, 0, 1},
         {0.5f, 4.5f, 0, 0, 1},
         {"........", "...X....", "..XX....", ".XXX....", "........", "........", "........",
          "........"}},
        {"right edge 1/256 pixel past a centre takes it",
         {0, 0, 0, 0, 1},
         {2.5f + 1.0f / 256, 0, 0, 0, 1},
         {2.5f + 1.0f / 256, 1, 0, 0, 1},
         {".XX.....", "........", "........", "........", "........", "........", "........",
          "........"}},
        {"left edge 1/256 pixel past a centre leaves it",
         {2.5f + 1.0f / 256, 0, 0, 0, 1},
         {5, 0, 0, 0, 1},
         {2.5f + 1.0f / 256, 1, 0, 0, 1},
         {"...X....", "........", "........", "........", "........", "........", "........",
          "........"}},
        {"arbitrary fractional vertices",
         {1.2f, 0.3f, 0, 0, 1},
         {6.7f, 2.1f, 0, 0, 1},
         {2.9f, 7.4f, 0, 0, 1},
         {".X......", ".XXXX...", "..XXXX..", "..XXXX..", "..XXX...", "..XX....", "...X....",
          "........"}},
        {"clipped by the bitmap's top and left",
         {-4, -4, 0, 0, 1},
         {12, -4, 0, 0, 1},
         {-4, 12, 0, 0, 1},
         {"XXXXXXX.", "XXXXXX..", "XXXXX...", "XXXX....", "XXX.....", "XX......", "X.......",
          "........"}},
        {"far larger than the bitmap",
         {-300, -300, 0, 0, 1},
         {900, -300, 0, 0, 1},
         {-300, 900, 0, 0, 1},
         std::vector<std::string>(8, "XXXXXXXX")},
        {"sliver between two rows of centres",
         {0, 0.6f, 0, 0, 1},
         {8, 0.6f, 0, 0, 1},
         {8, 1.4f, 0, 0, 1},
         empty},
        {"collinear vertices", {1, 1, 0, 0, 1}, {3, 3, 0, 0, 1}, {6, 6, 0, 0, 1}, empty},
        {"all three vertices at one point",
         {2.5f, 2.5f, 0, 0, 1},
         {2.5f, 2.5f, 0, 0, 1},
         {2.5f, 2.5f, 0, 0, 1},
         empty},
        {"collinear after snapping to 1/256",
         {1, 1, 0, 0, 1},
         {7, 1.001f, 0, 0, 1},
         {4, 1.0004f, 0, 0, 1},
         empty},
    };
    auto texture = filledBitmap(1, 1, kIncrement);
    for (const CoverageCase& test : cases) {
        // Reversing the vertex order must not change the picture: neither winding is culled, and
        // the edge rule has to follow the geometry rather than the order in which the corners
        // arrive.
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(test.name) + (reversed ? ", reversed winding" : ""));
            // A new black target for each draw, since plus accumulates and leftovers from the
            // previous winding would show up as '?'.
            auto target = filledBitmap(8, 8, kBlack);
            const std::vector<CompositeVertex> vertices =
                reversed ? std::vector<CompositeVertex>{test.c, test.b, test.a}
                         : std::vector<CompositeVertex>{test.a, test.b, test.c};
            // Stops the test on failure, because comparing the coverage of a draw that was refused
            // would only add noise.
            ASSERT_EQ(compositor->drawTriangles(
                          batchOf(composite::Operator::kPlus, *texture, *target, vertices)),
                      composite::Result::kSuccess);
            EXPECT_EQ(coverageMap(*target, kIncrement, kBlack), test.expected);
        }
    }
}

// ---- Watertightness -----------------------------------------------------------

// A deterministic sequence in [−1, 1].
class Jitter {
public:
    float next() {
        // Unsigned arithmetic wraps modulo 2^32, which is well defined, so the sequence is the
        // same on every platform.
        state_ = state_ * 1664525u + 1013904223u;
        // The shift keeps the top 24 bits, which a float holds exactly. Dividing by 2^23 gives a
        // value from 0 up to just under 2, and subtracting 1 centres it, so 1 itself is not
        // reached.
        return float(state_ >> 8) / float(1u << 23) - 1.0f;
    }

private:
    // The fixed seed makes every new Jitter repeat the same values. The grid test relies on this
    // for repeatable failures and drawBusyScene for drawing the same scene twice.
    std::uint32_t state_ = 12345;
};

// Neighbouring triangles share edges, so each centre inside the rectangle must belong to exactly
// one of them. A gap stays black and shows as '.', while an overlap adds the colour twice and
// shows as '?'.
TEST_F(CompositorTest, JitteredGridCoversItsRectangleExactlyOnce) {
    // Outer edges: the left one through pixel centres (in), the right one
    // through centres (out), top and bottom between rows. Interior vertices
    // move by up to a fifth of a cell, which keeps every quad convex.
    constexpr int kCells = 12;
    // The width of 57 and height of 59.5 give cells of 4.75 by about 4.96 pixels, so the jitter
    // moves an interior vertex by less than one pixel along each axis.
    constexpr float kLeft = 3.5f, kRight = 60.5f, kTop = 2.25f, kBottom = 61.75f;
    const float cellWidth = (kRight - kLeft) / kCells, cellHeight = (kBottom - kTop) / kCells;
    Jitter jitter;
    std::vector<CompositeVertex> vertices;
    for (int row = 0; row <= kCells; ++row) {
        for (int column = 0; column <= kCells; ++column) {
            // The last column and row take the border value directly. Adding up cell sizes could
            // round to something slightly off the border, and the right edge has to pass exactly
            // through the centres at 60.5.
            float x = column == kCells ? kRight : kLeft + cellWidth * float(column);
            float y = row == kCells ? kBottom : kTop + cellHeight * float(row);
            // Border columns keep their x and border rows keep their y, so a border vertex may
            // slide along its edge but not off it. The outline stays a true rectangle and the
            // corners do not move.
            if (column > 0 && column < kCells) x += 0.2f * cellWidth * jitter.next();
            if (row > 0 && row < kCells) y += 0.2f * cellHeight * jitter.next();
            vertices.push_back({x, y, 0, 0, 1});
        }
    }
    std::vector<std::uint16_t> indices;
    // Vertices are stored row by row with 13 in each, so (1, 0) is index 13 and the last one, (12,
    // 12), is 168, well within 16 bits.
    auto vertexAt = [](int row, int column) { return std::uint16_t(row * (kCells + 1) + column); };
    int triangle = 0;
    auto addTriangle = [&](std::uint16_t a, std::uint16_t b, std::uint16_t c) {
        // Swapping two corners of every third triangle puts opposite windings side by side, so
        // shared edges are met in both the same and opposite directions.
        if (triangle++ % 3 == 0)
            indices.insert(indices.end(), {a, c, b});  // mixed windings
        else
            indices.insert(indices.end(), {a, b, c});
    };
    for (int row = 0; row < kCells; ++row) {
        for (int column = 0; column < kCells; ++column) {
            const auto topLeft = vertexAt(row, column), topRight = vertexAt(row, column + 1);
            const auto bottomLeft = vertexAt(row + 1, column);
            const auto bottomRight = vertexAt(row + 1, column + 1);
            // The diagonal alternates like a chessboard, so the number of triangles meeting at a
            // vertex varies and both diagonal slopes are exercised.
            if ((row + column) % 2 == 0) {
                addTriangle(topLeft, topRight, bottomRight);
                addTriangle(topLeft, bottomRight, bottomLeft);
            } else {
                addTriangle(topLeft, topRight, bottomLeft);
                addTriangle(topRight, bottomRight, bottomLeft);
            }
        }
    }

    auto texture = filledBitmap(1, 1, kIncrement);
    auto target = filledBitmap(64, 64, kBlack);
    TriangleBatch batch = batchOf(composite::Operator::kPlus, *texture, *target, vertices);
    // The vertices are the 169 grid points, not triples, so the index list and its triangle count
    // must be set after batchOf, which was given no indices. The count is 12 · 12 · 2 = 288.
    batch.indices = indices.data();
    batch.triangleCount = std::uint32_t(indices.size() / 3);
    ASSERT_EQ(compositor->drawTriangles(batch), composite::Result::kSuccess);

    // Columns 3 … 59 (centres 3.5 … 59.5) and rows 2 … 61 (centres 2.5 … 61.5).
    std::vector<std::string> expected;
    for (int y = 0; y < 64; ++y) {
        std::string row;
        for (int x = 0; x < 64; ++x) row += (x >= 3 && x <= 59 && y >= 2 && y <= 61) ? 'X' : '.';
        expected.push_back(row);
    }
    EXPECT_EQ(coverageMap(*target, kIncrement, kBlack), expected);
}

// Complements the grid with many narrow triangles meeting at one point, where edges converge at
// steep and shallow angles and a mistake in the edge rule would open holes or hit pixels near the
// centre twice.
TEST_F(CompositorTest, IrregularFanCoversItsPolygonExactlyOnce) {
    // 41 thin and wide slices around an off-grid centre, every other one wound
    // the other way, closing on the very same rim vertex it started from.
    constexpr int kSlices = 41;
    // The circle spans about 5.3 to 59.3 across and 4.7 to 58.7 down, so it stays inside the 64 ×
    // 64 target and clipping plays no part.
    constexpr float kCentreX = 32.3f, kCentreY = 31.7f, kRadius = 27.0f;
    std::vector<CompositeVertex> rim;
    for (int k = 0; k < kSlices; ++k) {
        // The sine shifts each angle by at most 0.45 of a slice, so neighbours stay at least 0.1
        // of a slice apart and keep their order. Points in order on a circle form a convex
        // polygon, which the distance test below depends on.
        const double angle =
            2.0 * std::numbers::pi * (k + 0.45 * std::sin(1.7 * k)) / kSlices;  // increasing
        rim.push_back({kCentreX + kRadius * float(std::cos(angle)),
                       kCentreY + kRadius * float(std::sin(angle)), 0, 0, 1});
    }
    const CompositeVertex centre{kCentreX, kCentreY, 0, 0, 1};
    std::vector<CompositeVertex> vertices;
    for (int k = 0; k < kSlices; ++k) {
        const CompositeVertex& from = rim[std::size_t(k)];
        // The modulo makes slice 40 end on rim[0] itself. Recomputing the point at a full turn
        // could round differently and leave a crack between the last slice and the first.
        const CompositeVertex& to = rim[std::size_t((k + 1) % kSlices)];
        if (k % 2 == 0)
            vertices.insert(vertices.end(), {centre, from, to});
        else
            vertices.insert(vertices.end(), {to, from, centre});
    }

    auto texture = filledBitmap(1, 1, kIncrement);
    auto target = filledBitmap(64, 64, kBlack);
    ASSERT_EQ(
        compositor->drawTriangles(batchOf(composite::Operator::kPlus, *texture, *target, vertices)),
        composite::Result::kSuccess);

    // Centres farther than kMargin inside every rim edge must be covered, those
    // farther than kMargin outside one must not; snapping moves vertices by at
    // most 1/512 pixel.
    constexpr double kMargin = 0.01;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const std::uint32_t pixel = target->pixel(x, y);
            // This holds even for pixels within the margin of the outline, where either colour is
            // accepted: a double hit, for instance, gives a third value and fails here.
            ASSERT_TRUE(pixel == kBlack || pixel == kIncrement)
                << "pixel (" << x << ", " << y << ") = " << std::hex << pixel;
            // Holds the smallest signed distance to any rim edge. As the polygon is convex, a
            // centre is inside when that minimum is positive, and a negative value means it lies
            // beyond at least one edge line.
            double nearest = std::numeric_limits<double>::infinity();
            for (int k = 0; k < kSlices; ++k) {
                const CompositeVertex& a = rim[std::size_t(k)];
                const CompositeVertex& b = rim[std::size_t((k + 1) % kSlices)];
                // Widened to double before subtracting, so that rounding in the check stays far
                // below kMargin.
                const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
                // Positive inside (the rim runs clockwise on a y-down screen).
                const double inside =
                    (dx * (y + 0.5 - a.y) - dy * (x + 0.5 - a.x)) / std::hypot(dx, dy);
                nearest = std::min(nearest, inside);
            }
            // Centres between the two margins are left undecided, because snapping may move an
            // edge slightly and legitimately flip them.
            if (nearest > kMargin) {
                EXPECT_EQ(pixel, kIncrement) << "hole at " << x << ", " << y;
            } else if (nearest < -kMargin) {
                EXPECT_EQ(pixel, kBlack) << "spill at " << x << ", " << y;
            }
        }
    }
}

// ---- Operators ----------------------------------------------------------------

struct OperatorCase {
    const char* name;
    Operator op;
    std::uint32_t texel;        // straight alpha
    std::uint32_t destination;  // premultiplied
    // Fixed point with 65536 as opaque; left empty, the texel's own alpha applies. For instance
    // 16384 on an opaque texel gives 255 · 16384 / 65536 = 63.75, so αs is 64. Values outside 0 to
    // 65536 behave like the nearer end.
    std::optional<std::int32_t> opacity;
    // Premultiplied, like the destination. Translucent source over has αs = 192 and Fb = 63/255,
    // so alpha is 192 + 64 · 63/255 = 207.8, or 0xD0, and green is 128 · 192/255 + 32 · 63/255 =
    // 104.3, or 0x68. Rounding happens once, on the final sum.
    std::uint32_t expected;
};

// Expected values are round(Fa · S + Fb · D) computed in exact rational
// arithmetic from S = (Cs · αs / 255, αs), αs = round(a · opacity / 65536).
const OperatorCase kOperatorCases[] = {
    // Half-transparent red onto opaque blue.
    {"clear", composite::Operator::kClear, 0x80FF0000, 0xFF0000FF, {}, 0x00000000},
    {"source", composite::Operator::kSource, 0x80FF0000, 0xFF0000FF, {}, 0x80800000},
    {"destination", composite::Operator::kDestination, 0x80FF0000, 0xFF0000FF, {}, 0xFF0000FF},
    {"source over", composite::Operator::kSourceOver, 0x80FF0000, 0xFF0000FF, {}, 0xFF80007F},
    {"destination over",
     composite::Operator::kDestinationOver,
     0x80FF0000,
     0xFF0000FF,
     {},
     0xFF0000FF},
    {"source in", composite::Operator::kSourceIn, 0x80FF0000, 0xFF0000FF, {}, 0x80800000},
    {"destination in", composite::Operator::kDestinationIn, 0x80FF0000, 0xFF0000FF, {}, 0x80000080},
    {"source out", composite::Operator::kSourceOut, 0x80FF0000, 0xFF0000FF, {}, 0x00000000},
    {"destination out",
     composite::Operator::kDestinationOut,
     0x80FF0000,
     0xFF0000FF,
     {},
     0x7F00007F},
    {"source atop", composite::Operator::kSourceAtop, 0x80FF0000, 0xFF0000FF, {}, 0xFF80007F},
    {"destination atop",
     composite::Operator::kDestinationAtop,
     0x80FF0000,
     0xFF0000FF,
     {},
     0x80000080},
    {"xor", composite::Operator::kXor, 0x80FF0000, 0xFF0000FF, {}, 0x7F00007F},
    {"plus", composite::Operator::kPlus, 0x80FF0000, 0xFF0000FF, {}, 0xFF8000FF},
    // Mostly opaque orange onto a quarter-transparent premultiplied teal: every
    // factor of the table matters.
    {"clear, translucent", composite::Operator::kClear, 0xC0FF8000, 0x40002040, {}, 0x00000000},
    {"source, translucent", composite::Operator::kSource, 0xC0FF8000, 0x40002040, {}, 0xC0C06000},
    {"destination, translucent",
     composite::Operator::kDestination,
     0xC0FF8000,
     0x40002040,
     {},
     0x40002040},
    {"source over, translucent",
     composite::Operator::kSourceOver,
     0xC0FF8000,
     0x40002040,
     {},
     0xD0C06810},
    {"destination over, translucent",
     composite::Operator::kDestinationOver,
     0xC0FF8000,
     0x40002040,
     {},
     0xD0906840},
    {"source in, translucent",
     composite::Operator::kSourceIn,
     0xC0FF8000,
     0x40002040,
     {},
     0x30301800},
    {"destination in, translucent",
     composite::Operator::kDestinationIn,
     0xC0FF8000,
     0x40002040,
     {},
     0x30001830},
    {"source out, translucent",
     composite::Operator::kSourceOut,
     0xC0FF8000,
     0x40002040,
     {},
     0x90904800},
    {"destination out, translucent",
     composite::Operator::kDestinationOut,
     0xC0FF8000,
     0x40002040,
     {},
     0x10000810},
    {"source atop, translucent",
     composite::Operator::kSourceAtop,
     0xC0FF8000,
     0x40002040,
     {},
     0x40302010},
    {"destination atop, translucent",
     composite::Operator::kDestinationAtop,
     0xC0FF8000,
     0x40002040,
     {},
     0xC0906030},
    {"xor, translucent", composite::Operator::kXor, 0xC0FF8000, 0x40002040, {}, 0xA0905010},
    {"plus, translucent", composite::Operator::kPlus, 0xC0FF8000, 0x40002040, {}, 0xFFC08040},
    // Opacity: quarter (αs = 64), above opaque, negative, and with the texel's
    // own alpha.
    {"source over at quarter opacity", composite::Operator::kSourceOver, 0xFF00FF00, 0xFF0000FF,
     16384, 0xFF0040BF},
    {"plus white at quarter opacity", composite::Operator::kPlus, 0xFFFFFFFF, 0xFF101010, 16384,
     0xFF505050},
    {"opacity above opaque clamps", composite::Operator::kSourceOver, 0xFF00FF00, 0xFF0000FF,
     100000, 0xFF00FF00},
    {"negative opacity clamps to none", composite::Operator::kSourceOver, 0xFF00FF00, 0xFF0000FF,
     -5, 0xFF0000FF},
    {"plus at negative opacity adds nothing", composite::Operator::kPlus, 0xFFFFFFFF, 0xFF101010,
     -5, 0xFF101010},
    {"destination in with alpha 200 at opacity 40000", composite::Operator::kDestinationIn,
     0xC8FFFFFF, 0xFFC86432, 40000, 0x7A603018},
    // Saturation, transparent source, transparent destination.
    {"plus saturates", composite::Operator::kPlus, 0xFFC0C0C0, 0xFF808080, {}, 0xFFFFFFFF},
    {"transparent texel over leaves the destination",
     composite::Operator::kSourceOver,
     0x00FFFFFF,
     0xFF336699,
     {},
     0xFF336699},
    {"source in a transparent destination",
     composite::Operator::kSourceIn,
     0x80FF0000,
     0x00000000,
     {},
     0x00000000},
};

// Runs each row of the table through both entry points, so triangles and picture rectangles are
// held to the same blending arithmetic to the last bit.
TEST_F(CompositorTest, OperatorsFollowThePorterDuffTable) {
    for (const OperatorCase& test : kOperatorCases) {
        SCOPED_TRACE(test.name);
        auto texture = filledBitmap(1, 1, test.texel);

        auto triangleTarget = filledBitmap(1, 1, test.destination);
        // The long edge is x + y = 2 and the only centre is (0.5, 0.5), so the single pixel is
        // well inside and no edge rule can affect the result.
        std::vector<CompositeVertex> vertices{
            {-1, -1, 0, 0, 1}, {3, -1, 0, 0, 1}, {-1, 3, 0, 0, 1}};
        TriangleBatch batch = batchOf(test.op, *texture, *triangleTarget, vertices);
        batch.sourceOpacity = test.opacity;
        ASSERT_EQ(compositor->drawTriangles(batch), composite::Result::kSuccess);
        EXPECT_EQ(triangleTarget->pixel(0, 0), test.expected)
            << std::hex << "triangle gave " << triangleTarget->pixel(0, 0) << ", expected "
            << test.expected;

        // A second target is needed because the triangle has already replaced the destination
        // colour that the operator reads.
        auto pictureTarget = filledBitmap(1, 1, test.destination);
        PictureRectangle rectangle = wholePicture(test.op, *texture, *pictureTarget, 0, 0);
        rectangle.sourceOpacity = test.opacity;
        ASSERT_EQ(compositor->drawRectangle(rectangle), composite::Result::kSuccess);
        EXPECT_EQ(pictureTarget->pixel(0, 0), test.expected)
            << std::hex << "picture gave " << pictureTarget->pixel(0, 0) << ", expected "
            << test.expected;
    }
}

// The lighting pass draws through a 256 × 1 ramp of white with alpha i: with
// destination in every channel must become round(D · i / 255), and the
// specular pass (plus) must add exactly round(i · opacity / 65536).
TEST_F(CompositorTest, LightingRampMultipliesAndAddsExactly) {
    // White in straight alpha: only the alpha varies from texel to texel, so texel i must be
    // multiplied by its alpha before blending and contributes i in every channel.
    auto ramp = bitmapFrom(256, 1, [](int x, int) { return (std::uint32_t(x) << 24) | 0xFFFFFF; });
    const std::uint32_t colours[] = {0xFFFFFFFF, 0xFF010203, 0xFF7F8081, 0xFFC86432, 0xFF000000};
    // One row per colour; s runs with x so that pixel i samples texel i at its
    // centre, drawn as the engine does, with bilinear filtering.
    std::vector<CompositeVertex> vertices;
    // Pixel i has its centre at s = i + 0.5, the centre of texel i, and t stays at 0.5, the middle
    // of the one-row ramp. Bilinear filtering then has nothing to mix and each column tests one
    // exact alpha.
    for (int row = 0; row < 5; ++row)
        appendRectangle(vertices, 0, float(row), 256, float(row + 1), 0, 0.5f, 256, 0.5f);

    auto multiplied = Bitmap::allocate(256, 5);
    for (int row = 0; row < 5; ++row)
        std::fill(multiplied->row(row), multiplied->row(row) + 256, colours[row]);
    ASSERT_EQ(compositor->drawTriangles(
                  batchOf(composite::Operator::kDestinationIn, *ramp, *multiplied, vertices)),
              composite::Result::kSuccess);

    constexpr std::int32_t kOpacity = 45000;
    auto added = filledBitmap(256, 5, 0xFF000000);
    // The mask limits the colour channels to 63. The largest addition is round(255 · 45000 /
    // 65536) = 175 and 63 + 175 = 238, so colours cannot saturate and hide an error, while the
    // alpha at 255 does saturate.
    for (int row = 0; row < 5; ++row)
        std::fill(added->row(row), added->row(row) + 256, colours[row] & 0xFF3F3F3F);
    TriangleBatch specular = batchOf(composite::Operator::kPlus, *ramp, *added, vertices);
    specular.sourceOpacity = kOpacity;
    ASSERT_EQ(compositor->drawTriangles(specular), composite::Result::kSuccess);

    for (int row = 0; row < 5; ++row) {
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t dimmed = multiplied->pixel(i, row);
            const std::uint32_t brightened = added->pixel(i, row);
            // Adding half of 65536 before the shift rounds to nearest. For i = 100 this is
            // (4500000 + 32768) >> 16 = 69, where the exact value is 68.66. The largest product,
            // about 11.5 million, fits easily in an int.
            const int alphaAdded = (i * kOpacity + 32768) >> 16;
            // Covers blue, green, red and then alpha, so the alpha channel has to follow the same
            // arithmetic as the colours.
            for (int shift = 0; shift < 32; shift += 8) {
                const int d = channel(colours[row], shift);
                // An integer form of rounding d · i / 255 to nearest, with both sides doubled to
                // avoid a fraction. For d = 200 and i = 100 it is 40255 / 510 = 78, and the exact
                // value is 78.43.
                ASSERT_EQ(channel(dimmed, shift), (2 * d * i + 255) / 510)
                    << "destination in: row " << row << ", alpha " << i << ", shift " << shift;
                const int base = channel(colours[row] & 0xFF3F3F3F, shift);
                ASSERT_EQ(channel(brightened, shift), std::min(255, base + alphaAdded))
                    << "plus: row " << row << ", alpha " << i << ", shift " << shift;
            }
        }
    }
}

TEST_F(CompositorTest, OperatorOutsideTheTableIsUnsupportedAndDrawsNothing) {
    auto texture = filledBitmap(1, 1, 0xFFFFFFFF);
    std::vector<CompositeVertex> vertices{{0, 0, 0, 0, 1}, {8, 0, 0, 0, 1}, {0, 8, 0, 0, 1}};
    // The table above has 13 operators, so -1 and 13 probe just outside a zero-based range. The
    // negative values also catch a check that looks at the upper bound alone.
    for (int number : {-1, 13, 14, 1000, INT_MIN}) {
        SCOPED_TRACE(number);
        const Operator op = Operator(number);
        auto target = filledBitmap(4, 4, kBlack);
        EXPECT_EQ(compositor->drawTriangles(batchOf(op, *texture, *target, vertices)),
                  composite::Result::kUnsupported);
        EXPECT_EQ(compositor->drawRectangle(wholePicture(op, *texture, *target, 0, 0)),
                  composite::Result::kUnsupported);
        // The target was filled with black, so a full map of '.' proves that neither refused call
        // wrote a pixel.
        EXPECT_EQ(coverageMap(*target, 0, kBlack), std::vector<std::string>(4, "...."));
    }
}

// ---- Texture sampling -----------------------------------------------------------

std::uint32_t distinctTexel(int x, int y) {
    // Red encodes x and green encodes y, so a wrong sample shows where it came from. Both
    // coordinates must stay within 0 to 15: at 16 the product overflows its byte, red would wrap
    // and green would spill into red.
    return 0xFF000000u | std::uint32_t(x * 16 + 3) << 16 | std::uint32_t(y * 16 + 5) << 8 |
           std::uint32_t((x * 7 + y * 3) & 0xFF);
}

struct LookupCase {
    const char* name;
    // With an offset of -8, pixels 0 to 8 all expect texel column 0 and pixel 10 expects column 2.
    // Offsets of -1000 and 1000 reduce the whole target to the single corner texel (0, 15).
    int offsetS, offsetT;  // texel = pixel + offset, clamped to the texture
    // Constant over the rectangle, so it must cancel when s and t are divided by it. A value such
    // as 0.3 shows whether rounding in that division pushes the sample off the texel centre.
    float w;
    Flags flags;
};

// With s = (x + offset) · w, t likewise, each pixel centre samples a texel
// centre: bilinear and nearest both give the texel itself, whatever the
// constant w, and positions beyond the texture give the edge texel.
TEST_F(CompositorTest, PixelCentresSampleTexelCentres) {
    const LookupCase cases[] = {
        {"bilinear", 0, 0, 1.0f, composite::kEngineFlags},
        {"nearest", 0, 0, 1.0f, Flags::kNone},
        {"bilinear, small w", 0, 0, 0.125f, composite::kEngineFlags},
        {"nearest, large w", 0, 0, 3.0f, Flags::kNone},
        {"bilinear, w of no exact binary value", 3, 2, 0.3f, composite::kEngineFlags},
        {"bilinear, clamped left and bottom", -8, 5, 1.0f, composite::kEngineFlags},
        {"nearest, clamped right and top", 8, -5, 1.0f, Flags::kNone},
        {"bilinear, far beyond every edge", -1000, 1000, 0.5f, composite::kEngineFlags},
    };
    auto texture = bitmapFrom(16, 16, distinctTexel);
    for (const LookupCase& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<CompositeVertex> vertices;
        // Source and target rectangles have the same size, so one pixel step is one texel step and
        // the offset alone decides which texel each centre meets.
        appendRectangle(vertices, 0, 0, 16, 16, float(test.offsetS), float(test.offsetT),
                        float(16 + test.offsetS), float(16 + test.offsetT), test.w);
        auto target = filledBitmap(16, 16, kBlack);
        TriangleBatch batch = batchOf(composite::Operator::kSource, *texture, *target, vertices);
        batch.flags = test.flags;
        ASSERT_EQ(compositor->drawTriangles(batch), composite::Result::kSuccess);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(target->pixel(x, y), distinctTexel(std::clamp(x + test.offsetS, 0, 15),
                                                             std::clamp(y + test.offsetT, 0, 15)))
                    << "at " << x << ", " << y;
    }
}

TEST_F(CompositorTest, FiltersBetweenTexelsOnlyWhenBilinear) {
    // A quarter texel to the right of every centre: nearest still finds texel
    // x, bilinear mixes 3/4 of texel x with 1/4 of texel x + 1 (halves round up),
    // and the last pixel mixes the edge texel with itself.
    auto texture = bitmapOf(4, 1, {0xFF000000, 0xFF0A1420, 0xFFFFFFFF, 0xFF808080});
    for (Flags flags : {Flags::kNone, composite::kEngineFlags}) {
        SCOPED_TRACE(flags);
        std::vector<CompositeVertex> vertices;
        appendRectangle(vertices, 0, 0, 4, 1, 0.25f, 0, 4.25f, 1);
        auto target = filledBitmap(4, 1, 0);
        TriangleBatch batch = batchOf(composite::Operator::kSource, *texture, *target, vertices);
        batch.flags = flags;
        ASSERT_EQ(compositor->drawTriangles(batch), composite::Result::kSuccess);
        // Pixel 0 mixes black with 0x0A1420 at one quarter: 10/4 = 2.5 rounds up to 3, 20/4 = 5
        // and 32/4 = 8, giving 0x030508. Pixel 2 gives 0.75 · 255 + 0.25 · 128 = 223.25, which is
        // 0xDF.
        const std::vector<std::uint32_t> expected =
            hasFlag(flags, Flags::kBilinear)
                ? std::vector<std::uint32_t>{0xFF030508, 0xFF474F58, 0xFFDFDFDF, 0xFF808080}
                : std::vector<std::uint32_t>{0xFF000000, 0xFF0A1420, 0xFFFFFFFF, 0xFF808080};
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(target->pixel(x, 0), expected[std::size_t(x)]) << std::hex << "at " << x;
    }
}

TEST_F(CompositorTest, DividesInterpolatedCoordinatesByW) {
    // A ramp texture (red = u) under a quad whose right side is four times as
    // far away: s and w are linear on screen, u = s / w is not.
    auto ramp = bitmapFrom(256, 1, [](int x, int) { return 0xFF000000u | std::uint32_t(x) << 16; });
    // Also the factor on s and t at the far corners, because vertices carry coordinates already
    // multiplied by w. Dividing there gives back u = 256 and t = 0.5.
    constexpr float kFarW = 0.25f;
    std::vector<CompositeVertex> vertices;
    appendQuad(vertices, {0, 0, 0, 0.5f, 1}, {64, 0, 256 * kFarW, 0.5f * kFarW, kFarW},
               {64, 4, 256 * kFarW, 0.5f * kFarW, kFarW}, {0, 4, 0, 0.5f, 1});
    auto target = filledBitmap(64, 4, 0);
    ASSERT_EQ(
        compositor->drawTriangles(batchOf(composite::Operator::kSource, *ramp, *target, vertices)),
        composite::Result::kSuccess);
    for (int x = 0; x < 64; ++x) {
        const double f = (x + 0.5) / 64.0;
        // Halfway across, f = 0.5 and u = 64 · 0.5 / 0.625 = 51.2. Interpolating u itself along
        // the screen would give 128, so leaving out the division by w cannot pass.
        const double u = (256.0 * kFarW * f) / ((1 - f) + kFarW * f);
        // Bilinear over a ramp of step 1 gives u − 0.5 between the end centres.
        const double expected = std::clamp(u - 0.5, 0.0, 255.0);
        // One level of tolerance allows for rounding in interpolation and filtering. A row in the
        // middle is read because it crosses the quad's diagonal, so both of its triangles are
        // checked.
        EXPECT_NEAR(channel(target->pixel(x, 2), 16), expected, 1.0) << "at x = " << x;
    }
}

// ---- Picture rectangles -------------------------------------------------------

TEST_F(CompositorTest, PictureAtScaleOneCopiesItsClippedRectangle) {
    auto picture = bitmapFrom(8, 8, distinctTexel);
    struct Case {
        const char* name;
        // The requested source rectangle, followed by the position on the target where its corner
        // should land.
        int left, top, width, height, x, y;
        // What should remain after clipping to both bitmaps. A 5 × 6 rectangle from (-2, -3) keeps
        // texels 0 to 2 in each direction, so 3 × 3 texels are copied, and they land at (4, 4)
        // itself rather than being moved by the part cut off.
        int firstTexelX, firstTexelY, copiedWidth, copiedHeight;
    };
    const Case cases[] = {
        {"inner rectangle", 2, 1, 4, 5, 3, 2, 2, 1, 4, 5},
        {"rectangle over the picture's top-left is clipped; its corner stays put", -2, -3, 5, 6, 4,
         4, 0, 0, 3, 3},
        {"rectangle past the picture's bottom-right is clipped", 6, 5, 10, 10, 1, 1, 6, 5, 2, 3},
        {"destination over the target's top-left clips the copy", 0, 0, 8, 8, -3, -2, 3, 2, 5, 6},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto target = filledBitmap(12, 12, kBlack);
        // The texels are opaque, so source over amounts to a plain copy. wholePicture selects the
        // entire picture first and the fields below narrow it to the case's rectangle.
        PictureRectangle rectangle =
            wholePicture(composite::Operator::kSourceOver, *picture, *target, test.x, test.y);
        rectangle.sourceLeft = test.left;
        rectangle.sourceTop = test.top;
        rectangle.sourceWidth = test.width;
        rectangle.sourceHeight = test.height;
        ASSERT_EQ(compositor->drawRectangle(rectangle), composite::Result::kSuccess);
        // A negative destination loses its leading columns and rows, so the visible copy starts at
        // 0 and firstTexelX and firstTexelY already account for the skipped texels.
        const int x0 = std::max(test.x, 0), y0 = std::max(test.y, 0);
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 12; ++x) {
                const bool inside =
                    x >= x0 && x < x0 + test.copiedWidth && y >= y0 && y < y0 + test.copiedHeight;
                const std::uint32_t expected =
                    inside ? distinctTexel(test.firstTexelX + x - x0, test.firstTexelY + y - y0)
                           : kBlack;
                ASSERT_EQ(target->pixel(x, y), expected) << "at " << x << ", " << y;
            }
        }
    }
}

// A target pixel is filled when its centre lies within the scaled size, and its colour comes from
// that centre divided by the scale. At half size pixel 0 looks at 0.5 / 0.5 = 1.0, the border
// between texels 0 and 1, so bilinear gives the average 50 and nearest takes texel 1.
TEST_F(CompositorTest, ScaledPictureMapsPixelCentresBackIntoTheRectangle) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> texels;  // one row
        // Fixed point with 65536 as one, so 3 << 15 is 1.5. Three texels then span 4.5 pixels, and
        // the centre at 4.5 lies on the right edge and is left out.
        std::int32_t scale;
        Flags flags;
        std::vector<std::uint32_t> expected;  // the first row of the target, 8 wide
    };
    // Its alpha is 0xFE while the texels are opaque, so no pixel drawn with kSource can be
    // mistaken for an untouched one.
    constexpr std::uint32_t k0 = 0xFF000000, kF = 0xFFFFFFFF, kB = kBlack - 1;  // kB: untouched
    auto grey = [](std::uint32_t level) { return 0xFF000000u | level * 0x010101u; };
    const Case cases[] = {
        {"twice, bilinear: centres at 1/4 and 3/4 of the texels",
         {k0, kF},
         2 << 16,
         composite::kEngineFlags,
         {k0, grey(64), grey(191), kF, kB, kB, kB, kB}},
        {"twice, nearest", {k0, kF}, 2 << 16, Flags::kNone, {k0, k0, kF, kF, kB, kB, kB, kB}},
        {"half, bilinear: centres between texel pairs",
         {grey(0), grey(100), grey(200), grey(250)},
         1 << 15,
         composite::kEngineFlags,
         {grey(50), grey(225), kB, kB, kB, kB, kB, kB}},
        {"half, nearest",
         {grey(0), grey(100), grey(200), grey(250)},
         1 << 15,
         Flags::kNone,
         {grey(100), grey(250), kB, kB, kB, kB, kB, kB}},
        {"one and a half: 4.5 pixels wide keeps 4 centres",
         {k0, kF, k0},
         3 << 15,
         Flags::kNone,
         {k0, kF, kF, k0, kB, kB, kB, kB}},
        {"a hair over one and a half takes a second centre",
         {kF},
         (3 << 15) + 1,
         Flags::kNone,
         {kF, kF, kB, kB, kB, kB, kB, kB}},
        {"a quarter of one texel reaches no centre",
         {kF},
         1 << 14,
         Flags::kNone,
         {kB, kB, kB, kB, kB, kB, kB, kB}},
        {"huge scale fills to the target's edge",
         {kF},
         INT32_MAX,
         Flags::kNone,
         {kF, kF, kF, kF, kF, kF, kF, kF}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto picture = bitmapOf(int(test.texels.size()), 1, test.texels);
        auto target = filledBitmap(8, 1, kB);
        PictureRectangle rectangle =
            wholePicture(composite::Operator::kSource, *picture, *target, 0, 0);
        rectangle.scaleX = test.scale;
        // Keeps the height at one row, so that only the horizontal scale is under test.
        rectangle.scaleY = 65536;
        rectangle.flags = test.flags;
        ASSERT_EQ(compositor->drawRectangle(rectangle), composite::Result::kSuccess);
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(target->pixel(x, 0), test.expected[std::size_t(x)])
                << std::hex << "at " << std::dec << x;
    }
}

// ---- Bad requests ---------------------------------------------------------------

// Half-open pixel rectangle.
struct Region {
    // The defaults describe an empty region: with right equal to left, contains() is false
    // everywhere, and the tests use this for "nothing may change".
    int left = 0, top = 0, right = 0, bottom = 0;
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

constexpr std::uint32_t kGuard = 0xFF123456;
constexpr std::uint32_t kPaddingGuard = 0xDEADBEEF;
constexpr std::uint32_t kSourcePadding = 0xFFFF00FF;  // must never be sampled

// A 30 × 20 target (rows padded to 32 words) filled with a guard colour, its
// padding marked, and a 4 × 4 opaque source whose row padding holds a colour
// no in-bounds read can produce.
class GuardedTargets {
public:
    GuardedTargets()
        : target(Bitmap::allocate(30, 20)), source(bitmapFrom(4, 4, [](int x, int y) {
              // Opaque, with green 0xA0, no red and blue from 0 to 15, so no texel equals the
              // guard or the source padding colour. A drawn pixel therefore cannot pass for an
              // untouched one.
              return 0xFF00A000u + std::uint32_t(x * 4 + y);
          })) {
        // Marks the words between width() and stride() in each row, the memory a read slightly
        // past the right edge would reach.
        for (int y = 0; y < source->height(); ++y)
            std::fill(source->row(y) + source->width(), source->row(y) + source->stride(),
                      kSourcePadding);
        reset();
    }

    void reset() {
        // Must run before each case. Otherwise pixels painted by one case would count as changes
        // made by the next.
        for (int y = 0; y < target->height(); ++y) {
            std::fill(target->row(y), target->row(y) + target->width(), kGuard);
            std::fill(target->row(y) + target->width(), target->row(y) + target->stride(),
                      kPaddingGuard);
        }
    }

    // Only pixels in mayChange differ from the guard, every pixel in mustChange
    // does, the padding is intact and nothing came from the source's padding.
    ::testing::AssertionResult changedOnly(Region mayChange, Region mustChange) const {
        for (int y = 0; y < target->height(); ++y) {
            for (int x = 0; x < target->stride(); ++x) {
                // Reads through the raw row pointer because x runs up to the stride, beyond the
                // visible width that pixel positions cover.
                const std::uint32_t pixel = target->row(y)[x];
                if (x >= target->width()) {
                    if (pixel != kPaddingGuard)
                        return ::testing::AssertionFailure()
                               << "row padding written at " << x << ", " << y;
                    continue;
                }
                if (pixel == kSourcePadding)
                    return ::testing::AssertionFailure()
                           << "sampled outside the source at " << x << ", " << y;
                // The two regions are checked separately, so a caller can set a loose outer limit
                // and a small area that must be drawn. Passing the same region twice demands an
                // exact match.
                if (pixel != kGuard && !mayChange.contains(x, y))
                    return ::testing::AssertionFailure() << "changed at " << x << ", " << y;
                if (pixel == kGuard && mustChange.contains(x, y))
                    return ::testing::AssertionFailure() << "not drawn at " << x << ", " << y;
            }
        }
        // A bracket left open would make this wait for ever.
        target->lock();
        target->unlock();
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<Bitmap> target;
    std::unique_ptr<Bitmap> source;
};

// The default s and t of 1.5 hit the centre of texel (1, 1), so a case that is only about
// positions or counts still samples a well-defined opaque colour.
CompositeVertex at(float x, float y, float s = 1.5f, float t = 1.5f, float w = 1.0f) {
    return {x, y, s, t, w};
}

struct BadTriangleCase {
    const char* name;
    std::vector<CompositeVertex> vertices;
    std::vector<std::uint16_t> indices;  // empty: not indexed
    // When set, these replace the counts that belong to the vertex and index lists, so a case can
    // claim fewer vertices or more triangles than it supplies.
    std::optional<std::uint32_t> vertexCount;
    std::optional<std::uint32_t> triangleCount;
    Region mayChange;
    Region mustChange;
};

// Bad geometry is not an error here: the call must succeed, skip the triangles it cannot draw and
// keep its reads and writes inside the bitmaps. Strange s, t or w values do not cancel a triangle;
// its pixels must still be drawn, with whatever colour comes from inside the source.
TEST_F(CompositorTest, BadTriangleInputStaysInsideEveryBitmap) {
    const Region nothing{};
    const Region everything{0, 0, 30, 20};
    const Region box{2, 2, 12, 12};   // bounds of the triangle (2, 2), (12, 2), (2, 12)
    const Region corner{2, 2, 3, 3};  // a pixel it certainly covers
    // Gives all three corners of a valid triangle the same texture values, so that only the
    // sampling is unusual and the covered area is known.
    auto inner = [](float s, float t, float w) {
        return std::vector<CompositeVertex>{at(2, 2, s, t, w), at(12, 2, s, t, w),
                                            at(2, 12, s, t, w)};
    };
    const float kHuge = 1e30f;
    // 1048577 is held exactly by a float and is one past 2^20. That triangle would overlap the
    // target, yet nothing may change, so it must be dropped whole rather than clipped. The case at
    // 1e6 is under the limit and has to fill the target.
    const float kPastLimit = float((1 << 20) + 1);
    const BadTriangleCase cases[] = {
        {"NaN x", {at(kNaN, 2), at(12, 2), at(2, 12)}, {}, {}, {}, nothing, nothing},
        {"NaN y", {at(2, 2), at(12, kNaN), at(2, 12)}, {}, {}, {}, nothing, nothing},
        {"infinite x", {at(2, 2), at(kInfinity, 2), at(2, 12)}, {}, {}, {}, nothing, nothing},
        {"minus infinite y",
         {at(2, 2), at(12, 2), at(2, -kInfinity)},
         {},
         {},
         {},
         nothing,
         nothing},
        {"huge coordinates",
         {at(-kHuge, -kHuge), at(kHuge, -kHuge), at(0, kHuge)},
         {},
         {},
         {},
         nothing,
         nothing},
        {"just past the coordinate limit",
         {at(-kPastLimit, 0), at(40, 0), at(0, 40)},
         {},
         {},
         {},
         nothing,
         nothing},
        {"within the limit and far beyond the target",
         {at(-1e6f, -1e6f), at(1e6f, -1e6f), at(0, 1e6f)},
         {},
         {},
         {},
         everything,
         everything},
        {"entirely right of the target",
         {at(31, 0), at(90, 0), at(31, 20)},
         {},
         {},
         {},
         nothing,
         nothing},
        {"entirely above the target",
         {at(0, -9), at(30, -9), at(0, -0.6f)},
         {},
         {},
         {},
         nothing,
         nothing},
        {"collinear", {at(0, 0), at(10, 10), at(20, 20)}, {}, {}, {}, nothing, nothing},
        {"NaN s, t and w", inner(kNaN, kNaN, kNaN), {}, {}, {}, box, corner},
        {"w zero", inner(3, 3, 0), {}, {}, {}, box, corner},
        {"w zero and s zero", inner(0, 0, 0), {}, {}, {}, box, corner},
        {"w negative", inner(1, 1, -2), {}, {}, {}, box, corner},
        {"w infinite", inner(1, 1, kInfinity), {}, {}, {}, box, corner},
        {"w denormal", inner(1, 1, 1e-40f), {}, {}, {}, box, corner},
        {"s and t infinite", inner(kInfinity, -kInfinity, 1), {}, {}, {}, box, corner},
        {"s and t huge", inner(kHuge, -kHuge, 1), {}, {}, {}, box, corner},
        {"w varying through zero",
         {at(2, 2, 0, 0, -1), at(12, 2, 4, 4, 1), at(2, 12, 2, 2, 1e-30f)},
         {},
         {},
         {},
         box,
         corner},
        {"index past vertexCount skips its triangle",
         {at(2, 2), at(12, 2), at(2, 12), at(29, 19)},
         {0, 1, 2, 1, 2, 3},
         3,
         {},
         box,
         corner},
        {"more triangles than vertices", inner(1, 1, 1), {}, 3, 1000, box, corner},
        {"vertexCount below the first triangle", inner(1, 1, 1), {}, 2, 1, nothing, nothing},
        {"no triangles", inner(1, 1, 1), {}, {}, 0, nothing, nothing},
    };
    GuardedTargets targets;
    for (const BadTriangleCase& test : cases) {
        SCOPED_TRACE(test.name);
        targets.reset();
        TriangleBatch batch = batchOf(composite::Operator::kSourceOver, *targets.source,
                                      *targets.target, test.vertices);
        // In the indexed case the array really has a vertex 3, at (29, 19), but vertexCount is 3.
        // If the second triangle were drawn it would reach outside the box and be noticed.
        if (!test.indices.empty()) {
            batch.indices = test.indices.data();
            batch.triangleCount = std::uint32_t(test.indices.size() / 3);
        }
        // Applied after the index setup, so an explicit count wins over the one derived from the
        // index list.
        if (test.vertexCount) batch.vertexCount = *test.vertexCount;
        if (test.triangleCount) batch.triangleCount = *test.triangleCount;
        EXPECT_EQ(compositor->drawTriangles(batch), composite::Result::kSuccess);
        EXPECT_TRUE(targets.changedOnly(test.mayChange, test.mustChange));
    }
}

struct BadRectangleCase {
    const char* name;
    int left, top, width, height, x, y;
    // Four texels at INT32_MAX are about 131072 pixels wide. Starting at -100000 that still
    // crosses the whole target, while starting at INT_MIN it ends far to the left. At scale 1 they
    // span 4/65536 of a pixel and reach no centre.
    std::int32_t scaleX, scaleY;
    // Exact, not merely a limit. A 4 × 4 picture at (-2, -3) ends at column 2 and row 1, so the
    // region is {0, 0, 2, 1}.
    Region mayChange;
};

TEST_F(CompositorTest, BadPictureRectanglesStayInsideEveryBitmap) {
    const Region nothing{};
    const BadRectangleCase cases[] = {
        {"inside, for comparison", 0, 0, 4, 4, 3, 5, 65536, 65536, {3, 5, 7, 9}},
        {"right of the target", 0, 0, 4, 4, 30, 0, 65536, 65536, nothing},
        {"below the target", 0, 0, 4, 4, 0, 20, 65536, 65536, nothing},
        {"left of the target", 0, 0, 4, 4, -4, 0, 65536, 65536, nothing},
        {"over the top-left corner", 0, 0, 4, 4, -2, -3, 65536, 65536, {0, 0, 2, 1}},
        {"over the bottom-right corner", 0, 0, 4, 4, 28, 18, 65536, 65536, {28, 18, 30, 20}},
        {"destination at INT_MIN", 0, 0, 4, 4, INT_MIN, INT_MIN, 65536, 65536, nothing},
        {"destination at INT_MAX", 0, 0, 4, 4, INT_MAX, INT_MAX, 65536, 65536, nothing},
        {"source right of the picture", 4, 0, 4, 4, 0, 0, 65536, 65536, nothing},
        {"source above the picture", 0, -10, 4, 5, 0, 0, 65536, 65536, nothing},
        {"negative width", 0, 0, -4, 4, 0, 0, 65536, 65536, nothing},
        {"zero height", 0, 0, 4, 0, 0, 0, 65536, 65536, nothing},
        {"width overflowing from INT_MAX", INT_MAX, 0, INT_MAX, 4, 0, 0, 65536, 65536, nothing},
        {"from INT_MIN, ending before the picture", INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, 65536,
         65536, nothing},
        {"zero scale", 0, 0, 4, 4, 0, 0, 0, 65536, nothing},
        {"negative scale", 0, 0, 4, 4, 0, 0, 65536, -65536, nothing},
        {"INT_MIN scale", 0, 0, 4, 4, 0, 0, INT32_MIN, INT32_MIN, nothing},
        {"largest scale from inside", 0, 0, 4, 4, 10, 6, INT32_MAX, INT32_MAX, {10, 6, 30, 20}},
        {"largest scale from far outside",
         0,
         0,
         4,
         4,
         -100000,
         -5000,
         INT32_MAX,
         INT32_MAX,
         {0, 0, 30, 20}},
        {"largest scale from INT_MIN still ends left of the target", 0, 0, 4, 4, INT_MIN, INT_MIN,
         INT32_MAX, INT32_MAX, nothing},
        {"smallest scale", 0, 0, 4, 4, 0, 0, 1, 1, nothing},
    };
    GuardedTargets targets;
    for (const BadRectangleCase& test : cases) {
        SCOPED_TRACE(test.name);
        targets.reset();
        PictureRectangle rectangle;
        rectangle.source = targets.source.get();
        rectangle.destination = targets.target.get();
        // Some cases make left + width or x + width exceed the int range, so clipping has to give
        // the right answer without relying on a 32-bit sum.
        rectangle.sourceLeft = test.left;
        rectangle.sourceTop = test.top;
        rectangle.sourceWidth = test.width;
        rectangle.sourceHeight = test.height;
        rectangle.destinationX = test.x;
        rectangle.destinationY = test.y;
        rectangle.scaleX = test.scaleX;
        rectangle.scaleY = test.scaleY;
        EXPECT_EQ(compositor->drawRectangle(rectangle), composite::Result::kSuccess);
        // The same region serves as both limits, so a pixel missing from the expected area fails
        // just as a stray one does.
        EXPECT_TRUE(targets.changedOnly(test.mayChange, test.mayChange));
    }
}

TEST_F(CompositorTest, MissingPointersAreInvalidRequests) {
    GuardedTargets targets;
    // This triangle would cover a large part of the target, so if one of the refused requests drew
    // anything the final check would see it.
    const std::vector<CompositeVertex> vertices{at(0, 0), at(30, 0), at(0, 20)};

    TriangleBatch noSource =
        batchOf(composite::Operator::kSourceOver, *targets.source, *targets.target, vertices);
    noSource.source = nullptr;
    // Each batch copies the one before, restores the pointer that was missing and clears the next,
    // so exactly one pointer is null in each request.
    TriangleBatch noDestination = noSource;
    noDestination.source = targets.source.get();
    noDestination.destination = nullptr;
    TriangleBatch noVertices = noDestination;
    noVertices.destination = targets.target.get();
    noVertices.vertices = nullptr;
    EXPECT_EQ(compositor->drawTriangles(noSource), composite::Result::kInvalidRequest);
    EXPECT_EQ(compositor->drawTriangles(noDestination), composite::Result::kInvalidRequest);
    EXPECT_EQ(compositor->drawTriangles(noVertices), composite::Result::kInvalidRequest);
    // With no triangles the vertex array is not needed, so a null pointer to it is accepted. The
    // count therefore has to be considered before the vertex pointer is rejected.
    TriangleBatch nothingToDraw = noVertices;
    nothingToDraw.triangleCount = 0;
    EXPECT_EQ(compositor->drawTriangles(nothingToDraw), composite::Result::kSuccess);

    PictureRectangle noPicture =
        wholePicture(composite::Operator::kSourceOver, *targets.source, *targets.target, 0, 0);
    noPicture.source = nullptr;
    PictureRectangle noTarget =
        wholePicture(composite::Operator::kSourceOver, *targets.source, *targets.target, 0, 0);
    noTarget.destination = nullptr;
    EXPECT_EQ(compositor->drawRectangle(noPicture), composite::Result::kInvalidRequest);
    EXPECT_EQ(compositor->drawRectangle(noTarget), composite::Result::kInvalidRequest);
    // Two empty regions mean that the whole target must still hold the guard colour after all six
    // calls.
    EXPECT_TRUE(targets.changedOnly({}, {}));
}

// ---- Determinism -----------------------------------------------------------------

// Everything at once: irregular indexed triangles with perspective w, bilinear
// sampling with clamping, partial opacity, then a scaled picture.
void drawBusyScene(platform::Compositor& compositor, Bitmap& target) {
    // Varies the alpha from texel to texel as well as the colour, so blending depends on exactly
    // which texels were filtered.
    auto texture = bitmapFrom(16, 16, [](int x, int y) {
        return (std::uint32_t((x * 37 + y * 11) & 0xFF) << 24) | (distinctTexel(x, y) & 0xFFFFFF);
    });
    // Created inside the function, so each call restarts the sequence and builds identical
    // vertices.
    Jitter jitter;
    std::vector<CompositeVertex> vertices;
    for (int k = 0; k < 60; ++k) {
        // Ranges from 0.3 to just under 1.5, so w stays positive while still differing between the
        // corners of a triangle.
        const float w = 0.3f + 0.6f * (jitter.next() + 1.0f);
        // Elements of a braced list are evaluated from left to right, so the calls to next() have
        // a fixed order. Positions run from about -16 to 64 on a 48-pixel target, and s / w from
        // -24 to 24 on a 16-texel texture, which brings in both clipping and clamping.
        vertices.push_back({40.0f * jitter.next() + 24, 40.0f * jitter.next() + 24,
                            24.0f * jitter.next() * w, 24.0f * jitter.next() * w, w});
    }
    std::vector<std::uint16_t> indices;
    // The modulo keeps each index below 60, the number of vertices. The first triangles are 0, 7,
    // 14 and 21, 28, 36, so vertices are reused in an irregular pattern.
    for (int k = 0; k < 60 * 3; ++k) indices.push_back(std::uint16_t((k * 7 + k / 5) % 60));
    TriangleBatch batch = batchOf(composite::Operator::kSourceOver, *texture, target, vertices);
    batch.indices = indices.data();
    batch.triangleCount = 60;
    batch.sourceOpacity = 50000;
    compositor.drawTriangles(batch);
    // The scale is 109226 after integer division, about 1.67, so the 16-texel picture spans almost
    // 27 pixels. From row 30 it runs past the bottom of the 48-pixel target.
    PictureRectangle rectangle =
        wholePicture(composite::Operator::kPlus, *texture, target, 20, 30, 65536 * 5 / 3);
    rectangle.sourceOpacity = 30000;
    compositor.drawRectangle(rectangle);
}

TEST_F(CompositorTest, SameRequestsGiveSameBytes) {
    auto first = filledBitmap(48, 48, 0xFF202020);
    auto second = filledBitmap(48, 48, 0xFF202020);
    drawBusyScene(*compositor, *first);
    // A separate compositor draws the second copy, so the result may not depend on state built up
    // inside one instance.
    drawBusyScene(*raster::createReferenceCompositor(), *second);
    // Compares the visible 48 pixels of each row and leaves out row padding, whose contents are
    // not part of the picture.
    for (int y = 0; y < 48; ++y)
        ASSERT_EQ(std::memcmp(first->row(y), second->row(y), 48 * sizeof(std::uint32_t)), 0)
            << "row " << y;
    // The scene must have drawn something for the comparison to mean anything.
    EXPECT_NE(coverageMap(*first, 0, 0xFF202020),
              std::vector<std::string>(48, std::string(48, '.')));
}

}  // namespace
