// ZentContext: matrices, the vertex transform, the depth and facing tests, and
// how triangle submissions fill and flush the queues.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "engine/context.h"
#include "tests/engine/context_fixture.h"

namespace {

using namespace engine_test;

// Selects the entry point that queuesTriangle submits through, so the depth and facing tables can
// run once for drawTriangles and once for drawIndexedTriangles.
enum class Path { Plain, Indexed };

// Holds one context with identity matrices, lighting off and a white texture on stage 0. With
// those settings a flush hands the compositor a single triangle call, which is why the queue tests
// can read the number of calls as the number of flushes.
class Pipeline : public ::testing::Test {
protected:
    // The size is a parameter so that a derived fixture can run the same set-up on a screen that
    // isn't square.
    explicit Pipeline(int width = 64, int height = 64) : fixture(width, height) {}

    void SetUp() override {
        context = &fixture.create();
        setIdentityMatrices(*context);
        context->setLighting(false);
        // The context has to exist first, since the texture is made from it. Stage 0 needs a
        // texture because a flush without one returns kZentNoTexture and leaves the triangles
        // queued.
        texture = solidTexture(context, 4, 4, 0xFFFFFFFFu);
        context->setTexture(texture, 0, 0);
    }

    // Submits the array's first three vertices and reports whether the
    // triangle was queued; the queue is discarded afterwards.
    bool queuesTriangle(const std::shared_ptr<ZentVertexArray>& array, Path path) {
        // Names the vertices in array order, so both paths submit the same triangle with the same
        // corner order and must agree on whether it is dropped.
        static const std::uint16_t first[3] = {0, 1, 2};
        const int result = path == Path::Plain ? context->drawTriangles(array, 0, 3)
                                               : context->drawIndexedTriangles(first, 3, array);
        EXPECT_EQ(result, kZentSuccess);
        // The plain path queues one vertex per corner. The indexed path queues the array's whole
        // vertex set, so only its index count tells whether the triangle was kept. Both counts
        // rely on the queues being empty on entry.
        const bool queued = path == Path::Plain ? context->getQueuedVertexCount() == 3
                                                : context->getQueuedIndexCount() == 3;
        // A dropped triangle must leave nothing behind. On the indexed path this also checks that
        // the vertices transformed for it are no longer counted.
        if (!queued) {
            EXPECT_EQ(context->getQueuedVertexCount(), 0u);
            EXPECT_EQ(context->getQueuedIndexCount(), 0u);
        }
        // Empties the queue for the next call, which would otherwise find more than three entries
        // and report its triangle as dropped.
        context->clear();
        return queued;
    }

    // Counts the triangle calls recorded since the recorder's list was last cleared, so tests with
    // several cases clear that list before each one.
    std::size_t triangleCalls() const { return fixture.recorder->triangleCalls().size(); }

    // Rebinds the stage-0 texture with another mode and attribute, without a flush.
    void useStageZero(std::int32_t mode, std::int32_t attribute) {
        // The argument tests call this while three vertices are queued and then expect to find
        // them still there, so a flush here would break their counts.
        context->removeTexture(0);
        context->setTexture(texture, 0, mode);
        context->setTextureStage(0, attribute, test_support::operator_number::kSourceOver, false, 0,
                                 nullptr);
    }

