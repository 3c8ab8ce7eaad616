// ZentContext: texture-stage records and the extra passes of stages 1 and up.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/context.h"
#include "tests/engine/context_fixture.h"
#include "tests/support/golden.h"

namespace {

using namespace engine_test;
using test_support::operator_number::kDestinationIn;
using test_support::operator_number::kPlus;
using test_support::operator_number::kSourceOver;

// Gives each test a fresh context with one active stage: stage 0 holds base in mode 0. A vertex of
// the shared triangle is three vectors in a row, position, normal and texture coordinates, and the
// tests pick one of them by its index 0, 1 or 2.
class Stages : public ::testing::Test {
protected:
    // Lighting is off so that a flush with one stage yields exactly one triangle batch, which
    // keeps the batch counts in the tests simple. A test that needs the lighting passes switches
    // them on itself.
    void SetUp() override {
        context = &fixture.create();
        setIdentityMatrices(*context);
        context->setLighting(false);
        base = solidTexture(context, 4, 4, 0xFFFFFFFFu);
        other = solidTexture(context, 4, 4, 0xFF000000u);
        context->setTexture(base, 0, 0);
        // One triangle at depth 2, its corners at distinct positions.
        triangle = makeArray(context, {{{-0.5f, -0.5f, 2.0f}, {0, 0, -1}, {1, 2, 1}},
                                       {{0.5f, -0.5f, 2.0f}, {0, 0, -1}, {3, 2, 1}},
                                       {{0.0f, 0.5f, 2.0f}, {0, 0, -1}, {2, 4, 1}}});
    }

    // The assertion returns only from this helper, so a failed submission is reported but the
    // calling test goes on.
    void queueTriangle() { ASSERT_EQ(context->drawTriangles(triangle, 0, 3), kZentSuccess); }
    std::size_t triangleCalls() const { return fixture.recorder->triangleCalls().size(); }
    // Operator and source of every triangle batch, in order.
    std::vector<std::pair<int, const platform::Bitmap*>> passes() const {
        // Each batch is reduced to operator and source bitmap, which is enough to compare the
        // order of passes with a literal list. Tests that look at vertices go to the recorder
        // directly.
        std::vector<std::pair<int, const platform::Bitmap*>> found;
        for (const RecordedCall* call : fixture.recorder->triangleCalls())
            found.push_back({call->op, call->source});
        return found;
    }

