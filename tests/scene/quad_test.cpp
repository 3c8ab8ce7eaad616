/*
 * Checks the two ways to build a Quad: a tiled grid spanned by four corners, and a single tile
 * given by width and height. The grids come from makeGrid, and the tests read positions, normals,
 * texture coordinates and indices back through the mesh inspection helpers. Expected values are
 * worked out by hand, so vertex numbering, triangle order and the exact refusal texts are all
 * fixed here. The two forms number their vertices differently: a grid goes row by row, the single
 * tile goes round its outline.
 */
#include "scene/quad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/texture.h"
#include "engine/vertex_array.h"
#include "tests/scene/mesh_inspection.h"
#include "tests/scene/texture_maker.h"
#include "tests/support/thrown_message.h"

using namespace engine;
using namespace scene;

namespace {

using scene_test::normal;
using scene_test::position;
using scene_test::textureCoordinate;
using test_support::thrownMessage;

// Texture coordinates are in texels with a third component of 1, so a corner on the far edge has
// 512 or 256 and not 1.
constexpr float W = 512.0f;
constexpr float H = 256.0f;

// The demo's floor: corners counter-clockwise seen from above.
struct Corners {
    // a to b is the u direction and a to d the v direction. (6, 0, 0) × (0, 0, −4) = (0, 24, 0),
    // so the face points up.
    ZentVector3D a{-3, 0, 2}, b{3, 0, 2}, c{3, 0, -2}, d{-3, 0, -2};
    ZentVector3D ta{0, H, 1}, tb{W, H, 1}, tc{W, 0, 1}, td{0, 0, 1};
};

// The constructor takes each corner followed by its texture point, going round the outline. What
// it throws passes through, which the refusal test relies on.
std::unique_ptr<Quad> makeGrid(const Corners& k, std::shared_ptr<ZentTexture> texture,
                               std::uint32_t tilesU, std::uint32_t tilesV) {
    return std::make_unique<Quad>(nullptr, k.a, k.ta, k.b, k.tb, k.c, k.tc, k.d, k.td,
                                  std::move(texture), tilesU, tilesV);
}

std::vector<std::uint16_t> indexList(const Quad& quad) {
    return {quad.getIndices(), quad.getIndices() + quad.getIndexCount()};
}

TEST(QuadGrid, RoomSurface) {
    const auto quad = makeGrid(Corners{}, scene_test::makeTexture(512, 256), 12, 8);
    const ZentVertexArray& v = *quad->getVertexArray();
    // (12 + 1) × (8 + 1) = 117 vertices, and 12 × 8 tiles × 2 triangles × 3 = 576 indices. These
    // checks are fatal because the code below indexes by these counts.
    ASSERT_EQ(v.getVertexCount(), 117u);
    ASSERT_EQ(quad->getIndexCount(), 576u);

    for (std::uint32_t k = 0; k < v.getVertexCount(); ++k) {
        EXPECT_EQ(normal(v, k), ZentVector3D(0, 1, 0)) << "vertex " << k;
    }
    struct Named {
        std::uint32_t vertex;
        ZentVector3D position;
        ZentVector3D texture;
    };
    // A row holds 13 vertices, so 12 ends the first row at b and 104 = 8 × 13 starts the last one
    // at d. A step along u is 6 / 12 = 0.5 in x; a step along v is 4 / 8 = 0.5 in z.
    const Named named[] = {
        {0, {-3, 0, 2}, {0, H, 1}},         {12, {3, 0, 2}, {W, H, 1}},
        {116, {3, 0, -2}, {W, 0, 1}},       {104, {-3, 0, -2}, {0, 0, 1}},
        {1, {-2.5f, 0, 2}, {W / 12, H, 1}}, {13, {-3, 0, 1.5f}, {0, H * 7 / 8, 1}},
    };
    for (const auto& n : named) {
        SCOPED_TRACE(testing::Message() << "vertex " << n.vertex);
        scene_test::expectVectorNear(position(v, n.vertex), n.position, 1e-6f);
        scene_test::expectVectorNear(textureCoordinate(v, n.vertex), n.texture, 1e-4f);
    }

    // Tiles row by row: the first tile, the second, and the last.
    const auto indices = indexList(*quad);
    // A tile whose first vertex is p gives (p, p + 1, p + 14) and (p, p + 14, p + 13), split along
    // the diagonal from p. The last tile has p = 7 × 13 + 11 = 102.
    EXPECT_EQ(std::vector<std::uint16_t>(indices.begin(), indices.begin() + 12),
              (std::vector<std::uint16_t>{0, 1, 14, 0, 14, 13, 1, 2, 15, 1, 15, 14}));
    EXPECT_EQ(std::vector<std::uint16_t>(indices.end() - 6, indices.end()),
              (std::vector<std::uint16_t>{102, 103, 116, 102, 116, 115}));

    // Every triangle faces the way the corners turn.
    for (std::uint32_t t = 0; t < quad->getIndexCount() / 3; ++t) {
        EXPECT_GT(scene_test::triangleNormal(v, quad->getIndices(), t).y, 0.0f) << "triangle " << t;
    }
}

TEST(QuadGrid, SingleTileGridOrder) {
    const auto quad = makeGrid(Corners{}, scene_test::makeTexture(512, 256), 1, 1);
    const ZentVertexArray& v = *quad->getVertexArray();
    ASSERT_EQ(v.getVertexCount(), 4u);
    const Corners k;
    EXPECT_EQ(position(v, 0), k.a);
    EXPECT_EQ(position(v, 1), k.b);
    // Rows come before the outline: d starts the second row as vertex 2 and c ends it as vertex 3.
    EXPECT_EQ(position(v, 2), k.d);
    EXPECT_EQ(position(v, 3), k.c);
    EXPECT_EQ(textureCoordinate(v, 2), k.td);
    EXPECT_EQ(indexList(*quad), (std::vector<std::uint16_t>{0, 1, 3, 0, 3, 2}));
}

TEST(QuadGrid, NonPlanarCornersShareOneNormalAndFollowTheBilinearSurface) {
    Corners k;
    k.a = {0, 0, 0};
    k.b = {1, 0, 0};
    k.c = {1, 1, 1};  // lifted out of the plane of A, B, D
    k.d = {0, 1, 0};
    const auto quad = makeGrid(k, scene_test::makeTexture(512, 256), 2, 2);
    const ZentVertexArray& v = *quad->getVertexArray();
    // b × c + b × d + c × d = (0, −1, 1) + (0, 0, 1) + (−1, 0, 1) = (−1, −1, 3)
    const float s = 1.0f / std::sqrt(11.0f);
    // The nine vertices share one normal although the surface bends; √11 is the length of (−1, −1,
    // 3).
    for (std::uint32_t i = 0; i < v.getVertexCount(); ++i) {
        scene_test::expectVectorNear(normal(v, i), {-s, -s, 3 * s}, 1e-6f);
    }
    // The centre of the grid is the mean of the corners; the middle of B–C is
    // halfway up the lifted edge.
    EXPECT_EQ(position(v, 4), ZentVector3D(0.5f, 0.5f, 0.25f));
    // Only c is lifted, so z = u × v on this surface: 0.5 × 0.5 at vertex 4, and 1 × 0.5 here.
    EXPECT_EQ(position(v, 5), ZentVector3D(1.0f, 0.5f, 0.5f));
    EXPECT_EQ(textureCoordinate(v, 4), ZentVector3D(W / 2, H / 2, 1));
}

TEST(QuadGrid, DegenerateCornersGetAFiniteNormal) {
    Corners k;
    // Corners that coincide have zero cross products, and normalising a zero vector would divide
    // by zero. The expected fallback is +z.
    k.a = k.b = k.c = k.d = {1, 2, 3};
    const auto point = makeGrid(k, scene_test::makeTexture(8, 8), 1, 1);
    EXPECT_EQ(normal(*point->getVertexArray(), 0), ZentVector3D(0, 0, 1));

    k.c = {2, 2, 3};  // all four on one line
    k.b = {3, 2, 3};
    const auto line = makeGrid(k, scene_test::makeTexture(8, 8), 1, 1);
    EXPECT_EQ(normal(*line->getVertexArray(), 3), ZentVector3D(0, 0, 1));
}

// One row of the refusal table. A row with two faults shows which of them is reported.
struct RefusalCase {
    const char* name;
    bool withTexture;
    std::uint32_t tilesU;
    std::uint32_t tilesV;
    std::string message;  // kNothingThrown: constructed
};

TEST(QuadGrid, RefusesInTheDocumentedOrder) {
    const std::string noTexture = "ERROR: A quad must have a texture map";
    const std::string noTile = "ERROR: A quad must have at least one tile";
    const std::string tooLarge = "ERROR: A quad cannot have more than 65536 vertices";
    // 256 × 255 tiles need 257 × 256 vertices, one column more than fits, while 255 × 255 tiles
    // need exactly 65536. 0xFFFFFFFF + 1 is 0 in 32 bits, so a product taken in that width would
    // slip under the limit.
    const RefusalCase cases[] = {
        {"no tiles along u", true, 0, 8, noTile},
        {"no tiles along v", true, 12, 0, noTile},
        {"texture before tiles", false, 0, 8, noTexture},
        {"texture alone", false, 12, 8, noTexture},
        {"one vertex past 16-bit indices", true, 256, 255, tooLarge},
        {"count wraps in 32 bits", true, 0xFFFFFFFFu, 1, tooLarge},
        {"tiles before size", true, 0, 0xFFFFFFFFu, noTile},
        {"exactly 65536 vertices", true, 255, 255, test_support::kNothingThrown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto texture = c.withTexture ? scene_test::makeTexture(512, 256) : nullptr;
        EXPECT_EQ(thrownMessage([&] { makeGrid(Corners{}, texture, c.tilesU, c.tilesV); }),
                  c.message);
    }
}

TEST(QuadGrid, LargestGridReachesTheLastIndex) {
    const auto quad = makeGrid(Corners{}, scene_test::makeTexture(8, 8), 255, 255);
    ASSERT_EQ(quad->getVertexArray()->getVertexCount(), 65536u);
    // The last tile starts at 254 × 256 + 254 = 65278, and its far corner is 65278 + 257 = 65535,
    // the largest value a 16-bit index holds.
    const std::uint16_t* last = quad->getIndices() + quad->getIndexCount() - 6;
    EXPECT_EQ(std::vector<std::uint16_t>(last, last + 6),
              (std::vector<std::uint16_t>{65278, 65279, 65535, 65278, 65535, 65534}));
    scene_test::expectVectorNear(position(*quad->getVertexArray(), 65535), Corners{}.c, 1e-5f);
}

TEST(QuadSingleTile, ShowsTheWholeTextureUprightAtZOne) {
    const Quad quad(nullptr, scene_test::makeTexture(512, 256), 2.0f, 1.0f);
    const ZentVertexArray& v = *quad.getVertexArray();
    ASSERT_EQ(v.getVertexCount(), 4u);
    // The tile is centred on the z axis: width 2 gives x from −1 to 1, height 1 gives y from −0.5
    // to 0.5.
    const ZentVector3D positions[] = {{-1, -0.5f, 1}, {1, -0.5f, 1}, {1, 0.5f, 1}, {-1, 0.5f, 1}};
    const ZentVector3D texels[] = {{0, H, 1}, {W, H, 1}, {W, 0, 1}, {0, 0, 1}};
    for (std::uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(testing::Message() << "vertex " << k);
        EXPECT_EQ(position(v, k), positions[k]);
        EXPECT_EQ(normal(v, k), ZentVector3D(0, 0, 1));
        EXPECT_EQ(textureCoordinate(v, k), texels[k]);
    }
    // Vertex 2 is the corner opposite vertex 0 here, where a one-tile grid has it at 3.
    EXPECT_EQ(indexList(quad), (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(thrownMessage([] { Quad(nullptr, nullptr, 2.0f, 1.0f); }),
              "ERROR: A quad must have a texture and normal map");
}

}  // namespace