    // Declared before the texture, so that on destruction the texture reference is released first
    // and the fixture last.
    ContextFixture fixture;
    // Points at the object that fixture.create() returned and doesn't own it. It is null until
    // SetUp has run.
    ZentContext* context = nullptr;
    std::shared_ptr<ZentTexture> texture;
};

// Different width and height make a mix-up of the two visible: the centre is (32, 24) here, while
// on a square screen both halves are equal.
class Pipeline64x48 : public Pipeline {
protected:
    Pipeline64x48() : Pipeline(64, 48) {}
};

// --- Matrices -------------------------------------------------------------------

TEST_F(Pipeline, NullMatrixThrowsItsMessageAndChangesNothing) {
    const Matrix4 moved = translation(1.0f, 2.0f, 3.0f);
    // Pairs a setter with the getter of the same matrix, so one loop can run the same check on the
    // model, view and projection matrices.
    struct Case {
        std::function<void(const float*)> set;
        std::function<const float*()> get;
        const char* message;
    };
    ZentContext& ctx = *context;
    const Case cases[] = {
        {[&](const float* m) { ctx.setModelMatrix(m); }, [&] { return ctx.getModelMatrix(); },
         "ERROR: Null pointer passed tosetModelMatrix"},
        {[&](const float* m) { ctx.setViewMatrix(m); }, [&] { return ctx.getViewMatrix(); },
         "ERROR: Null pointer passed tosetViewMatrix"},
        {[&](const float* m) { ctx.setProjectionMatrix(m); },
         [&] { return ctx.getProjectionMatrix(); },
         "ERROR: Null pointer passed tosetProjectionMatrix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A valid matrix goes in first, so that the element read after the failed call shows
        // whether the earlier contents survived.
        c.set(moved.data());
        // Stays in place if the call returns normally, so a missing exception fails the comparison
        // below instead of passing unnoticed.
        std::string message = "(nothing thrown)";
        try {
            // The setter throws a plain std::string, not a class derived from std::exception, so
            // the handler has to name that type. Anything else would pass it by.
            c.set(nullptr);
        } catch (const std::string& thrown) {
            message = thrown;
        }
        EXPECT_EQ(message, c.message);
        // Element 13 is the y translation, which the valid matrix set to 2. Translations sit in
        // elements 12 to 14.
        EXPECT_EQ(c.get()[13], 2.0f);
    }
}

// Copies the sixteen floats behind a getter's pointer into a Matrix4, the type transformPoint
// takes. The pointer must refer to at least sixteen floats.
ZentVector3D applied(const float* m, const ZentVector3D& p) {
    Matrix4 matrix;
    std::copy(m, m + 16, matrix.begin());
    return transformPoint(matrix, p);
}

// Compares with a tolerance because a rotation by a float π/2 leaves a cosine that is tiny but not
// zero. Each axis is checked by itself, so a failure names the one that is off.
void expectNear(const ZentVector3D& actual, const ZentVector3D& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

// Changes one input at a time and reads the derived matrices between the changes. Because each was
// already read before an input changed, a result kept from the earlier read would show up as a
// stale value.
TEST_F(Pipeline, DerivedMatricesComposeInOrderAndFollowTheirInputs) {
    Matrix4 projection = kIdentityMatrix;
    // Scales x, y and z but leaves element 15 at 1, so the doubling shows in the result.
    projection[0] = projection[5] = projection[10] = 2.0f;
    Matrix4 model;
    // The right-hand factor acts on the point first. With the factors swapped, p would move to (2,
    // 0, 0) and then turn to (0, 2, 0), so the expected (1, 1, 0) also fixes the order of
    // multiplication.
    multiply(model, translation(1.0f, 0.0f, 0.0f), rotationZ(std::numbers::pi_v<float> / 2));
    context->setProjectionMatrix(projection.data());
    context->setViewMatrix(translation(0.0f, 0.0f, -5.0f).data());
    context->setModelMatrix(model.data());

    const ZentVector3D p{1.0f, 0.0f, 0.0f};
    // The model turns p to (0, 1, 0) and moves it to (1, 1, 0); the view moves
    // it to z = −5; the projection doubles everything.
    expectNear(applied(context->getModelViewMatrix(), p), {1.0f, 1.0f, -5.0f});
    expectNear(applied(context->getModelViewProjectionMatrix(), p), {2.0f, 2.0f, -10.0f});
    const float* normal = context->getNormalMatrix();
    // Normals are directions, so the model's and the view's translations must not reach this
    // matrix. What remains is the rotation, which turns (1, 0, 0) to (0, 1, 0).
    EXPECT_EQ(normal[12], 0.0f);
    EXPECT_EQ(normal[13], 0.0f);
    EXPECT_EQ(normal[14], 0.0f);
    expectNear(applied(normal, p), {0.0f, 1.0f, 0.0f});

    // With an identity projection both products must agree. The model-view result is checked again
    // because a new projection must not alter it.
    context->setProjectionMatrix(kIdentityMatrix.data());
    expectNear(applied(context->getModelViewProjectionMatrix(), p), {1.0f, 1.0f, -5.0f});
    expectNear(applied(context->getModelViewMatrix(), p), {1.0f, 1.0f, -5.0f});

    // The new view has no translation and turns the model's result (1, 1, 0) to (−1, 1, 0). The
    // normal matrix combines both rotations: (1, 0, 0) becomes (0, 1, 0) and then (−1, 0, 0).
    context->setViewMatrix(rotationZ(std::numbers::pi_v<float> / 2).data());
    expectNear(applied(context->getModelViewProjectionMatrix(), p), {-1.0f, 1.0f, 0.0f});
    expectNear(applied(context->getModelViewMatrix(), p), {-1.0f, 1.0f, 0.0f});
    expectNear(applied(context->getNormalMatrix(), p), {-1.0f, 0.0f, 0.0f});

    // With the model's rotation and translation gone, only the view's quarter turn acts, so the
    // point and the normal both end at (0, 1, 0).
    context->setModelMatrix(kIdentityMatrix.data());
    expectNear(applied(context->getModelViewProjectionMatrix(), p), {0.0f, 1.0f, 0.0f});
    expectNear(applied(context->getNormalMatrix(), p), {0.0f, 1.0f, 0.0f});
}

TEST_F(Pipeline, SubmissionsUseTheLatestMatrices) {
    auto array = makeVisibleArray(context, 3);
    // Submits one triangle and reads the screen x of its first vertex, found three places before
    // the end of the queue. Earlier triangles stay in front of it.
    const auto firstX = [&] {
        EXPECT_EQ(context->drawTriangles(array, 0, 3), kZentSuccess);
        const float x = context->getVertexQueue()[context->getQueuedVertexCount() - 3].x;
        return x;
    };
    // On a 64-pixel screen x maps to 32 + 32x at depth 1. The first vertex goes from −0.5 to 0
    // with the model, 0.25 with the view and −0.5 with the projection, giving 16, 32, 40 and 16.
    EXPECT_EQ(firstX(), 16.0f);  // (−0.5, −0.5, 1)
    context->setModelMatrix(translation(0.5f, 0.0f, 0.0f).data());
    EXPECT_EQ(firstX(), 32.0f);
    context->setViewMatrix(translation(0.25f, 0.0f, 0.0f).data());
    EXPECT_EQ(firstX(), 40.0f);
    context->setProjectionMatrix(translation(-0.75f, 0.0f, 0.0f).data());
    EXPECT_EQ(firstX(), 16.0f);
    // Matrix changes do not flush: earlier triangles keep their transform.
    EXPECT_EQ(context->getQueuedVertexCount(), 12u);
    // Entry 3 is the first vertex of the second submission. It still holds 32, though the view and
    // projection have changed since.
    EXPECT_EQ(context->getVertexQueue()[3].x, 32.0f);
}

// --- The vertex transform ----------------------------------------------------------

TEST_F(Pipeline64x48, IdentityMatricesMapDepthOneToTheScreenEdges) {
    struct Case {
        ZentVector3D position;
        float sx, sy;
    };
    // The expected values follow sx = 32 + 32x/z and sy = 24 − 24y/z. For (−2, 2, 4) that is 32 −
    // 16 = 16 and 24 − 12 = 12. The order matters too, as each three rows form a triangle: the
    // first three points lie on one line and the last three run counter-clockwise, so the default
    // winding keeps both.
    const Case cases[] = {
        {{0.0f, 0.0f, 1.0f}, 32.0f, 24.0f},   // centre
        {{1.0f, 1.0f, 1.0f}, 64.0f, 0.0f},    // top-right corner
        {{-1.0f, -1.0f, 1.0f}, 0.0f, 48.0f},  // bottom-left corner
        {{0.5f, 0.0f, 2.0f}, 40.0f, 24.0f},   // divided by the depth
        {{-2.0f, 2.0f, 4.0f}, 16.0f, 12.0f}, {{0.25f, -0.5f, 1.0f}, 40.0f, 36.0f},
    };
    std::vector<Vertex> vertices;
    // All vertices share one normal and the texture coordinate (8, 4, 1), so differences in the
    // queued s, t and w come from the depth alone.
    for (const Case& c : cases) vertices.push_back({c.position, {0, 0, 1}, {8.0f, 4.0f, 1.0f}});
    auto array = makeArray(context, vertices);
    ASSERT_EQ(context->drawTriangles(array, 0, 6), kZentSuccess);
    ASSERT_EQ(context->getQueuedVertexCount(), 6u);
    for (std::uint32_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const QueuedVertex& queued = context->getVertexQueue()[k];
        const VertexInfo& info = context->getVertexInfo()[k];
        const float z = cases[k].position.z;
        EXPECT_EQ(queued.x, cases[k].sx);
        EXPECT_EQ(queued.y, cases[k].sy);
        // The projected position is kept as it was before the division by depth: the fourth case
        // stores 0.5 here although its screen x of 40 comes from 0.5 / 2.
        EXPECT_EQ(info.projectedX, cases[k].position.x);
        EXPECT_EQ(info.projectedY, cases[k].position.y);
        EXPECT_EQ(info.depth, z);
        // Exact comparison works because the depths are 1, 2 and 4, whose reciprocals a float
        // holds without rounding.
        EXPECT_EQ(info.inverseDepth, 1.0f / z);
        EXPECT_EQ(info.sourceIndex, k);
        // Perspective-correct: the texture coordinate divided by the depth.
        EXPECT_EQ(queued.s, 8.0f / z);
        EXPECT_EQ(queued.t, 4.0f / z);
        EXPECT_EQ(queued.w, 1.0f / z);
    }
}

TEST(PipelineTextureCoordinates, StageZeroChoosesAndTransformsTheCoordinate) {
    // s' = 2s + 1, t' = 2t, w' = w − 1.
    Matrix4 matrix = kIdentityMatrix;
    // Elements 0 and 5 scale s and t, 12 shifts s and 14 shifts w. The texture coordinate (8, 4,
    // 1) therefore becomes (17, 8, 0), and the zero w gives the clamp something to act on.
    matrix[0] = 2.0f;
    matrix[12] = 1.0f;
    matrix[5] = 2.0f;
    matrix[14] = -1.0f;
    struct Case {
        const char* name;
        bool perspective;
        // As the table shows, mode 0 takes the texture coordinate whatever the attribute, mode 1
        // takes the vector the attribute names, and mode 2 sends that vector through the matrix.
        // Attribute 0 is the position, 1 the normal and 2 the texture coordinate.
        std::int32_t mode, attribute;
        bool clampW;
        ZentVector3D texture;
        ZentVector3D expected;  // for a vertex (0.5, 0, 2)
    };
    // Perspective divides by the vertex depth of 2, so (17, 8) becomes (8.5, 4). In the clamped
    // perspective rows w comes out as exactly kZentEpsilon, not half of it, so the clamp must act
    // after the division.
    const Case cases[] = {
        {"perspective", true, 0, 0, false, {8, 4, 1}, {4, 2, 0.5f}},
        {"affine", false, 0, 0, false, {8, 4, 1}, {8, 4, 1}},
        {"matrix", false, 2, 2, false, {8, 4, 1}, {17, 8, 0}},
        {"matrix, w clamped", false, 2, 2, true, {8, 4, 1}, {17, 8, kZentEpsilon}},
        {"matrix, perspective, w clamped", true, 2, 2, true, {8, 4, 1}, {8.5f, 4, kZentEpsilon}},
        {"negative w clamped", true, 0, 0, true, {8, 4, -1}, {4, 2, kZentEpsilon}},
        {"negative w kept", true, 0, 0, false, {8, 4, -1}, {4, 2, -0.5f}},
        {"position as coordinate", true, 1, 0, false, {8, 4, 1}, {0.25f, 0, 1}},
        {"normal as coordinate", false, 1, 1, false, {8, 4, 1}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new context, so no stage setting or queued vertex carries over from the
        // one before.
        ContextFixture fixture;
        ZentContext& context = fixture.create();
        setIdentityMatrices(context);
        context.setLighting(false);
        context.setPerspectiveCorrection(c.perspective);
        context.setTexture(solidTexture(&context, 4, 4, 0xFFFFFFFFu), 0, c.mode);
        // The matrix is passed in all cases, yet only the mode 2 rows expect its effect. The other
        // rows thus also check that it is ignored there.
        context.setTextureStage(0, c.attribute, test_support::operator_number::kSourceOver,
                                c.clampW, 0, &matrix);
        // Three identical vertices make a triangle with no area. The facing test keeps such
        // triangles, so the vertices reach the queue and reading the first is enough.
        const Vertex vertex{{0.5f, 0.0f, 2.0f}, {0.0f, 0.0f, 1.0f}, c.texture};
        ASSERT_EQ(context.drawTriangles(makeArray(&context, {vertex, vertex, vertex}), 0, 3),
                  kZentSuccess);
        ASSERT_EQ(context.getQueuedVertexCount(), 3u);
        const QueuedVertex& queued = context.getVertexQueue()[0];
        EXPECT_EQ(queued.s, c.expected.x);
        EXPECT_EQ(queued.t, c.expected.y);
        EXPECT_EQ(queued.w, c.expected.z);
    }
}

// --- Triangle tests -------------------------------------------------------------------

TEST_F(Pipeline, DepthTestDropsTrianglesWithAVertexOutsideTheRange) {
    struct Case {
        const char* name;
        float nearDepth, farDepth;
        // One depth per corner. The rows put the bad value in the first, second or last place, so
        // a check that skipped a corner would be noticed.
        std::array<float, 3> depths;
        bool drawn;
    };
    const float defaultNear = kZentDefaultNearDepth, defaultFar = std::numeric_limits<float>::max();
    // Both limits belong to the range: depths of exactly 0.5 or 10 would pass with limits 0.5 and
    // 10, while 0.4 and 10.5 fail. A single vertex outside drops the whole triangle; it is not cut
    // at the limit.
    const Case cases[] = {
        {"inside", defaultNear, defaultFar, {1.0f, 1.0f, 1.0f}, true},
        {"first below the near limit", defaultNear, defaultFar, {0.005f, 1.0f, 1.0f}, false},
        {"last below the near limit", defaultNear, defaultFar, {1.0f, 1.0f, 0.005f}, false},
        {"on the near limit", defaultNear, defaultFar, {0.01f, 1.0f, 1.0f}, true},
        {"at the eye", defaultNear, defaultFar, {0.0f, 1.0f, 1.0f}, false},
        {"behind the eye", defaultNear, defaultFar, {1.0f, -1.0f, 1.0f}, false},
        {"on the far limit", 0.5f, 10.0f, {10.0f, 10.0f, 10.0f}, true},
        {"beyond the far limit", 0.5f, 10.0f, {1.0f, 10.5f, 1.0f}, false},
        {"below a raised near limit", 0.5f, 10.0f, {1.0f, 1.0f, 0.4f}, false},
    };
    for (const Path path : {Path::Plain, Path::Indexed}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.name << (path == Path::Plain ? " (plain)" : " (indexed)"));
            // The context is shared by all cases, so each sets both limits, including those that
            // want the defaults.
            ASSERT_EQ(context->setDepthRange(c.nearDepth, c.farDepth), kZentSuccess);
            // The corners run counter-clockwise on screen and enclose far more than one pixel, so
            // the facing test lets them through and the depths alone decide.
            auto array = makeArray(context, {{pointOnScreen(10, 10, c.depths[0], 64, 64)},
                                             {pointOnScreen(10, 30, c.depths[1], 64, 64)},
                                             {pointOnScreen(30, 10, c.depths[2], 64, 64)}});
            EXPECT_EQ(queuesTriangle(array, path), c.drawn);
        }
    }
}

TEST_F(Pipeline, FacingTestDropsTrianglesTurnedAway) {
    struct Case {
        const char* name;
        bool culling;
        std::int32_t winding;
        std::array<std::pair<float, float>, 3> corners;  // on screen, y downwards
        bool drawn;
    };
    // Winding 0 keeps counter-clockwise triangles and any other value keeps clockwise ones, as the
    // rows for 1 and −7 show. The slivers have a base of 10, so heights of 0.09 and 0.11 give
    // doubled areas of 0.9 and 1.1, on either side of the one-pixel limit.
    const Case cases[] = {
        {"counter-clockwise, winding 0", true, 0, {{{0, 0}, {0, 10}, {10, 0}}}, true},
        {"clockwise, winding 0", true, 0, {{{0, 0}, {10, 0}, {0, 10}}}, false},
        {"counter-clockwise, winding 1", true, 1, {{{0, 0}, {0, 10}, {10, 0}}}, false},
        {"clockwise, winding 1", true, 1, {{{0, 0}, {10, 0}, {0, 10}}}, true},
        {"clockwise, any other winding", true, -7, {{{0, 0}, {10, 0}, {0, 10}}}, true},
        {"clockwise, culling off", false, 0, {{{0, 0}, {10, 0}, {0, 10}}}, true},
        // Doubled areas below one pixel are never dropped; from one they are.
        {"clockwise sliver of 0.9", true, 0, {{{0, 0}, {10, 0}, {0, 0.09f}}}, true},
        {"clockwise sliver of 1.1", true, 0, {{{0, 0}, {10, 0}, {0, 0.11f}}}, false},
        {"ccw sliver of 0.9, winding 1", true, 1, {{{0, 0}, {0, 0.09f}, {10, 0}}}, true},
        {"ccw sliver of 1.1, winding 1", true, 1, {{{0, 0}, {0, 0.11f}, {10, 0}}}, false},
        {"degenerate", true, 0, {{{5, 5}, {5, 5}, {5, 5}}}, true},
    };
    for (const Path path : {Path::Plain, Path::Indexed}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.name << (path == Path::Plain ? " (plain)" : " (indexed)"));
            // Both settings outlast a submission, so each case sets them again, even when culling
            // is off.
            context->setBackFaceCulling(c.culling);
            context->setFrontFaceWinding(c.winding);
            std::vector<Vertex> vertices;
            for (const auto& [sx, sy] : c.corners)
                vertices.push_back({pointOnScreen(sx, sy, 1.0f, 64, 64)});
            // All corners lie at depth 1, inside the default range, so only the facing test can
            // drop the triangle.
            EXPECT_EQ(queuesTriangle(makeArray(context, vertices), path), c.drawn);
        }
    }
}

