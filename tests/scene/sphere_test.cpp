/*
 * Checks the mesh of a Sphere built from a tile count around, a tile count from pole to pole and a
 * radius. Vertices are stored in columns from the bottom pole to the top one, with one column more
 * than there are tiles around, so that the texture can close at its right edge. The tests read the
 * vertex array and the index list and compare them with hand-worked numbers, covering normals,
 * winding, index order and refusal messages as well.
 */
#include "scene/sphere.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/vertex_array.h"
#include "tests/scene/mesh_inspection.h"
#include "tests/scene/texture_maker.h"
#include "tests/support/thrown_message.h"

using namespace engine;
using namespace scene;

namespace {

using scene_test::expectVectorNear;
using scene_test::normal;
using scene_test::position;
using scene_test::textureCoordinate;
using test_support::thrownMessage;

// The radius is fixed at 0.35, which the position and normal checks below repeat as a number.
std::unique_ptr<Sphere> makeBall(std::uint32_t around = 32, std::uint32_t poleToPole = 16) {
    return std::make_unique<Sphere>(nullptr, scene_test::makeTexture(512, 256), around, poleToPole,
                                    0.35f);
}

TEST(SphereMesh, DemoBall) {
    const auto ball = makeBall();
    const ZentVertexArray& v = *ball->getVertexArray();
    // 33 columns × 17 rows = 561 vertices. A column of tiles has one triangle at each pole and 14
    // inner tiles of two, 30 together, and 32 × 30 × 3 = 2880 indices.
    ASSERT_EQ(v.getVertexCount(), 561u);
    ASSERT_EQ(ball->getIndexCount(), 2880u);
    EXPECT_EQ(ball->getRadius(), 0.35f);

    EXPECT_EQ(position(v, 0), ZentVector3D(0, -0.35f, 0));
    // A tile is 512 / 32 = 16 texels wide, and a pole vertex takes the middle of it, so u is 8 and
    // not 0.
    EXPECT_EQ(textureCoordinate(v, 0), ZentVector3D(8, 0, 1));
    EXPECT_EQ(position(v, 16), ZentVector3D(0, 0.35f, 0));
    EXPECT_EQ(textureCoordinate(v, 16), ZentVector3D(8, 256, 1));
    // Row 8 of 16 is the equator, where column 0 points along +z.
    expectVectorNear(position(v, 8), {0, 0, 0.35f}, 1e-6f);
    expectVectorNear(normal(v, 8), {0, 0, 1}, 1e-6f);
    EXPECT_EQ(textureCoordinate(v, 8), ZentVector3D(0, 128, 1));
    // Column 8 of 32 is a quarter turn and lands on +x, so the columns run from +z towards +x.
    expectVectorNear(position(v, 17 * 8 + 8), {0.35f, 0, 0}, 1e-6f);
    // The pole vertices of the next column sit in the middle of its tile.
    EXPECT_EQ(textureCoordinate(v, 17), ZentVector3D(24, 0, 1));
    // The closing column repeats column 0 with u = W.
    for (std::uint32_t j = 0; j <= 16; ++j) {
        SCOPED_TRACE(testing::Message() << "row " << j);
        expectVectorNear(position(v, 32 * 17 + j), position(v, j), 1e-6f);
        // The pole rows are skipped because u there follows the tile's middle, not the column's
        // edge.
        if (j > 0 && j < 16) {
            EXPECT_EQ(textureCoordinate(v, 32 * 17 + j).x, 512.0f);
        }
    }
}

TEST(SphereMesh, NormalsAreThePositionOverTheRadius) {
    const auto ball = makeBall();
    const ZentVertexArray& v = *ball->getVertexArray();
    for (std::uint32_t k = 0; k < v.getVertexCount(); ++k) {
        SCOPED_TRACE(testing::Message() << "vertex " << k);
        // The sphere is centred on the origin, so the quotient has length 1 and the check covers
        // both direction and length.
        expectVectorNear(normal(v, k), position(v, k) / 0.35f, 1e-6f);
    }
}

// Each triangle's right-hand normal points away from the centre, and no
// triangle uses the pole vertices of the closing column.
TEST(SphereMesh, TrianglesFaceOutwards) {
    const struct { std::uint32_t around, poleToPole; } grids[] = {{32, 16}, {4, 2}, {5, 3}};
    for (const auto& grid : grids) {
        SCOPED_TRACE(testing::Message() << grid.around << " x " << grid.poleToPole);
        const auto ball = makeBall(grid.around, grid.poleToPole);
        const ZentVertexArray& v = *ball->getVertexArray();
        const std::uint16_t* indices = ball->getIndices();
        // The closing column has number `around`, and each column holds poleToPole + 1 vertices.
        // For 4 × 2 its poles are 12 and 14 of 15 vertices.
        const std::uint32_t closingPoleFirst = grid.around * (grid.poleToPole + 1);
        const std::uint32_t closingPoleLast = closingPoleFirst + grid.poleToPole;
        for (std::uint32_t t = 0; t < ball->getIndexCount() / 3; ++t) {
            const ZentVector3D centroid =
                (position(v, indices[3 * t]) + position(v, indices[3 * t + 1]) +
                 position(v, indices[3 * t + 2])) /
                3.0f;
            // With the centre at the origin the centroid itself points outwards, so a positive dot
            // product means that the triangle does too.
            EXPECT_GT(dot(scene_test::triangleNormal(v, indices, t), centroid), 0.0f)
                << "triangle " << t;
            for (int corner = 0; corner < 3; ++corner) {
                const std::uint16_t index = indices[3 * t + corner];
                EXPECT_LT(index, v.getVertexCount());
                EXPECT_NE(index, closingPoleFirst);
                EXPECT_NE(index, closingPoleLast);
            }
        }
    }
}

TEST(SphereMesh, SmallestGridHasOnlyPoleTriangles) {
    const auto ball = makeBall(4, 2);
    // 5 columns × 3 rows = 15 vertices, and 4 columns × 2 pole triangles × 3 = 24 indices.
    ASSERT_EQ(ball->getVertexArray()->getVertexCount(), 15u);
    ASSERT_EQ(ball->getIndexCount(), 24u);
    // Per column b = 3i, c = b + 3: (b, c + 1, b + 1) and (b + 1, c + 1, b + 2).
    EXPECT_EQ(std::vector<std::uint16_t>(ball->getIndices(), ball->getIndices() + 24),
              (std::vector<std::uint16_t>{0, 4,  1, 1, 4,  2, 3, 7,  4,  4,  7,  5,
                                          6, 10, 7, 7, 10, 8, 9, 13, 10, 10, 13, 11}));
}

TEST(SphereMesh, InnerTilesOfOneColumn) {
    const auto ball = makeBall(4, 3);  // b = 0, c = 4 for column 0
    // The bottom pole triangle comes first and the top one last. Between them the inner tile 1, 5,
    // 6, 2 is split along 1–6, with the triangle (1, 6, 2) before (1, 5, 6).
    EXPECT_EQ(std::vector<std::uint16_t>(ball->getIndices(), ball->getIndices() + 12),
              (std::vector<std::uint16_t>{0, 5, 1, 1, 6, 2, 1, 5, 6, 2, 6, 3}));
}

struct RefusalCase {
    const char* name;
    bool withTexture;
    std::uint32_t around;
    std::uint32_t poleToPole;
    std::string message;  // kNothingThrown: constructed
};

TEST(SphereMesh, RefusesInTheDocumentedOrder) {
    const std::string noTexture = "ERROR: A sphere must have a texture map";
    const std::string tooFew = "ERROR: A sphere cannot be constructed with fewer than 4x2 tiles";
    const std::string tooLarge = "ERROR: A sphere cannot have more than 65536 vertices";
    // A missing texture is reported before a bad tile count. 256 × 255 tiles need 257 columns of
    // 256 vertices, one column too many, and 255 × 255 tiles fill the limit exactly.
    const RefusalCase cases[] = {
        {"three around", true, 3, 16, tooFew},
        {"one pole to pole", true, 32, 1, tooFew},
        {"none pole to pole", true, 32, 0, tooFew},
        {"texture before tiles", false, 3, 16, noTexture},
        {"texture alone", false, 32, 16, noTexture},
        {"one vertex past 16-bit indices", true, 256, 255, tooLarge},
        {"count wraps in 32 bits", true, 0xFFFFFFFFu, 2, tooLarge},
        {"exactly 65536 vertices", true, 255, 255, test_support::kNothingThrown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto texture = c.withTexture ? scene_test::makeTexture(512, 256) : nullptr;
        // makeBall always supplies a texture, so the sphere is built directly here.
        EXPECT_EQ(thrownMessage([&] { Sphere(nullptr, texture, c.around, c.poleToPole, 1.0f); }),
                  c.message);
    }
}

}  // namespace
