// ZentContext: lights, the material, the lighting ramp and the lighting pass.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "engine/context.h"
#include "tests/engine/context_fixture.h"
#include "tests/support/golden.h"

namespace {

using namespace engine_test;
using test_support::operator_number::kDestinationIn;
using test_support::operator_number::kPlus;

// Texel i is white with alpha i, so a brightness from 0 to 1 can be looked up as texel brightness
// × 255. Composited with kDestinationIn, the texel's alpha scales what is already drawn; with
// kPlus it adds white.
TEST(LightingTexture, IsAWhiteRampOfAlpha) {
    ContextFixture fixture;
    ZentContext& context = fixture.create();
    const ZentTexture* ramp = context.getLightingTexture();
    ASSERT_NE(ramp, nullptr);
    ASSERT_NE(ramp->getBitMap(), nullptr);
    EXPECT_EQ(ramp->getWidth(), 256);
    EXPECT_EQ(ramp->getHeight(), 1);
    const platform::Bitmap& bitmap = *ramp->getBitMap();
    EXPECT_EQ(bitmap.pixel(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(bitmap.pixel(1, 0), 0x01FFFFFFu);
    EXPECT_EQ(bitmap.pixel(255, 0), 0xFFFFFFFFu);
    // The counter is unsigned because 255 << 24 does not fit a signed 32-bit integer.
    for (std::uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(bitmap.pixel(int(i), 0), (i << 24) | 0x00FFFFFFu) << i;
}

// One triangle whose first vertex sits at eye position (0, 0, −2), depth 2,
// with a given normal; lights are placed in eye space through the view matrix.
class LightingPass : public ::testing::Test {
protected:
    // Lighting stays at its default, which is on. A stage-0 texture is needed because a flush
    // without one stops before it draws anything.
    void SetUp() override {
        context = &fixture.create();
        context->setProjectionMatrix(perspective(1.0f, 1.0f).data());
        context->setViewMatrix(translation(0.0f, 0.0f, -2.0f).data());
        context->setModelMatrix(kIdentityMatrix.data());
        stageZero = solidTexture(context, 4, 4, 0xFFFFFFFFu);
        context->setTexture(stageZero, 0, 0);
    }

    // All three vertices share the normal, but the tests mostly read vertex 0, which sits at the
    // model's origin and so straight ahead of the eye at depth 2.
    void queueTriangle(const ZentVector3D& normal) {
        auto array = makeArray(context, {{{0.0f, 0.0f, 0.0f}, normal},
                                         {{0.5f, 0.0f, 0.0f}, normal},
                                         {{0.0f, 0.5f, 0.0f}, normal}});
        ASSERT_EQ(context->drawTriangles(array, 0, 3), kZentSuccess);
    }

    // The world position whose eye position is e.
    static ZentVector3D atEye(const ZentVector3D& e) { return {e.x, e.y, e.z + 2.0f}; }

    // Finds lighting passes by their source bitmap and tells the two kinds apart by operator:
    // kDestinationIn darkens by ambient plus diffuse, and kPlus adds the highlight. The main pass
    // has another source and never matches.
    std::vector<const RecordedCall*> rampCalls(int op) const {
        return fixture.recorder->callsWith(op, context->getLightingTexture()->getBitMap());
    }

    ContextFixture fixture;
    ZentContext* context = nullptr;
    std::shared_ptr<ZentTexture> stageZero;
};

TEST_F(LightingPass, SumsTheLightsIntoRampCoordinates) {
    struct Light {
        ZentVector3D eyePosition;
        float ambient, diffuse, specular;
    };
    struct Case {
        const char* name;
        ZentVector3D normal;
        std::vector<Light> lights;
        std::array<float, 4> material;
        bool perspective;
        // The sums over all lights after scaling by the material. A negative ambient sum is raised
        // to 0, but sums above 1 are kept, as the specular 2.0 of the material case shows.
        float ambient, diffuse, specular;
        // Ambient plus diffuse, limited to 1, times 255. For the example light 0.4 + 0.9 = 1.3 is
        // limited and gives 255; facing away leaves 0.4, which gives 102.
        float u;                         // the ramp texel of the first pass
        // Set when the specular sum exceeds 1/255, about 0.00392, so 0.0039 skips the second pass
        // and 0.004 runs it.
        std::optional<float> specularU;  // of the second, when it runs
    };
    // Placed at the eye, straight in front of vertex 0. With the normal (0, 0, 1) the diffuse and
    // specular factors are both 1, so the light's own numbers appear unchanged in the sums.
    const Light example{{0, 0, 0}, 0.4f, 0.9f, 1.0f};
    const std::array<float, 4> plain{1.0f, 1.0f, 1.0f, 16.0f};
    // clang-format off
    const Case cases[] = {
        {"facing the light", {0, 0, 1}, {example}, plain, true, 0.4f, 0.9f, 1.0f, 255.0f, 255.0f},
        // The highlight is added although the surface faces away from the light.
        {"facing away", {0, 0, -1}, {example}, plain, true, 0.4f, 0.0f, 1.0f, 102.0f, 255.0f},
        {"facing the light, affine", {0, 0, 1}, {example}, plain, false,
         0.4f, 0.9f, 1.0f, 255.0f, 255.0f},
        {"half a highlight", {0, 0, 1}, {{{0, 0, 0}, 0.1f, 0.2f, 0.5f}}, plain, true,
         0.1f, 0.2f, 0.5f, 0.3f * 255.0f, 127.5f},
        {"material", {0, 0, 1}, {example}, {0.5f, 0.5f, 2.0f, 16.0f}, true,
         0.2f, 0.45f, 2.0f, 0.65f * 255.0f, 255.0f},
        {"two lights", {0, 0, 1}, {{{0, 0, 0}, 0.1f, 0.2f, 0.0f}, {{0, 0, 0}, 0.3f, 0.1f, 0.0f}}, plain, true,
         0.4f, 0.3f, 0.0f, 0.7f * 255.0f, std::nullopt},
        {"negative ambient", {0, 0, 1}, {{{0, 0, 0}, -0.5f, 0.6f, 0.0f}}, plain, true,
         0.0f, 0.6f, 0.0f, 0.6f * 255.0f, std::nullopt},
        {"light behind the surface", {0, 0, 1}, {{{0, 0, -4}, 0.25f, 0.9f, 0.0f}}, plain, true,
         0.25f, 0.0f, 0.0f, 0.25f * 255.0f, std::nullopt},
        {"highlight below 1/255", {0, 0, 1}, {{{0, 0, 0}, 0.0f, 0.5f, 0.0039f}}, plain, true,
         0.0f, 0.5f, 0.0039f, 127.5f, std::nullopt},
        {"highlight above 1/255", {0, 0, 1}, {{{0, 0, 0}, 0.0f, 0.5f, 0.004f}}, plain, true,
         0.0f, 0.5f, 0.004f, 127.5f, 0.004f * 255.0f},
        {"no lights", {0, 0, 1}, {}, plain, true, 0.0f, 0.0f, 0.0f, 0.0f, std::nullopt},
    };
    // clang-format on
    context->setAlpha(0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.recorder->calls.clear();
        // The context is shared by all cases, so the lights of the case before have to go or they
        // would be added to this one's sums.
        context->removeAllLights();
        for (const Light& light : c.lights)
            context->addLight(std::make_shared<ZentPointLight>(
                atEye(light.eyePosition), light.ambient, light.diffuse, light.specular));
        context->setMaterial(c.material[0], c.material[1], c.material[2], c.material[3]);
        context->setPerspectiveCorrection(c.perspective);
        queueTriangle(c.normal);
        ASSERT_EQ(context->flush(), kZentSuccess);

        // Read after the flush, since the three sums belong to the lighting pass. The entry stays
        // readable although the queue has been emptied.
        const VertexInfo& info = context->getVertexInfo()[0];
        EXPECT_FLOAT_EQ(info.ambient, c.ambient);
        EXPECT_FLOAT_EQ(info.diffuse, c.diffuse);
        EXPECT_FLOAT_EQ(info.specular, c.specular);

        // Ramp coordinates point at the centre of texel u (hence + 0.5).
        const auto shade = rampCalls(kDestinationIn);
        ASSERT_EQ(shade.size(), 1u);
        const CompositeVertex& first = shade[0]->vertices[0];
        // The coordinate is stored multiplied by w, and dividing by w gives the texel position
        // back. Brightness 0.4 is u = 102, so 102.5 is expected.
        EXPECT_FLOAT_EQ(first.s / first.w, c.u + 0.5f);
        EXPECT_EQ(first.t, 0.0f);
        // With perspective correction w is 1 / depth, here 1 / 2; without it every vertex has 1.
        EXPECT_EQ(first.w, c.perspective ? 0.5f : 1.0f);
        EXPECT_FALSE(shade[0]->sourceOpacity.has_value())
            << "multiplied without the global opacity";
        EXPECT_EQ(shade[0]->flags, platform::composite::kEngineFlags);

        const auto highlight = rampCalls(kPlus);
        // The highlight pass is left out altogether when it would add nothing visible.
        ASSERT_EQ(highlight.size(), c.specularU ? 1u : 0u);
        if (c.specularU) {
            const CompositeVertex& lit = highlight[0]->vertices[0];
            EXPECT_FLOAT_EQ(lit.s / lit.w, *c.specularU + 0.5f);
            // Half of 65536. The added highlight follows the global opacity of 0.5, unlike the
            // darkening pass, which carries no opacity at all.
            EXPECT_EQ(highlight[0]->sourceOpacity, 32768);
            // The passes go after the main pass, over the same triangle.
            EXPECT_EQ(lit.x, shade[0]->vertices[0].x);
        }
        // The first recorded call must be the textured main pass, because the ramp passes change
        // pixels which that pass has drawn.
        EXPECT_EQ(fixture.recorder->triangleCalls()[0]->source, stageZero->getBitMap());
    }
}

TEST_F(LightingPass, RecordsEyeSpaceDataAsSubmitted) {
    context->addLight(std::make_shared<ZentPointLight>(ZentVector3D{0, 0, 0}, 0.1f, 0.1f, 0.1f));
    // A quarter turn about z takes the x axis to the y axis, so a missed model matrix or a wrong
    // order of matrices shows in the numbers.
    context->setModelMatrix(rotationZ(std::numbers::pi_v<float> / 2).data());
    // The normal has length 2 on purpose: it must come back as (0, 2, 0). There is no flush in
    // this test, so the data has to be recorded when the triangle is submitted.
    queueTriangle({2.0f, 0.0f, 0.0f});
    const VertexInfo& second = context->getVertexInfo()[1];
    // (0.5, 0, 0) turned to (0, 0.5, 0), then 2 away from the eye; the normal
    // turned alike and not renormalised.
    EXPECT_NEAR(second.eyePosition.x, 0.0f, 1e-6f);
    EXPECT_NEAR(second.eyePosition.y, 0.5f, 1e-6f);
    EXPECT_NEAR(second.eyePosition.z, -2.0f, 1e-6f);
    EXPECT_NEAR(second.eyeNormal.x, 0.0f, 1e-6f);
    EXPECT_NEAR(second.eyeNormal.y, 2.0f, 1e-6f);
    EXPECT_NEAR(second.eyeNormal.z, 0.0f, 1e-6f);
}

// With no lights the brightness is 0, so the ramp is read at its texel of alpha 0 and
// kDestinationIn multiplies the drawn colour down to black.
TEST_F(LightingPass, WithoutLightsEveryPixelTurnsBlack) {
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    context->setClearColour(red);
    context->clear();
    // A quad over the whole centre of the screen.
    auto array = makeArray(context, {{{-0.5f, -0.5f, 0}},
                                     {{0.5f, -0.5f, 0}},
                                     {{0.5f, 0.5f, 0}},
                                     {{-0.5f, -0.5f, 0}},
                                     {{0.5f, 0.5f, 0}},
                                     {{-0.5f, 0.5f, 0}}});
    ASSERT_EQ(context->drawTriangles(array, 0, 6), kZentSuccess);
    // Flushes the quad with its lighting pass and then shows the result, so no separate flush is
    // needed.
    context->swapBuffers();
    EXPECT_TRUE(rampCalls(kPlus).empty());
    const platform::Bitmap& shown = fixture.screen->shownBitmap();
    // A 14 × 14 block around the screen's centre, with the mask leaving alpha out of the
    // comparison.
    for (int y = 25; y < 39; ++y)
        for (int x = 25; x < 39; ++x)
            ASSERT_EQ(shown.pixel(x, y) & 0x00FFFFFFu, 0u) << x << ", " << y;
    // A corner outside the quad keeps the red of the clear, so the darkening stays within the
    // drawn triangles.
    EXPECT_EQ(shown.pixel(2, 2), 0xFFFF0000u);
}

TEST_F(LightingPass, MaterialChangesFlushFirst) {
    context->setLighting(false);
    context->setMaterial(0.5f, 0.6f, 0.7f, 8.0f);
    const std::array<float, 4> current{0.5f, 0.6f, 0.7f, 8.0f};
    // Round −1 changes nothing and must not flush. Rounds 0 to 3 each raise one of the four values
    // by 0.25, so a comparison that forgets one of them fails in its own round.
    for (int changed = -1; changed < 4; ++changed) {
        SCOPED_TRACE(changed);
        fixture.recorder->calls.clear();
        queueTriangle({0, 0, 1});
        std::array<float, 4> values = current;
        if (changed >= 0) values[std::size_t(changed)] += 0.25f;
        context->setMaterial(values[0], values[1], values[2], values[3]);
        EXPECT_EQ(fixture.recorder->triangleCalls().size(), changed >= 0 ? 1u : 0u);
        EXPECT_EQ(context->getQueuedVertexCount(), changed >= 0 ? 0u : 3u);
        float shininess = 0.0f;
        EXPECT_EQ(context->getMaterial(&shininess), ZentVector3D(values[0], values[1], values[2]));
        EXPECT_EQ(shininess, values[3]);
        context->setMaterial(current[0], current[1], current[2], current[3]);
        // In round −1 the triangle is still queued here. Without this clear the next round would
        // start with three vertices too many.
        context->clear();
    }
    queueTriangle({0, 0, 1});
    context->setMaterial(ZentVector3D{0.5f, 0.6f, 0.7f}, 8.0f);
    EXPECT_EQ(context->getQueuedVertexCount(), 3u) << "the same material given as a vector";
    context->setMaterial(ZentVector3D{0.5f, 0.6f, 0.7f}, 9.0f);
    EXPECT_EQ(context->getQueuedVertexCount(), 0u);
    // The shininess pointer is optional; null asks for the three factors alone.
    EXPECT_EQ(context->getMaterial(nullptr), ZentVector3D(0.5f, 0.6f, 0.7f));
}

TEST_F(LightingPass, TheLightListKeepsInsertionOrderAndNeverFlushes) {
    auto first = std::make_shared<ZentPointLight>(ZentVector3D{1, 2, 3}, 0.1f, 0.2f, 0.3f);
    auto second = std::make_shared<ZentPointLight>(ZentVector3D{4, 5, 6}, 0.4f, 0.5f, 0.6f);
    // Never added to the context, so removing it must find nothing.
    auto stranger = std::make_shared<ZentPointLight>(ZentVector3D{}, 0.0f, 0.0f, 0.0f);
    queueTriangle({0, 0, 1});
    context->addLight(first);
    EXPECT_EQ(context->getLight(1), nullptr) << "one past the only light";
    context->addLight(second);
    // The same light may be in the list more than once, and each entry counts separately.
    context->addLight(first);
    EXPECT_EQ(context->getLightCount(), 3u);
    EXPECT_EQ(context->getLight(0), first);
    EXPECT_EQ(context->getLight(1), second);
    EXPECT_EQ(context->getLight(2), first);
    EXPECT_EQ(context->getLight(3), nullptr) << "an index equal to the count";
    EXPECT_EQ(context->getLight(-1), nullptr);

    // The list first, second, first becomes second, first. The return value tells whether an entry
    // was found.
    EXPECT_EQ(context->removeLight(first), 1);  // only the first entry
    EXPECT_EQ(context->getLightCount(), 2u);
    EXPECT_EQ(context->getLight(0), second);
    EXPECT_EQ(context->getLight(1), first);
    EXPECT_EQ(context->removeLight(stranger), 0);
    EXPECT_EQ(context->removeLight(nullptr), 0);
    EXPECT_EQ(context->removeLight(first), 1);
    EXPECT_EQ(context->removeLight(first), 0);
    // Both entries are gone, so the context has let go of its references and the test's own
    // pointer is the last one.
    EXPECT_EQ(first.use_count(), 1);
    context->removeAllLights();
    EXPECT_EQ(context->getLightCount(), 0u);
    EXPECT_EQ(second.use_count(), 1);
    // The triangle queued at the start is still waiting after all these changes. Code that wants
    // it drawn with the old lights has to flush before it edits the list.
    EXPECT_EQ(context->getQueuedVertexCount(), 3u);
}

// An empty reference in the list would crash the next lighting pass: it is
// refused, and the lighting pass still runs with the lights already there.
TEST_F(LightingPass, AnEmptyLightIsRefused) {
    context->addLight(std::make_shared<ZentPointLight>(ZentVector3D{0, 0, 5}, 0.4f, 0.9f, 1.0f));
    std::string message;
    try {
        // Refused by throwing a std::string, as the constructor does, and before the list is
        // changed.
        context->addLight(nullptr);
    } catch (const std::string& thrown) {
        message = thrown;
    }
    EXPECT_EQ(message, "ERROR: A NULL pointer was passed to ZentContext::addLight()");
    EXPECT_EQ(context->getLightCount(), 1u);
    queueTriangle({0, 0, 1});
    EXPECT_EQ(context->flush(), kZentSuccess);
    EXPECT_EQ(rampCalls(kDestinationIn).size(), 1u);
}

// Intensities are given as ambient, diffuse, specular and read back as one vector in that order.
// Both setters replace all three.
TEST(PointLight, KeepsItsPositionAndIntensities) {
    ZentPointLight light({1.0f, 2.0f, 3.0f}, 0.1f, 0.2f, 0.3f);
    EXPECT_EQ(light.getPosition(), ZentVector3D(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(light.getIntensities(), ZentVector3D(0.1f, 0.2f, 0.3f));
    light.setPosition({4.0f, 5.0f, 6.0f});
    light.setIntensities(0.7f, 0.8f, 0.9f);
    EXPECT_EQ(light.getPosition(), ZentVector3D(4.0f, 5.0f, 6.0f));
    EXPECT_EQ(light.getIntensities(), ZentVector3D(0.7f, 0.8f, 0.9f));
    light.setIntensities(ZentVector3D{0.5f, 0.25f, 0.125f});
    EXPECT_EQ(light.getIntensities(), ZentVector3D(0.5f, 0.25f, 0.125f));
}

// --- Degenerate vertices ---------------------------------------------------------------------

struct DegenerateCase {
    const char* name;
    bool atLight;  // else at the eye
};

class DegenerateVertex : public ::testing::TestWithParam<DegenerateCase> {
protected:
    // An 8 × 8 grid of cells has 9 × 9 = 81 corners, numbered 0 to 80, so the extra vertex gets
    // index 81.
    static constexpr std::uint32_t kGridVertices = 81;

    // An 8 × 8 grid two units in front of the eye, plus one vertex at the eye
    // used by one triangle; the light sits on the grid's centre vertex (40) or
    // elsewhere. Triangles using `skipped` are left out.
    std::unique_ptr<ContextFixture> render(std::optional<std::uint32_t> skipped) {
        // Returned to the caller as a whole, because both the vertex data and the shown bitmap are
        // read after rendering.
        auto fixture = std::make_unique<ContextFixture>();
        ZentContext& context = fixture->create();
        // Marks pixels that nothing has drawn. The texture is grey and the ramp white, so lit
        // pixels keep three equal channels and cannot turn into this green.
        const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
        context.setClearColour(green);
        context.clear();
        context.setProjectionMatrix(perspective(1.0f, 1.0f).data());
        context.setViewMatrix(translation(0.0f, 0.0f, -2.0f).data());
        context.setModelMatrix(kIdentityMatrix.data());
        context.setTexture(checkerTexture(&context, 16, 2, 0xFFC0C0C0u, 0xFF606060u), 0, 0);
        // The world origin is the grid's centre, vertex 4 × 9 + 4 = 40. A light placed there has a
        // direction of zero length to that vertex.
        const ZentVector3D lightPosition =
            GetParam().atLight ? ZentVector3D{0, 0, 0} : ZentVector3D{0.3f, 0.3f, 1.0f};
        context.addLight(std::make_shared<ZentPointLight>(lightPosition, 0.2f, 0.7f, 0.9f));

        const Grid grid = makeGrid(&context, 8, 16.0f);
        auto array = std::make_shared<ZentVertexArray>(&context, kGridVertices + 1);
        // Each vertex takes three consecutive vectors, so the grid fills entries 0 to 242 and the
        // extra vertex takes 243 to 245.
        std::copy(grid.array->data(), grid.array->data() + 3 * kGridVertices,
                  array->getVertices().get());
        // The view matrix moves z = 2 to 0, so this vertex coincides with the eye and its
        // direction to the eye has zero length.
        array->getVertices()[3 * kGridVertices] = {0.0f, 0.0f, 2.0f};  // the eye
        array->getVertices()[3 * kGridVertices + 1] = {0.0f, 0.0f, 1.0f};
        array->getVertices()[3 * kGridVertices + 2] = {0.0f, 0.0f, 1.0f};

        std::vector<std::uint16_t> indices = grid.indices;
        indices.insert(indices.end(), {std::uint16_t(kGridVertices), 0, 1});
        std::vector<std::uint16_t> kept;
        for (std::size_t i = 0; i < indices.size(); i += 3) {
            // Without a vertex to skip this is false for each triangle, and the whole list is
            // kept.
            const bool uses = skipped && (indices[i] == *skipped || indices[i + 1] == *skipped ||
                                          indices[i + 2] == *skipped);
            if (!uses)
                kept.insert(kept.end(), indices.begin() + std::ptrdiff_t(i),
                            indices.begin() + std::ptrdiff_t(i + 3));
        }
        EXPECT_EQ(context.drawIndexedTriangles(kept.data(), std::uint32_t(kept.size()), array),
                  kZentSuccess);
        // All 82 vertices are queued even when the triangles using one of them were left out.
        // Indices therefore mean the same vertex in both renders.
        EXPECT_EQ(context.getQueuedVertexCount(), kGridVertices + 1);
        EXPECT_EQ(context.flush(), kZentSuccess);
        context.swapBuffers();
        return fixture;
    }
};

TEST_P(DegenerateVertex, ItsNaNStaysWithinItsOwnTriangles) {
    const std::uint32_t degenerate = GetParam().atLight ? 40 : kGridVertices;
    const auto whole = render(std::nullopt);
    // The reference picture: the same scene, drawn without the triangles that touch the degenerate
    // vertex.
    const auto without = render(degenerate);

    // The degenerate vertex has a term that is not a number; every other vertex is lit normally.
    const VertexInfo* info = whole->context->getVertexInfo();
    for (std::uint32_t k = 0; k <= kGridVertices; ++k) {
        SCOPED_TRACE(k);
        const bool finite = std::isfinite(info[k].ambient) && std::isfinite(info[k].diffuse) &&
                            std::isfinite(info[k].specular);
        // The vertex at the eye is in both renders (its triangle is dropped).
        EXPECT_EQ(finite, k != degenerate && k != kGridVertices);
    }

    // Wherever a triangle without the vertex drew, both pictures agree.
    const platform::Bitmap& a = whole->screen->shownBitmap();
    const platform::Bitmap& b = without->screen->shownBitmap();
    int compared = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            // Still the clear colour in the reference, so no remaining triangle reached this pixel
            // and the two pictures may differ here.
            if (b.pixel(x, y) == 0xFF00FF00u) continue;
            ++compared;
            // The comparison is exact: a NaN that leaked into a neighbouring triangle would show
            // as a changed pixel.
            ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << ", " << y;
        }
    }
    // Guards against an empty comparison, which would pass if the reference had drawn next to
    // nothing of its 64 × 64 pixels.
    EXPECT_GT(compared, 500);
}

INSTANTIATE_TEST_SUITE_P(Positions, DegenerateVertex,
                         ::testing::Values(DegenerateCase{"AtTheLight", true},
                                           DegenerateCase{"AtTheEye", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Golden images ---------------------------------------------------------------------------

TEST(LightingGolden, LitQuad) {
    const auto rendered = renderQuadScene(true, false);
    EXPECT_TRUE(test_support::matchesGolden(rendered->screen->shownBitmap(), "engine/0001_lit_quad",
                                            kQuadSceneTolerance));
}

// The same scene without lighting. If this one passes while LitQuad fails, the cause is to be
// looked for in the lighting pass and not in the texturing.
TEST(LightingGolden, UnlitQuad) {
    const auto rendered = renderQuadScene(false, false);
    EXPECT_TRUE(test_support::matchesGolden(rendered->screen->shownBitmap(),
                                            "engine/0003_unlit_quad", kQuadSceneTolerance));
}

}  // namespace