// --- Argument checks ----------------------------------------------------------------------

TEST_F(Pipeline, DrawTrianglesRefusesBadArguments) {
    // Supplies the triangle that is queued before each tested call. A refused call must leave
    // exactly those three vertices in place.
    auto queued = makeVisibleArray(context, 3);
    auto five = makeVisibleArray(context, 5);
    struct Case {
        const char* name;
        std::shared_ptr<ZentVertexArray> array;
        std::int32_t first;
        std::uint32_t count;
        std::int32_t stageZeroMode, stageZeroAttribute;
        int result;
        // Vertices the tested call adds to the three already queued.
        std::uint32_t added;
    };
    // With five vertices, first 3 and count 3 would need a sixth. The huge values test the
    // arithmetic of that check: 0xFFFFFFFF is a multiple of 3, and adding it to 3 in 32 bits wraps
    // to 2, which would look like a range inside the array.
    const Case cases[] = {
        {"count not a multiple of 3", five, 0, 4, 0, 0, kZentInvalidArgument, 0},
        {"past the end", five, 3, 3, 0, 0, kZentInvalidArgument, 0},
        {"negative first vertex", five, -1, 3, 0, 0, kZentInvalidArgument, 0},
        {"huge first vertex", five, std::numeric_limits<std::int32_t>::max(), 3, 0, 0,
         kZentInvalidArgument, 0},
        {"huge count", five, 3, 0xFFFFFFFFu, 0, 0, kZentInvalidArgument, 0},
        {"empty reference", nullptr, 0, 3, 0, 0, kZentInvalidArgument, 0},
        {"coordinate vector past the vertex", five, 0, 3, 1, 3, kZentInvalidArgument, 0},
        {"negative coordinate vector", five, 0, 3, 2, -1, kZentInvalidArgument, 0},
        {"nothing", five, 0, 0, 0, 0, kZentSuccess, 0},
        {"up to the end", five, 2, 3, 0, 0, kZentSuccess, 3},
        {"position as coordinate", five, 0, 3, 1, 0, kZentSuccess, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context->clear();
        // Brings back a valid stage first, since the case before may have left an attribute that
        // makes drawTriangles refuse even the preparatory triangle.
        useStageZero(0, 0);
        ASSERT_EQ(context->drawTriangles(queued, 0, 3), kZentSuccess);
        // Applied only after the good triangle is queued, so the bad stage settings affect the
        // tested call alone.
        useStageZero(c.stageZeroMode, c.stageZeroAttribute);
        EXPECT_EQ(context->drawTriangles(c.array, c.first, c.count), c.result);
        EXPECT_EQ(context->getQueuedVertexCount(), 3 + c.added);
    }
}

TEST_F(Pipeline, DrawIndexedTrianglesRefusesBadArguments) {
    auto five = makeVisibleArray(context, 5);
    struct Case {
        const char* name;
        std::vector<std::uint16_t> indices;
        // Passes a null pointer while the count still comes from the three listed indices, so the
        // pointer is the only thing wrong.
        bool nullIndices;
        std::shared_ptr<ZentVertexArray> array;
        std::int32_t stageZeroMode, stageZeroAttribute;
        int result;
    };
    // In the row with six indices only the last one, 5, is out of range, and it belongs to the
    // second triangle. The call must still queue nothing, so the whole list has to be checked
    // before the first triangle is taken.
    const Case cases[] = {
        {"null indices", {0, 1, 2}, true, five, 0, 0, kZentInvalidArgument},
        {"count not a multiple of 3", {0, 1, 2, 3}, false, five, 0, 0, kZentInvalidArgument},
        {"index = vertex count", {0, 1, 2, 3, 4, 5}, false, five, 0, 0, kZentInvalidArgument},
        {"largest index", {65535, 0, 1}, false, five, 0, 0, kZentInvalidArgument},
        {"empty reference", {0, 1, 2}, false, nullptr, 0, 0, kZentInvalidArgument},
        {"coordinate vector past the vertex", {0, 1, 2}, false, five, 1, 3, kZentInvalidArgument},
        {"last vertex", {0, 1, 4}, false, five, 0, 0, kZentSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context->clear();
        fixture.recorder->calls.clear();
        useStageZero(0, 0);
        // Leaves a plain triangle in the queue. A valid indexed call has to flush it before
        // changing the queue's form, so its survival shows that a refused call stopped earlier
        // than that.
        ASSERT_EQ(context->drawTriangles(makeVisibleArray(context, 3), 0, 3), kZentSuccess);
        useStageZero(c.stageZeroMode, c.stageZeroAttribute);
        const int result = context->drawIndexedTriangles(c.nullIndices ? nullptr : c.indices.data(),
                                                         std::uint32_t(c.indices.size()), c.array);
        EXPECT_EQ(result, c.result);
        if (result == kZentSuccess) {
            EXPECT_EQ(context->getQueuedIndexCount(), 3u);
            // All five vertices of the array are queued although the indices name only three of
            // them.
            EXPECT_EQ(context->getQueuedVertexCount(), 5u);
        } else {
            // Refused before anything, even the flush of the queued plain triangle.
            EXPECT_EQ(context->getQueuedIndexCount(), 0u);
            EXPECT_EQ(context->getQueuedVertexCount(), 3u);
            EXPECT_EQ(triangleCalls(), 0u);
        }
    }
}

// --- Queue filling ----------------------------------------------------------------------------

TEST_F(Pipeline, AFullVertexQueueFlushesOnceAndKeepsTheRest) {
    // 1002 triangles: one flush of 1000 when the queue reaches 3000 vertices.
    struct Case {
        const char* name;
        std::uint32_t arrayVertices;
        bool indexed;
    };
    // The second array has 3000 vertices, too many for the indexed form, so its corners are
    // written out as plain vertices. Both cases then fill the same queue in the same way.
    for (const Case c : {Case{"plain", 3006, false}, Case{"expanded indices", 3000, true}}) {
        SCOPED_TRACE(c.name);
        fixture.recorder->calls.clear();
        auto array = makeVisibleArray(context, c.arrayVertices);
        // Runs through 3006 corners, wrapping at the end of the array: with 3000 vertices the last
        // six indices are 0 to 5. The plain case doesn't use the list.
        std::vector<std::uint16_t> indices(3006);
        for (std::uint32_t i = 0; i < indices.size(); ++i)
            indices[i] = std::uint16_t(i % c.arrayVertices);
        const int result = c.indexed ? context->drawIndexedTriangles(indices.data(), 3006, array)
                                     : context->drawTriangles(array, 0, 3006);
        ASSERT_EQ(result, kZentSuccess);
        const auto calls = fixture.recorder->triangleCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]->triangleCount, 1000u);
        // Even the indexed submission reaches the compositor without indices once it has been
        // expanded.
        EXPECT_FALSE(calls[0]->indexed);
        EXPECT_EQ(context->getQueuedVertexCount(), 6u);
        EXPECT_EQ(context->getQueuedIndexCount(), 0u);
        // The remaining six vertices are the array's vertices 3000 … 3005 (or,
        // expanded, the vertices the last six indices name).
        for (std::uint32_t k = 0; k < 6; ++k)
            EXPECT_EQ(context->getVertexInfo()[k].sourceIndex, (3000 + k) % c.arrayVertices);
        // Drops the six vertices left over, so the next case starts from an empty queue and its
        // flush again holds exactly 1000 triangles.
        context->clear();
    }
}