    // Members are destroyed in reverse order, so the triangle and the textures let go of their
    // references before the fixture goes. Keep the fixture first.
    ContextFixture fixture;
    ZentContext* context = nullptr;
    std::shared_ptr<ZentTexture> base, other;
    std::shared_ptr<ZentVertexArray> triangle;
};

// The state of a record that was only appended to fill a gap. Attribute and matrix are not checked
// here.
void expectDefault(const TextureStage& stage) {
    EXPECT_EQ(stage.mode, 0);
    EXPECT_EQ(stage.texture, nullptr);
    EXPECT_EQ(stage.op, kSourceOver);
    EXPECT_FALSE(stage.clampW);
    EXPECT_EQ(stage.pass, 0);
}

// --- Records ------------------------------------------------------------------------

TEST_F(Stages, SetTextureFlushesOnlyWhenItReplacesATexture) {
    // With one stage a submission stays queued, so three queued vertices are the probe for the
    // whole test: a flush shows as the count dropping to 0 and one more recorded batch.
    queueTriangle();
    context->setTexture(other, 1, 2);  // an empty stage: no flush
    EXPECT_EQ(context->getQueuedVertexCount(), 3u);
    EXPECT_EQ(context->getTextureStage(1).mode, 2);

    context->setTexture(other, 1, 1);  // the bound texture: nothing changes, not even the mode
    EXPECT_EQ(context->getQueuedVertexCount(), 3u);
    EXPECT_EQ(context->getTextureStage(1).mode, 2);
    EXPECT_EQ(triangleCalls(), 0u);

    context->setTexture(other, 0, 1);  // another texture on stage 0: drawn with the old one first
    EXPECT_EQ(context->getQueuedVertexCount(), 0u);
    ASSERT_EQ(triangleCalls(), 1u);
    // The batch must carry the old bitmap. If the texture were replaced before the flush,
    // triangles queued under base would be drawn with other.
    EXPECT_EQ(fixture.recorder->triangleCalls()[0]->source, base->getBitMap());
    EXPECT_EQ(context->getTextureStage(0).texture, other);
    EXPECT_EQ(context->getTextureStage(0).mode, 1);

    // Stage 0 is now in mode 1, which reads the vector chosen by the attribute, so 2 selects the
    // texture coordinates for the next triangle.
    context->setTextureStage(0, 2, kSourceOver, false, 0, nullptr);
    queueTriangle();
    context->setTexture(nullptr, 0, 0);  // unbinding flushes too
    EXPECT_EQ(context->getQueuedVertexCount(), 0u);
    EXPECT_EQ(triangleCalls(), 2u);
    EXPECT_EQ(context->getTextureStage(0).texture, nullptr);
    // The two owners left are the test's own member and the record of stage 1.
    EXPECT_EQ(other.use_count(), 2) << "released by stage 0, still held by stage 1";
}

TEST_F(Stages, SetTextureOnAStagePastTheEndAppendsDefaultRecords) {
    // Only stage 0 has been set up so far, so naming stage 3 creates records 1, 2 and 3, four in
    // all. The active count stays at 1: binding a texture does not switch a stage on.
    context->setTexture(other, 3, 1);
    EXPECT_EQ(context->getTextureStageRecordCount(), 4u);
    EXPECT_EQ(context->getTextureStageCount(), 1u);
    for (std::uint32_t stage : {1u, 2u}) {
        SCOPED_TRACE(stage);
        expectDefault(context->getTextureStage(stage));
    }
    EXPECT_EQ(context->getTextureStage(3).texture, other);
    EXPECT_EQ(context->getTextureStage(3).mode, 1);
    EXPECT_EQ(context->getTextureStage(0).texture, base);
}

TEST_F(Stages, StageCountOnlyEverAddsRecords) {
    const Matrix4 matrix = translation(1.0f, 2.0f, 3.0f);
    // Unlike setTexture on a far stage, this raises both numbers, the records that exist and the
    // stages that are drawn.
    context->setTextureStageCount(2);
    context->setTexture(other, 1, 2);
    context->setTextureStage(1, 0, kPlus, true, 1, &matrix);
    queueTriangle();  // two stages: flushed at once
    // One batch for the main pass and one for stage 1. With more than one stage the submission
    // flushes at its end, so nothing is left queued.
    EXPECT_EQ(triangleCalls(), 2u);

    context->setTextureStageCount(1);
    EXPECT_EQ(context->getTextureStageCount(), 1u);
    EXPECT_EQ(context->getTextureStageRecordCount(), 2u);
    // Lowering the count only stops stage 1 from being drawn. Its record must survive with
    // everything set above, so that raising the count again brings the stage back as it was.
    const TextureStage& kept = context->getTextureStage(1);
    EXPECT_EQ(kept.texture, other);
    EXPECT_EQ(kept.mode, 2);
    EXPECT_EQ(kept.op, kPlus);
    EXPECT_TRUE(kept.clampW);
    EXPECT_EQ(kept.pass, 1);
    EXPECT_EQ(kept.matrix, matrix);

    // Drops the two batches of the first submission, so that passes() at the end sees only what
    // the last flush draws.
    fixture.recorder->calls.clear();
    queueTriangle();
    EXPECT_EQ(context->getQueuedVertexCount(), 3u) << "one stage: no flush at the end";
    // Going from 1 to 3 appends just one record, since two exist already. The queued triangle
    // stays put and is drawn under whatever count holds at the time of the flush.
    context->setTextureStageCount(3);  // no flush either
    EXPECT_EQ(context->getQueuedVertexCount(), 3u);
    EXPECT_EQ(context->getTextureStageRecordCount(), 3u);
    context->setTextureStageCount(1);
    ASSERT_EQ(context->flush(), kZentSuccess);
    EXPECT_EQ(
        passes(),
        (std::vector<std::pair<int, const platform::Bitmap*>>{{kSourceOver, base->getBitMap()}}))
        << "stage 1 is no longer drawn";
}

TEST_F(Stages, RemoveTextureReleasesTheStagesTexture) {
    // Binding at stage 2 also creates an empty stage 1, which gives the cases below both an empty
    // record and a bound one.
    context->setTexture(other, 2, 0);
    queueTriangle();
    // The result is 1 only when a texture was really released, and 0 for an empty or nonexistent
    // stage. The order of the cases matters: the second removal from stage 2 finds it already
    // empty.
    struct Case {
        std::uint32_t stage;
        int result;
    };
    // Past the end, an empty stage, a bound one, the same one again.
    for (const Case c : {Case{7, 0}, Case{1, 0}, Case{2, 1}, Case{2, 0}}) {
        SCOPED_TRACE(c.stage);
        EXPECT_EQ(context->removeTexture(c.stage), c.result);
    }
    EXPECT_EQ(context->getTextureStage(2).texture, nullptr);
    // Only the test's own reference is left, so the record has truly let go of the texture. The
    // record itself stays, and the count of three below shows it.
    EXPECT_EQ(other.use_count(), 1);
    EXPECT_EQ(context->getTextureStageRecordCount(), 3u);
    EXPECT_EQ(context->getQueuedVertexCount(), 3u) << "no flush";
}

TEST_F(Stages, SetAndResetTextureStage) {
    const Matrix4 first = translation(1.0f, 0.0f, 0.0f);
    queueTriangle();
    context->setTexture(other, 1, 2);
    context->setTextureStage(2, 0, kPlus, true, 1, &first);  // appends up to stage 2
    EXPECT_EQ(context->getTextureStageRecordCount(), 3u);
    context->setTextureStage(1, 1, kDestinationIn, true, 1, &first);
    // A null matrix means "leave the stored one", while attribute, operator, clamp and pass are
    // overwritten by each call. The call before this one is there to store a matrix and an
    // attribute that differ from the defaults.
    context->setTextureStage(1, 0, kPlus, true, 1, nullptr);  // keeps the matrix
    // Held by reference, so the checks after the reset look at the same record and see it change
    // in place.
    const TextureStage& stage = context->getTextureStage(1);
    EXPECT_EQ(stage.attribute, 0);
    EXPECT_EQ(stage.op, kPlus);
    EXPECT_TRUE(stage.clampW);
    EXPECT_EQ(stage.pass, 1);
    EXPECT_EQ(stage.matrix, first);
    EXPECT_EQ(stage.mode, 2) << "the mode belongs to setTexture";

    // The reset covers mode, pass, operator and clamp. The texture stays bound and the matrix
    // stays stored, so a stage that is reset is not the same as one freshly appended.
    context->resetTextureStage(1);
    EXPECT_EQ(stage.mode, 0);
    EXPECT_EQ(stage.pass, 0);
    EXPECT_EQ(stage.op, kSourceOver);
    EXPECT_FALSE(stage.clampW);
    EXPECT_EQ(stage.texture, other);
    EXPECT_EQ(stage.attribute, 0);
    EXPECT_EQ(stage.matrix, first);
    EXPECT_EQ(context->getQueuedVertexCount(), 3u) << "no flush";
}

// --- Extra passes --------------------------------------------------------------------------

TEST_F(Stages, ExtraPassTakesItsCoordinatesFromTheChosenVector) {
    // s' = 4s + 8, t' = 4t, w' = w − 2 (so w' = 0 at depth 2).
    Matrix4 matrix = kIdentityMatrix;
    // Elements 0 and 5 scale x and y, and 12 to 14 hold the translation. For the corner (0.5,
    // -0.5, 2) this gives s' = 4 · 0.5 + 8 = 10, t' = -2 and w' = 2 - 2 = 0, the value that makes
    // the clamp visible.
    matrix[0] = matrix[5] = 4.0f;
    matrix[12] = 8.0f;
    matrix[14] = -2.0f;
    // With perspective on, the chosen or transformed vector is multiplied by 1/depth, here 0.5.
    // With it off the vector goes through unchanged, so each expectation is written with or
    // without that factor.
    struct Case {
        const char* name;
        std::int32_t mode, attribute;
        bool perspective, clampW;
        // The expected (s, t, w) of a corner from its position P and normal N.
        std::function<ZentVector3D(const ZentVector3D&, const ZentVector3D&)> expected;
    };
    const Case cases[] = {
        {"position, perspective", 1, 0, true, false, [](auto p, auto) { return p * 0.5f; }},
        {"position, affine", 1, 0, false, false, [](auto p, auto) { return p; }},
        {"normal", 1, 1, false, false, [](auto, auto n) { return n; }},
        {"transformed position", 2, 0, false, false,
         [](auto p, auto) {
             return ZentVector3D{4 * p.x + 8, 4 * p.y, 0.0f};
         }},
        {"transformed position, w clamped", 2, 0, true, true,
         [](auto p, auto) {
             // The corner with s' = 10 and t' = -2 becomes s = 5 and t = -1. Its w is 0 · 0.5 = 0,
             // which the clamp lifts to kZentEpsilon; the affine case above keeps the plain 0.
             return ZentVector3D{(4 * p.x + 8) * 0.5f, 4 * p.y * 0.5f, kZentEpsilon};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.recorder->calls.clear();
        context->setPerspectiveCorrection(c.perspective);
        context->setTextureStageCount(2);
        // setTexture ignores a call with the texture that is already bound, its mode included.
        // Without this removal the second and later cases would still run in the mode of the
        // first.
        context->removeTexture(1);
        context->setTexture(other, 1, c.mode);
        context->setTextureStage(1, c.attribute, kSourceOver, c.clampW, 0, &matrix);
        queueTriangle();
        // Both passes use the same operator here, so only the source bitmap tells them apart.
        const auto stageCalls = fixture.recorder->callsWith(kSourceOver, other->getBitMap());
        const auto mainCalls = fixture.recorder->callsWith(kSourceOver, base->getBitMap());
        ASSERT_EQ(stageCalls.size(), 1u);
        ASSERT_EQ(mainCalls.size(), 1u);
        EXPECT_EQ(stageCalls[0]->sourceOpacity, 65536);
        EXPECT_EQ(stageCalls[0]->flags, platform::composite::kEngineFlags);
        // Vertex k starts at vector 3k: position there, normal at 3k + 1, texture coordinates at
        // 3k + 2. For corner 1 the main pass therefore reads s = 3, or 1.5 with perspective.
        const ZentVector3D* vectors = triangle->data();
        for (std::uint32_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            const CompositeVertex& drawn = stageCalls[0]->vertices[k];
            const ZentVector3D expected = c.expected(vectors[3 * k], vectors[3 * k + 1]);
            EXPECT_FLOAT_EQ(drawn.s, expected.x);
            EXPECT_FLOAT_EQ(drawn.t, expected.y);
            EXPECT_FLOAT_EQ(drawn.w, expected.z);
            // Exact equality on purpose: the extra pass has to cover the very same screen
            // positions as the main pass, and only its texture coordinates may differ.
            EXPECT_EQ(drawn.x, mainCalls[0]->vertices[k].x);
            EXPECT_EQ(drawn.y, mainCalls[0]->vertices[k].y);
            // The main pass had stage 0's coordinates.
            EXPECT_FLOAT_EQ(mainCalls[0]->vertices[k].s,
                            vectors[3 * k + 2].x * (c.perspective ? 0.5f : 1.0f));
        }
    }
}

TEST_F(Stages, ExtraPassesRunBeforeAndAfterLighting) {
    auto before = solidTexture(context, 2, 2, 0xFF102030u);
    auto after = solidTexture(context, 2, 2, 0xFF405060u);
    auto last = solidTexture(context, 2, 2, 0xFF708090u);
    // Stage 1 runs after lighting and stage 2 before it, so stage number and drawing order
    // disagree. Stages 1 and 3 share a pass and must keep their order by number.
    context->setTextureStageCount(4);
    context->setTexture(after, 1, 1);
    context->setTextureStage(1, 2, kSourceOver, false, 1, nullptr);
    context->setTexture(before, 2, 1);
    context->setTextureStage(2, 2, test_support::operator_number::kSourceIn, false, 0, nullptr);
    context->setTexture(last, 3, 1);
    context->setTextureStage(3, 2, test_support::operator_number::kSourceAtop, false, 1, nullptr);
    // A light at the eye facing the triangle: a full highlight, so both lighting passes run.
    context->addLight(std::make_shared<ZentPointLight>(ZentVector3D{0, 0, 0}, 0.5f, 0.5f, 1.0f));

    // Switching lighting off removes the two ramp batches from the middle and nothing else: six
    // batches with it, four without, and the extra stages keep their order.
    for (const bool lighting : {true, false}) {
        SCOPED_TRACE(lighting);
        fixture.recorder->calls.clear();
        context->setLighting(lighting);
        queueTriangle();
        const platform::Bitmap* ramp = context->getLightingTexture()->getBitMap();
        std::vector<std::pair<int, const platform::Bitmap*>> expected = {
            {kSourceOver, base->getBitMap()},
            {test_support::operator_number::kSourceIn, before->getBitMap()}};
        // Both lighting passes read the same ramp bitmap, so the operator is what identifies them:
        // first the one that multiplies by the ramp's alpha, then the one that adds the highlight.
        if (lighting) {
            expected.push_back({kDestinationIn, ramp});
            expected.push_back({kPlus, ramp});
        }
        expected.push_back({kSourceOver, after->getBitMap()});
        expected.push_back({test_support::operator_number::kSourceAtop, last->getBitMap()});
        EXPECT_EQ(passes(), expected);
    }
}

TEST_F(Stages, AFailingExtraPassReturnsItsCodeAndKeepsTheQueue) {
    // An empty compositorResult means the failure must come from the stage's own setup. Otherwise
    // it is the code that the compositor is made to return for this stage.
    struct Case {
        const char* name;
        std::uint8_t pass;
        std::function<void(ZentContext&, const std::shared_ptr<ZentTexture>&)> configure;
        std::optional<int> compositorResult;
        int result;
    };
    // setTextureStage overwrites the pass as well, so the stage's current pass is read back and
    // handed in again. A fixed value here would move some cases to the wrong side of lighting.
    const auto withMode = [](std::int32_t mode, std::int32_t attribute) {
        return [=](ZentContext& context, const std::shared_ptr<ZentTexture>& texture) {
            context.setTexture(texture, 1, mode);
            context.setTextureStage(1, attribute, kSourceOver, false,
                                    context.getTextureStage(1).pass, nullptr);
        };
    };
    const Case cases[] = {
        // Mode 0 on stage 1 reads vector 3, which our three-vector vertices do not have.
        {"mode 0 reads a vector that does not exist", 0, withMode(0, 0), std::nullopt,
         kZentFailure},
        {"attribute past the vertex", 1, withMode(1, 3), std::nullopt, kZentFailure},
        {"negative attribute", 0, withMode(2, -1), std::nullopt, kZentFailure},
        {"no texture", 0, [](ZentContext&, const auto&) {}, std::nullopt, kZentFailure},
        {"no texture after lighting", 1, [](ZentContext&, const auto&) {}, std::nullopt,
         kZentFailure},
        {"texture without a bitmap", 0,
         [](ZentContext& context, const auto&) {
             context.setTexture(textureWithoutBitmap(&context), 1, 1);
         },
         std::nullopt, kZentFailure},
        {"unknown operator", 1,
         [](ZentContext& context, const auto& texture) {
             context.setTexture(texture, 1, 1);
             context.setTextureStage(1, 2, 99, false, 1, nullptr);
         },
         std::nullopt, kZentUnsupported},
        {"compositor failure", 0, withMode(1, 2), 1, kZentFailure},
        {"compositor refusal", 1, withMode(1, 2), 3, kZentUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed flush keeps its triangles, so a context shared between the cases would carry
        // them into the next one. Lighting is not switched off here either, because the check at
        // the end of the loop counts the lighting batches.
        ContextFixture local;
        ZentContext& ctx = local.create();
        setIdentityMatrices(ctx);
        auto stageZero = solidTexture(&ctx, 4, 4, 0xFFFFFFFFu);
        auto stageOne = solidTexture(&ctx, 4, 4, 0x80FF0000u);
        ctx.setTexture(stageZero, 0, 0);
        ctx.setTextureStageCount(2);
        // Sets the pass before configure runs, so that the cases without a texture, whose
        // configure does nothing, still fail on the intended side of lighting.
        ctx.setTextureStage(1, 2, kSourceOver, false, c.pass, nullptr);
        c.configure(ctx, stageOne);
        local.recorder->overrideResult =
            [&](const RecordedCall& call) -> std::optional<platform::composite::Result> {
            // Only batches drawn with stage 1's bitmap are overridden. The main and lighting
            // passes keep their own results, so the failure is pinned to the extra pass.
            if (call.source != stageOne->getBitMap() || !c.compositorResult) return std::nullopt;
            return platform::composite::Result(*c.compositorResult);
        };
        // Kept alive: the queued triangles' stage passes read it at every flush.
        auto array =
            makeArray(&ctx, {{{-0.5f, -0.5f, 2.0f}}, {{0.5f, -0.5f, 2.0f}}, {{0, 0.5f, 2.0f}}});
        // With two stages this call flushes at its end, and that flush already fails. The
        // submission still reports success, and the code comes out only at the explicit flush
        // below.
        ASSERT_EQ(ctx.drawTriangles(array, 0, 3), kZentSuccess)
            << "the flush at the end of a submission is not examined";
        EXPECT_EQ(ctx.getQueuedVertexCount(), 3u);
        // The flush inside the submission has already recorded a main pass. Without clearing, the
        // count of one below would see two.
        local.recorder->calls.clear();
        EXPECT_EQ(ctx.flush(), c.result);
        EXPECT_EQ(ctx.getQueuedVertexCount(), 3u);
        // The main pass was drawn; lighting only when the failing stage comes after it.
        const auto lightingCalls =
            local.recorder->callsWith(kDestinationIn, ctx.getLightingTexture()->getBitMap());
        EXPECT_EQ(local.recorder->callsWith(kSourceOver, stageZero->getBitMap()).size(), 1u);
        // A failing stage ends the flush where it stands. In pass 0 that is before lighting, in
        // pass 1 after it, while the main pass has been drawn in both cases.
        EXPECT_EQ(lightingCalls.size(), c.pass == 1 ? 1u : 0u);
    }
}

// Checks the queue invariants after every submission.
void expectQueueWithinCapacity(const ZentContext& context) {
    // Without indices the vertices themselves form the triangles, so their number must be a
    // multiple of three. With indices only the index count must be, since vertices may be shared.
    const std::uint32_t vertices = context.getQueuedVertexCount(),
                        indices = context.getQueuedIndexCount();
    ASSERT_LE(vertices, kZentQueueCapacity);
    ASSERT_LE(indices, kZentQueueCapacity);
    EXPECT_EQ(indices % 3, 0u);
    if (indices == 0) {
        EXPECT_EQ(vertices % 3, 0u);
    }
    // An index at or beyond the vertex count would make a later flush read vertices that are not
    // queued, which is what a wrong base after a restart would cause.
    for (std::uint32_t i = 0; i < indices; ++i)
        ASSERT_LT(context.getIndexQueue()[i], vertices) << i;
}

TEST_F(Stages, AQueueKeptByFailingPassesNeverOutgrowsItsCapacity) {
    // Stage 1 has no texture: every flush fails after its main pass and keeps
    // the queues, so each submission starts on a queue that is nearly full.
    context->setTextureStageCount(2);
    auto plain = makeVisibleArray(context, 2997);
    auto tail = makeVisibleArray(context, 9);
    auto shared = makeVisibleArray(context, 2990);
    const Grid grid = makeGrid(context, 30, 4.0f);
    context->setModelMatrix(translation(0.0f, 0.0f, 1.0f).data());
    // 2997 indices over 2990 vertices: the last seven, 2990 to 2996, wrap round to 0 to 6. The
    // index queue thus fills ahead of the vertex queue.
    std::vector<std::uint16_t> sharedIndices(2997);
    for (std::size_t i = 0; i < sharedIndices.size(); ++i)
        sharedIndices[i] = std::uint16_t(i % 2990);
    const std::uint16_t few[6] = {0, 1, 2, 3, 4, 5};

    // The steps depend on each other, since each starts on the queue left by the one before. The
    // first two offer 2997 + 9 = 3006 vertices and 6 stay queued, so the restart comes after 3000.
    // Changing between plain and indexed triangles needs a flush first, and clear() empties the
    // queue for the indexed half.
    const std::function<int()> steps[] = {
        [&] { return context->drawTriangles(plain, 0, 2997); },         // kept: 2997 vertices
        [&] { return context->drawTriangles(tail, 0, 9); },             // fills, restarts, keeps 6
        [&] { return context->drawIndexedTriangles(few, 6, shared); },  // the form change fails
        [&] { return context->clear(); },
        [&] {
            return context->drawIndexedTriangles(sharedIndices.data(), 2997, shared);
        },  // kept: 2990 / 2997
        [&] {
            return context->drawIndexedTriangles(few, 6, tail);
        },  // fills the index queue: restarts at base 0
        [&] {
            return context->drawIndexedTriangles(grid.indices.data(),
                                                 std::uint32_t(grid.indices.size()), grid.array);
        },  // fills mid-call
        [&] {
            return context->drawIndexedTriangles(few, 6, plain);
        },                                                       // does not fit: restarts at base 0
        [&] { return context->drawTriangles(plain, 0, 2997); },  // the form change fails
    };
    // Only the two form changes, steps 2 and 8, report failure: they cannot go on until the old
    // triangles are drawn. In the other steps the failing flush does not reach the caller.
    const int results[] = {kZentSuccess, kZentSuccess, kZentFailure, kZentSuccess, kZentSuccess,
                           kZentSuccess, kZentSuccess, kZentSuccess, kZentFailure};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i](), results[i]);
        expectQueueWithinCapacity(*context);
        // A fatal assertion inside the helper leaves only the helper, so the loop has to stop by
        // itself before it works on with a broken queue.
        if (HasFatalFailure()) return;
    }
    // What step 7 left behind: the 2997 vertices of plain with six indices. The refused step 8
    // must not have touched either queue.
    EXPECT_EQ(context->getQueuedVertexCount(), 2997u);
    EXPECT_EQ(context->getQueuedIndexCount(), 6u);
}

TEST_F(Stages, AnExtraPassNeverReadsPastTheCurrentArray) {
    // Triangles of a large array kept by a failing pass, then a submission of a
    // small one: the queued source indices no longer fit the current array.
    context->setTextureStageCount(2);
    auto large = makeVisibleArray(context, 30);
    auto small = makeVisibleArray(context, 3);
    // Stage 1 has no texture yet, so the flush at the end of each submission fails and both sets
    // of triangles stay: 30 + 3 = 33.
    ASSERT_EQ(context->drawTriangles(large, 0, 30), kZentSuccess);
    ASSERT_EQ(context->drawTriangles(small, 0, 3), kZentSuccess);
    ASSERT_EQ(context->getQueuedVertexCount(), 33u);
    // Stage 1 was empty, so binding here does not flush and the mixed queue is still in place for
    // the next call.
    context->setTexture(other, 1, 1);
    context->setTextureStage(1, 0, kSourceOver, false, 0, nullptr);
    // The pass would look up source vertices as high as 29 in an array of 3. It has to refuse
    // before anything is drawn, so no batch with this texture may appear.
    EXPECT_EQ(context->flush(), kZentFailure);
    EXPECT_EQ(context->getQueuedVertexCount(), 33u);
    EXPECT_TRUE(fixture.recorder->callsWith(kSourceOver, other->getBitMap()).empty());
}

TEST_F(Stages, ARefusedSubmissionLeavesTheQueuedTrianglesArray) {
    // Triangles queued with one stage, then a second stage switched on without
    // a flush: its pass reads the array of the queued triangles, whatever
    // refused submission came in between.
    queueTriangle();
    context->setTextureStageCount(2);
    context->setTexture(other, 1, 1);
    context->setTextureStage(1, 0, kSourceOver, false, 0, nullptr);  // positions as coordinates
    // Positions far from the triangle's own, so that a pass reading the refused array would show
    // coordinates made from 7 instead of values within ±0.25.
    std::vector<Vertex> elsewhere(3, Vertex{{7.0f, 7.0f, 7.0f}});
    auto refused = makeArray(context, elsewhere);
    // Replacing a bound texture would flush the queue that this test needs. Removing it and then
    // binding to the empty stage does not, and it also lets the new mode take effect.
    context->removeTexture(0);
    context->setTexture(base, 0, 1);
    context->setTextureStage(0, 5, kSourceOver, false, 0, nullptr);  // a vector the vertices lack
    EXPECT_EQ(context->drawTriangles(refused, 0, 3), kZentInvalidArgument);
    context->setTextureStage(0, 2, kSourceOver, false, 0, nullptr);

    ASSERT_EQ(context->flush(), kZentSuccess);
    const auto stageCalls = fixture.recorder->callsWith(kSourceOver, other->getBitMap());
    ASSERT_EQ(stageCalls.size(), 1u);
    for (std::uint32_t k = 0; k < 3; ++k) {
        // Half of the position, because the triangle lies at depth 2. Corner 1 at (0.5, -0.5) must
        // give s = 0.25 and t = -0.25.
        const ZentVector3D expected = triangle->data()[3 * k] * 0.5f;
        EXPECT_EQ(stageCalls[0]->vertices[k].s, expected.x) << k;
        EXPECT_EQ(stageCalls[0]->vertices[k].t, expected.y) << k;
    }
}

// --- Golden image ----------------------------------------------------------------------------

TEST(StagesGolden, LitQuadWithAProjectedTextureAfterLighting) {
    // Compares the whole shown picture with a stored one within a tolerance, where the tests above
    // check single batches and coordinates.
    const auto rendered = renderQuadScene(true, true);
    EXPECT_TRUE(test_support::matchesGolden(rendered->screen->shownBitmap(),
                                            "engine/0002_lit_quad_projected_texture",
                                            kQuadSceneTolerance));
}

}  // namespace