// Expanded is an indexed call on an array too large to stay indexed, which is queued as plain
// vertices.
enum class Form { Plain, Indexed, Expanded };

TEST_F(Pipeline, ChangingTheQueueFormFlushesFirst) {
    auto small = makeVisibleArray(context, 6);
    auto large = makeVisibleArray(context, 3000);
    const std::uint16_t indices[6] = {0, 1, 2, 3, 4, 5};
    // Each form submits two triangles with six corners, far below the queue's capacity, so a flush
    // seen here comes from the change of form and not from a full queue.
    const auto submit = [&](Form form) {
        switch (form) {
            case Form::Plain:
                return context->drawTriangles(small, 0, 6);
            case Form::Indexed:
                return context->drawIndexedTriangles(indices, 6, small);
            case Form::Expanded:
                return context->drawIndexedTriangles(indices, 6, large);
        }
        return -1;
    };
    struct Case {
        Form first, second;
        bool flushes;
    };
    // An expanded submission flushes whatever is queued before it, even plain vertices. The
    // reverse doesn't hold: a plain submission joins expanded vertices already in the queue.
    const Case cases[] = {
        {Form::Plain, Form::Indexed, true},    {Form::Indexed, Form::Plain, true},
        {Form::Plain, Form::Plain, false},     {Form::Indexed, Form::Indexed, false},
        {Form::Plain, Form::Expanded, true},   {Form::Indexed, Form::Expanded, true},
        {Form::Expanded, Form::Indexed, true}, {Form::Expanded, Form::Plain, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.first) << " then " << int(c.second));
        context->clear();
        fixture.recorder->calls.clear();
        ASSERT_EQ(submit(c.first), kZentSuccess);
        // Confirms that the first submission only queued its triangles, so a call recorded later
        // belongs to the second one.
        ASSERT_EQ(triangleCalls(), 0u);
        ASSERT_EQ(submit(c.second), kZentSuccess);
        ASSERT_EQ(triangleCalls(), c.flushes ? 1u : 0u);
        if (c.flushes) {
            const RecordedCall& call = *fixture.recorder->triangleCalls()[0];
            // The flushed batch has the form of the first submission, not the one about to start.
            // Expanded triangles count as not indexed.
            EXPECT_EQ(call.indexed, c.first == Form::Indexed);
            EXPECT_EQ(call.triangleCount, 2u);
        }
        // The small array has six vertices and the list six indices, so both counts grow by six
        // per submission: 6 after a flush, 12 when the two submissions share the queue.
        const bool indexed = c.second == Form::Indexed;
        EXPECT_EQ(context->getQueuedIndexCount(), indexed ? (c.flushes ? 6u : 12u) : 0u);
        EXPECT_EQ(context->getQueuedVertexCount(),
                  indexed ? (c.flushes ? 6u : 12u) : (c.flushes ? 6u : 12u));
    }

    // A preliminary flush that fails is returned, and nothing is submitted.
    context->setTexture(nullptr, 0, 0);
    for (const Case& c : cases) {
        if (!c.flushes) continue;
        SCOPED_TRACE(testing::Message()
                     << int(c.first) << " then " << int(c.second) << " without texture");
        context->clear();
        // Queuing needs no texture, so the first submission succeeds; the missing texture matters
        // only once the second one has to flush.
        ASSERT_EQ(submit(c.first), kZentSuccess);
        const std::uint32_t vertices = context->getQueuedVertexCount(),
                            indices = context->getQueuedIndexCount();
        // The failed flush keeps its triangles, so the counts taken before must still hold, with
        // nothing of the second submission added.
        EXPECT_EQ(submit(c.second), kZentNoTexture);
        EXPECT_EQ(context->getQueuedVertexCount(), vertices);
        EXPECT_EQ(context->getQueuedIndexCount(), indices);
    }
}

TEST_F(Pipeline, IndexedSubmissionsShareTheQueueWhileTheirVerticesFit) {
    struct Case {
        std::uint32_t firstVertices, secondVertices;
        // Place in the vertex queue where the second array's vertices start: behind the first
        // array's, or 0 after a flush.
        std::uint32_t secondBase;
        bool flushes;
    };
    // The second submission joins only while the two arrays together stay below 3000 vertices:
    // 1000 + 1999 fits, 1000 + 2000 flushes. The sum of the array sizes counts, not the number of
    // vertices the indices use.
    const Case cases[] = {
        {100, 100, 100, false},
        {1000, 1999, 1000, false},  // fills the vertex queue to 2999
        {1000, 2000, 0, true},
        {1500, 1500, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstVertices << " + " << c.secondVertices);
        context->clear();
        fixture.recorder->calls.clear();
        auto first = makeVisibleArray(context, c.firstVertices);
        auto second = makeVisibleArray(context, c.secondVertices);
        // The list includes the array's last vertex, so an error at the end of the copied range
        // would show.
        const std::uint16_t firstIndices[3] = {0, 1, std::uint16_t(c.firstVertices - 1)};
        const std::uint16_t secondIndices[6] = {0, 1, std::uint16_t(c.secondVertices - 1), 2, 3, 4};
        ASSERT_EQ(context->drawIndexedTriangles(firstIndices, 3, first), kZentSuccess);
        ASSERT_EQ(context->drawIndexedTriangles(secondIndices, 6, second), kZentSuccess);

        EXPECT_EQ(triangleCalls(), c.flushes ? 1u : 0u);
        // Indices of the first submission that precede the second's in the queue.
        const std::uint32_t before = c.flushes ? 0 : 3;
        ASSERT_EQ(context->getQueuedIndexCount(), before + 6);
        EXPECT_EQ(context->getQueuedVertexCount(), c.secondBase + c.secondVertices);
        const std::uint16_t* queued = context->getIndexQueue() + before;
        // Queued indices refer to the shared vertex queue, so each is raised by the base: in the
        // first case the second array's index 99 becomes 199.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(queued[i], c.secondBase + secondIndices[i]) << i;
        // The source index stays relative to the submitted array and does not include the base.
        EXPECT_EQ(context->getVertexInfo()[c.secondBase + c.secondVertices - 1].sourceIndex,
                  c.secondVertices - 1);
        if (!c.flushes) {
            // Adding the second submission must leave the first one's indices as they were.
            EXPECT_EQ(context->getIndexQueue()[2], c.firstVertices - 1);
        }
    }
}

TEST_F(Pipeline, AnIndexedSubmissionWhoseTrianglesAreAllDroppedQueuesNothing) {
    // All ten vertices lie at depth −1, behind the eye, so the depth test drops both triangles
    // whatever their shape.
    std::vector<Vertex> behind(10);
    for (std::size_t i = 0; i < behind.size(); ++i)
        behind[i].position = {float(i) * 0.1f, 0.0f, -1.0f};
    auto array = makeArray(context, behind);
    const std::uint16_t indices[6] = {0, 1, 2, 3, 4, 5};
    ASSERT_EQ(context->drawIndexedTriangles(indices, 6, array), kZentSuccess);
    EXPECT_EQ(context->getQueuedIndexCount(), 0u);
    EXPECT_EQ(context->getQueuedVertexCount(), 0u);

    // After queued indexed triangles the transformed vertices stay counted, and
    // the earlier triangles are still drawn.
    ASSERT_EQ(context->drawIndexedTriangles(indices, 3, makeVisibleArray(context, 3)),
              kZentSuccess);
    ASSERT_EQ(context->drawIndexedTriangles(indices, 6, array), kZentSuccess);
    EXPECT_EQ(context->getQueuedIndexCount(), 3u);
    // Three vertices of the visible array plus the ten behind the eye. No queued index refers to
    // those ten, so the flush below draws just the one visible triangle.
    EXPECT_EQ(context->getQueuedVertexCount(), 13u);
    ASSERT_EQ(context->flush(), kZentSuccess);
    ASSERT_EQ(triangleCalls(), 1u);
    EXPECT_EQ(fixture.recorder->triangleCalls()[0]->triangleCount, 1u);
}

// Covers the plain, indexed and expanded forms, since each must end by flushing its own triangles
// and leave both queues empty.
TEST_F(Pipeline, WithTwoStagesEverySubmissionEndsWithAFlush) {
    context->setTextureStageCount(2);
    auto stageTexture = solidTexture(context, 4, 4, 0x80000000u);
    context->setTexture(stageTexture, 1, 1);
    context->setTextureStage(1, 2, test_support::operator_number::kSourceOver, false, 0, nullptr);
    auto small = makeVisibleArray(context, 6);
    auto large = makeVisibleArray(context, 3000);
    const std::uint16_t indices[6] = {0, 1, 2, 3, 4, 5};
    const std::function<int()> submissions[] = {
        [&] { return context->drawTriangles(small, 0, 6); },
        [&] { return context->drawIndexedTriangles(indices, 6, small); },
        [&] { return context->drawIndexedTriangles(indices, 6, large); },
    };
    for (const auto& submit : submissions) {
        fixture.recorder->calls.clear();
        ASSERT_EQ(submit(), kZentSuccess);
        EXPECT_EQ(context->getQueuedVertexCount(), 0u);
        EXPECT_EQ(context->getQueuedIndexCount(), 0u);
        // One batch drawn once per stage gives two calls. The sources below fix their order: stage
        // 0 first, stage 1 over it.
        ASSERT_EQ(triangleCalls(), 2u);
        EXPECT_EQ(fixture.recorder->triangleCalls()[0]->source, texture->getBitMap());
        EXPECT_EQ(fixture.recorder->triangleCalls()[1]->source, stageTexture->getBitMap());
    }
}

// --- An index queue that fills in the middle of one submission ---------------------------------

// Everything the compositor was given, per operator and source role (0 the
// stage-0 texture, 1 the stage-1 texture, 2 the lighting ramp), in order: the
// corners of every triangle it drew.
using DrawnTriangles = std::map<std::pair<int, int>, std::vector<std::array<float, 15>>>;

// Sorts the recorded triangles by pass and keeps the drawing order within each. How many calls a
// pass was split into is lost on purpose, so runs that flush at different points can be compared.
DrawnTriangles drawnTriangles(const ContextFixture& fixture) {
    const ZentContext& context = *fixture.context;
    // Identifies a source by its bitmap's address. A bitmap matching none of the three gives −1,
    // which the test rejects.
    const auto roleOf = [&](const platform::Bitmap* source) {
        if (source == context.getTextureStage(0).texture->getBitMap()) return 0;
        // Stage 1 is looked at only if its record exists and has a texture, so contexts with a
        // single stage can be examined too.
        if (context.getTextureStageRecordCount() > 1 && context.getTextureStage(1).texture &&
            source == context.getTextureStage(1).texture->getBitMap())
            return 1;
        if (source == context.getLightingTexture()->getBitMap()) return 2;
        return -1;
    };
    DrawnTriangles drawn;
    for (const RecordedCall* call : fixture.recorder->triangleCalls()) {
        auto& list = drawn[{call->op, roleOf(call->source)}];
        for (std::uint32_t i = 0; i < call->triangleCount; ++i) {
            const auto corners = call->triangle(i);
            // Three corners of five values each: x, y, s, t and w. Corner c starts at position 5c.
            std::array<float, 15> values{};
            for (std::size_t c = 0; c < 3; ++c) {
                const CompositeVertex& v = corners[c];
                const float fields[5] = {v.x, v.y, v.s, v.t, v.w};
                std::copy(fields, fields + 5, values.begin() + std::ptrdiff_t(5 * c));
            }
            list.push_back(values);
        }
    }
    return drawn;
}

// Chooses which passes a run has. Lighting adds passes to the plain texture pass, and the
// projected stage adds a second texture and makes each submission flush at its end.
struct OverflowCase {
    const char* name;
    bool lighting;
    bool projectedStage;
};

class IndexQueueOverflow : public ::testing::TestWithParam<OverflowCase> {
protected:
    // A 30 × 30 grid (961 vertices, 1800 triangles) after ten triangles of
    // another array, drawn either in one submission or in chunks that each fit
    // the index queue. Returns the fixture holding the result.
    std::unique_ptr<ContextFixture> render(bool inOneSubmission) {
        // Returned by pointer, so the context, the recorded calls and the screen outlive this
        // function and two runs can be compared side by side.
        auto fixture = std::make_unique<ContextFixture>();
        ZentContext& context = fixture->create();
        setIdentityMatrices(context);
        // Flipped to face the eye and tilted: depths 0.9 … 1.5.
        Matrix4 model = kIdentityMatrix;
        // Depth becomes 0.3y − z + 1.2. Because it changes from row to row of the grid, so do the
        // queued w values, and a triangle that picked up vertices of another row would differ in
        // the comparison.
        model[6] = 0.3f;
        model[10] = -1.0f;
        model[14] = 1.2f;
        context.setLighting(GetParam().lighting);
        context.addLight(
            std::make_shared<ZentPointLight>(ZentVector3D{0.2f, 0.3f, 0.1f}, 0.3f, 0.7f, 0.8f));
        context.setMaterial(1.0f, 1.0f, 1.0f, 4.0f);
        context.setTexture(checkerTexture(&context, 32, 4, 0xFFE0C040u, 0xFF4060A0u), 0, 0);
        if (GetParam().projectedStage) {
            Matrix4 projector = kIdentityMatrix;  // s = 16x + 16, t = 16y + 16
            projector[0] = projector[5] = 16.0f;
            projector[12] = projector[13] = 16.0f;
            // Mode 2 with attribute 0 sends the vertex position through the projector, so
            // positions from −1 to 1 land on texture coordinates from 0 to 32.
            context.setTextureStageCount(2);
            context.setTexture(checkerTexture(&context, 32, 8, 0x80000000u, 0x00000000u), 1, 2);
            context.setTextureStage(1, 0, test_support::operator_number::kSourceOver, true, 1,
                                    &projector);
        }

        // 1800 triangles need 5400 indices, more than the queue holds, while the 961 vertices fit
        // easily. It is therefore the index queue that fills up.
        const Grid grid = makeGrid(&context, 30, 32.0f);
        const Grid before = makeGrid(&context, 3, 32.0f);  // 16 vertices
        // Five squares of two triangles each, from a mesh of four by four vertices. Left in the
        // queue, they make the grid's vertices start at 16 instead of 0, so indices written after
        // the mid-submission flush must use the right base.
        const std::uint16_t tenTriangles[30] = {0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5,  2, 3,  7,
                                                2, 7, 6, 4, 5, 9, 4, 9, 8, 5, 6, 10, 5, 10, 9};
        // Off to the right, so that no pixel depends on how the passes of the
        // two submissions interleave.
        Matrix4 aside = model;
        aside[12] = 3.0f;
        context.setModelMatrix(aside.data());
        EXPECT_EQ(context.drawIndexedTriangles(tenTriangles, 30, before.array), kZentSuccess);
        // Changing the model matrix doesn't flush, so the ten triangles keep their shifted
        // positions while the grid is drawn with the original matrix.
        context.setModelMatrix(model.data());
        const std::uint32_t total = std::uint32_t(grid.indices.size());
        if (inOneSubmission) {
            EXPECT_EQ(context.drawIndexedTriangles(grid.indices.data(), total, grid.array),
                      kZentSuccess);
            EXPECT_LE(context.getQueuedIndexCount(), kZentQueueCapacity);
            EXPECT_LE(context.getQueuedVertexCount(), kZentQueueCapacity);
            // Each index left in the queue must refer to a vertex that is still counted. With the
            // projected stage the queue is already empty and the loop has nothing to check.
            for (std::uint32_t i = 0; i < context.getQueuedIndexCount(); ++i)
                EXPECT_LT(context.getIndexQueue()[i], context.getQueuedVertexCount()) << i;
        } else {
            // Sends the ten triangles off alone, so the first chunk starts with an empty queue.
            EXPECT_EQ(context.flush(), kZentSuccess);
            // 2700 is a multiple of 3, so no triangle is split between chunks. The 5400 indices
            // make two chunks, and the flush after each keeps the index queue from filling.
            for (std::uint32_t start = 0; start < total; start += 2700) {
                const std::uint32_t count = std::min<std::uint32_t>(2700, total - start);
                EXPECT_EQ(
                    context.drawIndexedTriangles(grid.indices.data() + start, count, grid.array),
                    kZentSuccess);
                EXPECT_EQ(context.flush(), kZentSuccess);
            }
        }
        // The single submission can leave triangles in the queue, and no flush was called for
        // them. The totals in the test hold only if they are drawn here, before the picture is
        // shown.
        context.swapBuffers();
        return fixture;
    }
};

// The chunked run serves as the reference, since its index queue doesn't overflow. The other run
// must draw the same triangles in the same order within each pass.
TEST_P(IndexQueueOverflow, DrawsEveryTriangleWithItsOwnVertices) {
    const auto whole = render(true);
    const auto chunked = render(false);
    const DrawnTriangles drawnWhole = drawnTriangles(*whole);
    const DrawnTriangles drawnChunked = drawnTriangles(*chunked);

    ASSERT_EQ(drawnWhole.size(), drawnChunked.size());
    for (const auto& [key, list] : drawnChunked) {
        SCOPED_TRACE(testing::Message() << "operator " << key.first << ", source " << key.second);
        ASSERT_NE(key.second, -1);
        ASSERT_TRUE(drawnWhole.count(key));
        const auto& other = drawnWhole.at(key);
        // The specular pass runs only for batches with a visible highlight: the
        // ten triangles flushed alone (always so with two stages) have none.
        const bool specular = key.first == test_support::operator_number::kPlus;
        EXPECT_EQ(list.size(), specular ? 1800u : 1810u) << "no triangle lost or drawn twice";
        // The difference below is unsigned, so a shorter list has to stop the test here or the
        // subtraction would wrap to a huge number.
        ASSERT_GE(other.size(), list.size());
        const std::size_t skipped = other.size() - list.size();
        // With one stage the ten triangles share a batch with the first part of the grid, whose
        // highlight brings them into the specular pass too. They come first there, so the
        // comparison starts ten places later.
        EXPECT_EQ(skipped, specular && !GetParam().projectedStage ? 10u : 0u);
        for (std::size_t i = 0; i < list.size(); ++i)
            ASSERT_EQ(other[skipped + i], list[i]) << "triangle " << i;
    }
    // These two checks make sure the lighting and projected passes ran when asked for. Had a pass
    // been missing from both runs, the loop above would not have noticed.
    EXPECT_EQ(drawnWhole.count({test_support::operator_number::kDestinationIn, 2}),
              GetParam().lighting ? 1u : 0u);
    EXPECT_EQ(drawnWhole.count({test_support::operator_number::kSourceOver, 1}),
              GetParam().projectedStage ? 1u : 0u);

    // The lists ignore how the passes interleave, so the finished pictures are compared as well,
    // pixel by pixel.
    const platform::Bitmap& a = whole->screen->shownBitmap();
    const platform::Bitmap& b = chunked->screen->shownBitmap();
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << ", " << y;
}

// The last argument turns each case's name into part of the test's name. GoogleTest wants such
// names unique and without spaces, hence LitWithProjectedStage in one word.
INSTANTIATE_TEST_SUITE_P(Passes, IndexQueueOverflow,
                         ::testing::Values(OverflowCase{"Unlit", false, false},
                                           OverflowCase{"Lit", true, false},
                                           OverflowCase{"LitWithProjectedStage", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
