// ZentContext: construction, the display protocol, the frame cycle, picture
// drawing and the simple state operations.

#include "engine/context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/engine/context_fixture.h"

namespace {

using namespace engine_test;
using platform::composite::kEngineFlags;

// A compositor that can do nothing at all.
class RefusingCompositor final : public platform::Compositor {
public:
    // Both overrides answer kUnsupported without looking at their argument, so a context built on
    // this compositor is refused whichever of the two drawing calls it tries.
    platform::composite::Result drawTriangles(const platform::TriangleBatch&) override {
        return platform::composite::Result::kUnsupported;
    }
    platform::composite::Result drawRectangle(const platform::PictureRectangle&) override {
        return platform::composite::Result::kUnsupported;
    }
};

// Turns a throwing constructor into a comparable string. ZentContext throws std::string, so that
// type alone is caught; an exception of another type passes through and fails the calling test.
// The bracketed text for a normal return equals none of the expected messages, so a missing throw
// shows up as a plain mismatch.
std::string constructionMessage(const std::function<void()>& construct) {
    try {
        construct();
    } catch (const std::string& message) {
        return message;
    }
    return "(nothing thrown)";
}

// --- Construction -------------------------------------------------------------

TEST(ContextConstruction, FailuresThrowTheirMessages) {
    const std::string nullMessage =
        "ERROR: A NULL pointer was passed to ZentContext::ZentContext()";
    const std::string countMessage =
        "ERROR: Cannot create a Tessaro context with fewer than 1 buffers";
    struct Case {
        const char* name;
        bool screen, bitmaps, buffers;
        int count;
        std::string message;
    };
    // The fourth case breaks two rules at once, a null screen and a count of 0, and expects the
    // null message. This pins the order of the checks: pointers first, then the count.
    const Case cases[] = {
        {"null screen", false, true, true, 2, nullMessage},
        {"null bitmap table", true, false, true, 2, nullMessage},
        {"null buffer table", true, true, false, 2, nullMessage},
        {"null pointer is reported before the count", false, true, true, 0, nullMessage},
        {"no buffers", true, true, true, 0, countMessage},
        {"negative count", true, true, true, -1, countMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so that a display port attached by one case cannot be
        // mistaken for the work of the next.
        ContextFixture fixture;
        EXPECT_EQ(constructionMessage([&] {
                      ZentContext context(c.screen ? fixture.screen.get() : nullptr,
                                          c.bitmaps ? fixture.bitmapTable.data() : nullptr,
                                          c.buffers ? fixture.bufferTable.data() : nullptr,
                                          c.count);
                  }),
                  c.message);
        // A failed construction leaves nothing attached to the caller's buffers.
        EXPECT_EQ(fixture.buffers[0]->displayPort, nullptr);
    }
}

TEST(ContextConstruction, ThrowsWhenTheCompositorCannotComposite) {
    ContextFixture fixture(64, 64, 2, std::make_unique<RefusingCompositor>());
    EXPECT_EQ(constructionMessage([&] { fixture.create(); }),
              "ERROR: Hardware compositing is needed, but isnot available.");
}

TEST(ContextConstruction, StartsWithTheDefaultState) {
    ContextFixture fixture(64, 48);
    ZentContext& context = fixture.create();
    EXPECT_EQ(context.getWidth(), 64);
    EXPECT_EQ(context.getHeight(), 48);
    EXPECT_EQ(context.getAlpha(), 1.0f);
    // The opacity is kept twice, as a float and in fixed point with 16 fraction bits, where 1.0 is
    // 65536.
    EXPECT_EQ(context.getAlphaFixed(), 65536);
    EXPECT_EQ(context.getClearColourARGB(), 0xFF000000u);
    EXPECT_EQ(context.getNearDepth(), 0.01f);
    EXPECT_EQ(context.getFarDepth(), std::numeric_limits<float>::max());
    EXPECT_TRUE(context.getPerspectiveCorrection());
    EXPECT_TRUE(context.getLighting());
    EXPECT_FALSE(context.getBackFaceCulling());
    EXPECT_EQ(context.getFrontFaceWinding(), 0);
    EXPECT_EQ(context.getTextureStageCount(), 1u);
    EXPECT_EQ(context.getTextureStageRecordCount(), 1u);
    EXPECT_EQ(context.getLightCount(), 0u);
    // Starts at a value other than the default, so the 16.0f read below must have been written
    // through the pointer by getMaterial().
    float shininess = 0.0f;
    EXPECT_EQ(context.getMaterial(&shininess), ZentVector3D(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(shininess, 16.0f);
    EXPECT_EQ(context.getQueuedVertexCount(), 0u);
    EXPECT_EQ(context.getQueuedIndexCount(), 0u);
    EXPECT_EQ(context.getScreen(), fixture.screen.get());
}

// --- Display protocol -----------------------------------------------------------

struct ProtocolCase {
    int bufferCount;
    // One entry longer than shownIndices. With two buffers, {1, 0, 1, 0} goes with {1, 0, 1}: the
    // loop uses the first three entries, and the last one is checked after the final swap.
    std::vector<int> backIndices;   // before the first swap, then after each swap
    std::vector<int> shownIndices;  // the bitmap each swap shows
};

class DisplayProtocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(DisplayProtocol, DrawsIntoTheBackBufferAndShowsItInTurn) {
    const ProtocolCase& c = GetParam();
    ContextFixture fixture(16, 16, c.bufferCount);
    ZentContext& context = fixture.create();

    // Only a double-buffered display has a safe-to-draw notification to wait for.
    for (const auto& buffer : fixture.buffers) {
        EXPECT_EQ(buffer->safePort != nullptr, c.bufferCount == 2);
        EXPECT_NE(buffer->displayPort, nullptr);
    }
    // Taken once from buffer 0, yet their sizes are checked after every swap, also when another
    // buffer was shown. The checks therefore hold only while all buffers of a context share the
    // same ports. The pointer is null unless there are two buffers, hence the guards below.
    platform::MessagePort* safePort = fixture.buffers[0]->safePort;
    platform::MessagePort* displayPort = fixture.buffers[0]->displayPort;

    for (std::size_t frame = 0; frame < c.shownIndices.size(); ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(context.getBackIndex(), c.backIndices[frame]);
        // Drawing waits for (takes) the notification that the back buffer is free.
        EXPECT_EQ(context.getTargetBitMap(),
                  fixture.bitmaps[std::size_t(c.backIndices[frame])].get());
        if (safePort) {
            EXPECT_EQ(safePort->size(), 0u);
        }

        // A different red for each frame, 1/8, 2/8 and then 3/8, so a picture left over from an
        // earlier frame cannot satisfy the pixel check. This matters most with one buffer, where
        // each frame lands in the same bitmap.
        const float colour[4] = {float(frame + 1) / 8.0f, 0.0f, 0.0f, 1.0f};
        context.setClearColour(colour);
        context.clear();
        context.swapBuffers();

        const platform::Bitmap& shown = fixture.screen->shownBitmap();
        EXPECT_EQ(&shown, fixture.bitmaps[std::size_t(c.shownIndices[frame])].get());
        EXPECT_EQ(shown.pixel(3, 5), context.getClearColourARGB());
        // The displayed index must name the buffer that was the back buffer before the swap, while
        // getBackIndex() has already moved on to the next.
        EXPECT_EQ(context.getDisplayedIndex(), c.shownIndices[frame]);
        // The display replied both notifications at once; the next swap takes
        // the displayed one before asking for its change.
        EXPECT_EQ(displayPort->size(), 1u);
        if (safePort) {
            EXPECT_EQ(safePort->size(), 1u);
        }
    }
    // The loop checks the back index before each swap, so the value after the last swap is checked
    // here.
    EXPECT_EQ(context.getBackIndex(), c.backIndices.back());
    EXPECT_EQ(fixture.screen->changeCount(), c.shownIndices.size());
}

// Drawing starts at index 1 modulo the buffer count and moves on by one, with wrap-around, at each
// swap. One buffer stays at 0, two alternate 1, 0, 1 and three go 1, 2, 0.
INSTANTIATE_TEST_SUITE_P(BufferCounts, DisplayProtocol,
                         ::testing::Values(ProtocolCase{1, {0, 0, 0, 0}, {0, 0, 0}},
                                           ProtocolCase{2, {1, 0, 1, 0}, {1, 0, 1}},
                                           ProtocolCase{3, {1, 2, 0, 1}, {1, 2, 0}}),
                         [](const auto& info) {
                             // GoogleTest accepts letters, digits and underscores in this suffix
                             // and needs it to be unique, which the buffer count provides, as in
                             // "3Buffers".
                             return std::to_string(info.param.bufferCount) + "Buffers";
                         });

TEST(ContextDisplay, RetriesARefusedBufferChange) {
    ContextFixture fixture(16, 16, 2);
    ZentContext& context = fixture.create();
    // The first three requests are turned down, so swapBuffers() has to ask a fourth time before
    // it may return.
    fixture.screen->refuseNextChanges(3);
    context.swapBuffers();
    EXPECT_EQ(fixture.buffers[1]->displayPort->size(), 1u) << "the change was made in the end";
    EXPECT_EQ(fixture.screen->changeCount(), 1u);
    EXPECT_EQ(&fixture.screen->shownBitmap(), fixture.bitmaps[1].get());
    // The back index moves once for the whole swap, from 1 to 0. Had it moved with each of the
    // four attempts, it would be back at 1.
    EXPECT_EQ(context.getBackIndex(), 0);
}

TEST(ContextDisplay, DestructionTakesPendingNotificationsAndDetachesItsPorts) {
    ContextFixture fixture(16, 16, 2);
    fixture.create().swapBuffers();  // leaves a safe and a displayed notification pending
    // Destroys the context while the screen and its buffers live on in the fixture, so what the
    // destructor did to the buffers can still be inspected.
    fixture.context.reset();
    for (const auto& buffer : fixture.buffers) {
        EXPECT_EQ(buffer->safePort, nullptr);
        EXPECT_EQ(buffer->displayPort, nullptr);
    }
    // A change after the context has gone replies to nobody.
    EXPECT_TRUE(fixture.screen->changeScreenBuffer(*fixture.buffers[0]));
}

// --- Frame cycle ------------------------------------------------------------------

class ContextFrame : public ::testing::Test {
protected:
    // Lighting is switched off because it adds passes of its own over the same triangles. The
    // tests below count one compositor call for each flushed queue and would see more with it on.
    void SetUp() override {
        context = &fixture.create();
        setIdentityMatrices(*context);
        context->setLighting(false);
        triangle = makeVisibleArray(context, 3);
        texture = solidTexture(context, 4, 4, 0xFF00FF00u);
    }
    // One triangle queued, with the stage-0 texture bound or not.
    void queueTriangle(bool withTexture = true) {
        // Without this step no texture gets bound, since SetUp() creates one but does not bind it.
        // A texture bound by an earlier call stays bound, so passing false gives the unbound state
        // only before the first binding.
        if (withTexture) context->setTexture(texture, 0, 0);
        ASSERT_EQ(context->drawTriangles(triangle, 0, 3), kZentSuccess);
        // Needs an empty queue on entry, since a leftover triangle would make the count 6. A
        // failed ASSERT leaves just this helper, and the calling test carries on.
        ASSERT_EQ(context->getQueuedVertexCount(), 3u);
    }
    // Counts triangle batches alone. Rectangle calls go into the same recorder but are left out,
    // which lets the picture tests tell a flush from the picture itself.
    std::size_t triangleCalls() const { return fixture.recorder->triangleCalls().size(); }

    // Declared first and so destroyed last: the texture and the vertex array, which were made for
    // its context, are released while that context still exists.
    ContextFixture fixture;
    // Borrowed from the fixture, which owns the context; it is set in SetUp() and must not be
    // deleted here.
    ZentContext* context = nullptr;
    std::shared_ptr<ZentVertexArray> triangle;
    std::shared_ptr<ZentTexture> texture;
};

TEST_F(ContextFrame, ClearDiscardsTheQueueAndFillsTheTarget) {
    queueTriangle();
    // Half intensity becomes 0.5 × 255 + 0.5 = 128, or 0x80, which gives the 0xFFFF8000 expected
    // in each pixel below.
    const float orange[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    context->setClearColour(orange);
    EXPECT_EQ(context->clear(), 0);
    EXPECT_EQ(context->getQueuedVertexCount(), 0u);
    // A flush straight after the clear finds nothing to draw. Together with the call count of 0
    // this shows that the triangle was dropped, not drawn before the fill.
    EXPECT_EQ(context->flush(), kZentSuccess);
    EXPECT_EQ(triangleCalls(), 0u);
    const platform::Bitmap& back = *fixture.bitmaps[1];
    for (int y = 0; y < back.height(); ++y)
        for (int x = 0; x < back.width(); ++x)
            ASSERT_EQ(back.pixel(x, y), 0xFFFF8000u) << x << ", " << y;
    EXPECT_EQ(fixture.bitmaps[0]->pixel(0, 0), 0u) << "the shown buffer is not touched";
}

TEST_F(ContextFrame, FlushWithNothingQueuedSucceedsWithoutATexture) {
    // No texture is bound at this point, so success means that the empty queue is noticed before
    // the missing texture is.
    EXPECT_EQ(context->flush(), kZentSuccess);
    EXPECT_EQ(triangleCalls(), 0u);
}

TEST_F(ContextFrame, FlushWithoutAStageZeroTextureKeepsTheQueue) {
    // The same three vertices go through three failures in a row: no texture, a texture without a
    // bitmap, and a target without a bitmap. Each must leave them queued, so that a caller can
    // repair the state and flush again.
    queueTriangle(false);
    EXPECT_EQ(context->flush(), kZentNoTexture);
    EXPECT_EQ(context->getQueuedVertexCount(), 3u);

    context->setTexture(textureWithoutBitmap(context), 0, 0);
    EXPECT_EQ(context->flush(), kZentFailure);
    EXPECT_EQ(context->getQueuedVertexCount(), 3u);

    // A render target without a bitmap: nowhere to draw.
    context->setRenderTarget(textureWithoutBitmap(context));
    // Binds a usable texture again, so the failure that follows can come from nothing but the
    // render target.
    context->setTexture(texture, 0, 0);
    EXPECT_EQ(context->getQueuedVertexCount(), 3u);
    EXPECT_EQ(context->flush(), kZentFailure);
    EXPECT_EQ(context->getQueuedVertexCount(), 3u);
    // None of the three attempts got as far as the compositor.
    EXPECT_EQ(triangleCalls(), 0u);
}

TEST_F(ContextFrame, FlushHandsTheQueueToTheCompositorOnce) {
    context->setTextureStage(0, 0, test_support::operator_number::kPlus, false, 0, nullptr);
    queueTriangle();
    context->setAlpha(0.75f);  // flushes the triangle at full opacity
    queueTriangle();
    ASSERT_EQ(context->flush(), kZentSuccess);
    EXPECT_EQ(context->getQueuedVertexCount(), 0u);

    const auto calls = fixture.recorder->triangleCalls();
    ASSERT_EQ(calls.size(), 2u);
    // 1.0 in fixed point. This batch was queued before setAlpha(0.75f), so it must not pick up the
    // new value.
    EXPECT_EQ(calls[0]->sourceOpacity, 65536);
    const RecordedCall& call = *calls[1];
    EXPECT_EQ(call.op, test_support::operator_number::kPlus);
    EXPECT_EQ(call.source, texture->getBitMap());
    EXPECT_EQ(call.destination, fixture.bitmaps[1].get());
    EXPECT_FALSE(call.indexed);
    EXPECT_EQ(call.triangleCount, 1u);
    EXPECT_EQ(call.vertices.size(), 3u);
    // 0.75 × 65536 = 49152, the opacity in force when the second triangle was queued.
    EXPECT_EQ(call.sourceOpacity, 49152);
    EXPECT_EQ(call.flags, kEngineFlags);
}

TEST_F(ContextFrame, FlushResultFollowsTheMainPass) {
    struct Case {
        int compositorResult;
        int flushResult;
    };
    // The compositor's 0 becomes success and its 3 becomes kZentUnsupported, while both 1 and 7
    // come out as the general kZentFailure.
    for (const Case c : {Case{0, kZentSuccess}, Case{3, kZentUnsupported}, Case{1, kZentFailure},
                         Case{7, kZentFailure}}) {
        SCOPED_TRACE(c.compositorResult);
        // The lambda holds a reference to the loop variable, so it must not be called after its
        // own iteration. Each round replaces it before drawing, and it is removed after the loop.
        fixture.recorder->overrideResult = [&](const RecordedCall&) {
            return std::optional(platform::composite::Result(c.compositorResult));
        };
        queueTriangle();
        EXPECT_EQ(context->flush(), c.flushResult);
        EXPECT_EQ(context->getQueuedVertexCount(), 0u)
            << "a failing main pass still empties the queue";
    }
    // An operator the compositor does not know is "cannot do it".
    fixture.recorder->overrideResult = nullptr;
    context->setTextureStage(0, 0, 99, false, 0, nullptr);
    queueTriangle();
    EXPECT_EQ(context->flush(), kZentUnsupported);
}

TEST_F(ContextFrame, SwapAndFinishFlushTheQueue) {
    queueTriangle();
    context->finish();
    EXPECT_EQ(context->getQueuedVertexCount(), 0u);
    queueTriangle();
    context->swapBuffers();
    EXPECT_EQ(context->getQueuedVertexCount(), 0u);
    // One call from finish() and one from swapBuffers(), each of which had its own triangle to
    // flush.
    EXPECT_EQ(triangleCalls(), 2u);
    EXPECT_EQ(fixture.screen->shownBitmap().pixel(22, 44), 0xFF00FF00u)
        << "drawn before it was shown";
}

// --- State --------------------------------------------------------------------------

TEST_F(ContextFrame, SetAlphaStoresTheFixedPointOpacity) {
    // The fixed value is alpha × 65536 with the fraction cut off, and results beyond the 32-bit
    // range stop at its limits instead of wrapping.
    struct Case {
        float alpha;
        std::int32_t fixed;
    };
    const Case cases[] = {
        {0.5f, 32768},
        {0.3f, 19660},  // 19660.8, truncated
        {0.0f, 0},
        {1e20f, std::numeric_limits<std::int32_t>::max()},  // saturates
        {-1e20f, std::numeric_limits<std::int32_t>::min()},
        {1.0f, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        context->setAlpha(c.alpha);
        EXPECT_EQ(context->getAlpha(), c.alpha);
        EXPECT_EQ(context->getAlphaFixed(), c.fixed);
    }
    // NaN has no nearest limit to stop at and is stored as 0. The table ends with 1.0f, so this 0
    // cannot be left over from the case before. The float itself is not compared, because NaN is
    // unequal even to itself.
    context->setAlpha(std::nanf(""));
    EXPECT_EQ(context->getAlphaFixed(), 0);
}

TEST_F(ContextFrame, SetAlphaFlushesOnlyOnAChange) {
    context->setAlpha(0.5f);
    queueTriangle();
    context->setAlpha(0.5f);
    EXPECT_EQ(context->getQueuedVertexCount(), 3u);
    EXPECT_EQ(triangleCalls(), 0u);
    // The flush has to come before the new value is stored. The queued triangle belongs to 0.5,
    // which is the 32768 checked below, while 0.25 would have given 16384.
    context->setAlpha(0.25f);
    EXPECT_EQ(context->getQueuedVertexCount(), 0u);
    ASSERT_EQ(triangleCalls(), 1u);
    EXPECT_EQ(fixture.recorder->triangleCalls()[0]->sourceOpacity, 32768)
        << "drawn with the old opacity";
}

TEST_F(ContextFrame, ClearColourIsStoredAsARGBBytes) {
    struct Case {
        std::array<float, 4> rgba;
        std::uint32_t argb;
    };
    // The input order is red, green, blue, alpha, and the packed word puts alpha first. In the
    // last case 0.998 gives 254.49 + 0.5 = 254.99, cut to 254 or 0xFE, and 0.001 gives 0.755, cut
    // to 0.
    const Case cases[] = {
        {{1.0f, 0.5f, 0.0f, 1.0f}, 0xFFFF8000u},
        {{0.2f, 0.4f, 0.6f, 0.8f}, 0xCC336699u},  // v × 255 + 0.5, truncated
        {{0.0f, 0.0f, 0.0f, 0.0f}, 0x00000000u},
        {{0.001f, 0.998f, 0.5f, 1.0f}, 0xFF00FE80u},
    };
    queueTriangle();
    for (const Case& c : cases) {
        EXPECT_EQ(context->setClearColour(c.rgba.data()), 0);
        EXPECT_EQ(context->getClearColourARGB(), c.argb);
        std::array<float, 4> back{};
        EXPECT_EQ(context->getClearColour(back.data()), 0);
        // The floats come back exactly as given, not rebuilt from the rounded bytes, so they have
        // to be stored next to the packed colour.
        EXPECT_EQ(back, c.rgba);
    }
    EXPECT_EQ(context->getQueuedVertexCount(), 3u) << "no flush";
    EXPECT_EQ(context->setClearColour(nullptr), kZentInvalidArgument);
    EXPECT_EQ(context->getClearColour(nullptr), kZentInvalidArgument);
    // A refused null pointer leaves the last valid colour in place.
    EXPECT_EQ(context->getClearColourARGB(), cases[std::size(cases) - 1].argb);
}

TEST_F(ContextFrame, DepthRangeRefusesBadRanges) {
    const float nan = std::nanf("");
    // The largest float below kZentEpsilon. It is refused, while kZentEpsilon itself is accepted
    // in the last case, so the lower limit for the near depth is inclusive.
    const float belowEpsilon = std::nextafter(kZentEpsilon, 0.0f);
    struct Case {
        float nearDepth, farDepth;
        int result;
    };
    // The far depth must be strictly greater than the near one, as 5 with 5 is refused. NaN is
    // refused on either side, which a check written as "near >= far" alone would let through.
    const Case cases[] = {
        {0.0f, 10.0f, kZentInvalidArgument}, {5.0f, 5.0f, kZentInvalidArgument},
        {6.0f, 5.0f, kZentInvalidArgument},  {belowEpsilon, 1.0f, kZentInvalidArgument},
        {-1.0f, 1.0f, kZentInvalidArgument}, {nan, 1.0f, kZentInvalidArgument},
        {1.0f, nan, kZentInvalidArgument},   {0.5f, 100.0f, kZentSuccess},
        {kZentEpsilon, 1.0f, kZentSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nearDepth << " " << c.farDepth);
        // Puts a known range back before each case, so that a refused call can be shown to change
        // neither value, not even the one that was valid by itself.
        ASSERT_EQ(context->setDepthRange(0.25f, 50.0f), kZentSuccess);
        EXPECT_EQ(context->setDepthRange(c.nearDepth, c.farDepth), c.result);
        const bool stored = c.result == kZentSuccess;
        EXPECT_EQ(context->getNearDepth(), stored ? c.nearDepth : 0.25f);
        EXPECT_EQ(context->getFarDepth(), stored ? c.farDepth : 50.0f);
    }
}

TEST_F(ContextFrame, PlainSwitchesDoNotFlush) {
    // Each switch below is moved away from its current value with a triangle waiting. The queue
    // therefore survives real changes and not merely repeated settings.
    queueTriangle();
    context->setFrontFaceWinding(1);
    context->setPerspectiveCorrection(false);
    context->setBackFaceCulling(true);
    context->setLighting(true);
    EXPECT_EQ(context->getFrontFaceWinding(), 1);
    EXPECT_FALSE(context->getPerspectiveCorrection());
    EXPECT_TRUE(context->getBackFaceCulling());
    EXPECT_TRUE(context->getLighting());
    EXPECT_EQ(context->getQueuedVertexCount(), 3u);
}

// --- Pictures ---------------------------------------------------------------------

TEST_F(ContextFrame, DrawTexturePassesTheWholePictureScaled) {
    struct Case {
        float scale;
        std::int32_t fixed;
    };
    // The scale uses the same conversion as the opacity: 2.5 × 65536 = 163840, and 1.00001 gives
    // about 65536.66, cut to 65536.
    const Case cases[] = {
        {1.0f, 65536},
        {0.5f, 32768},
        {2.5f, 163840},
        {1.00001f, 65536},
        {1e10f, std::numeric_limits<std::int32_t>::max()},  // saturates
    };
    auto picture = solidTexture(context, 8, 4, 0x80FFFFFFu);
    context->setAlpha(0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        fixture.recorder->calls.clear();
        EXPECT_EQ(context->drawTexture(picture, 5, -3, test_support::operator_number::kSourceOver,
                                       c.scale),
                  kZentSuccess);
        // Nothing is queued in this test, so the flush that comes before a picture adds no call
        // and the rectangle is the single one recorded.
        ASSERT_EQ(fixture.recorder->calls.size(), 1u);
        const RecordedCall& call = fixture.recorder->calls[0];
        EXPECT_FALSE(call.triangles);
        EXPECT_EQ(call.source, picture->getBitMap());
        EXPECT_EQ(call.destination, fixture.bitmaps[1].get());
        const platform::PictureRectangle& r = call.rectangle;
        EXPECT_EQ(std::int32_t(r.op), test_support::operator_number::kSourceOver);
        EXPECT_EQ(r.sourceLeft, 0);
        EXPECT_EQ(r.sourceTop, 0);
        EXPECT_EQ(r.sourceWidth, 8);
        EXPECT_EQ(r.sourceHeight, 4);
        EXPECT_EQ(r.destinationX, 5);
        // A negative position is handed on unchanged; cutting the picture to the target is left to
        // the compositor.
        EXPECT_EQ(r.destinationY, -3);
        EXPECT_EQ(r.scaleX, c.fixed);
        EXPECT_EQ(r.scaleY, c.fixed);
        // The global opacity of 0.5 applies to pictures as well as to triangles.
        EXPECT_EQ(r.sourceOpacity, 32768);
        EXPECT_EQ(r.flags, kEngineFlags);
    }
}

TEST_F(ContextFrame, DrawTextureRegionPassesItsRectangle) {
    auto picture = solidTexture(context, 8, 8, 0xFFFFFFFFu);
    // The six rectangle numbers are all different, so two arguments passed on in the wrong order
    // cannot go unnoticed.
    EXPECT_EQ(context->drawTextureRegion(picture, 2, 3, 4, 5, 6, 7, 1.0f,
                                         test_support::operator_number::kPlus),
              kZentSuccess);
    ASSERT_EQ(fixture.recorder->calls.size(), 1u);
    const platform::PictureRectangle& r = fixture.recorder->calls[0].rectangle;
    EXPECT_EQ(std::int32_t(r.op), test_support::operator_number::kPlus);
    EXPECT_EQ(r.sourceLeft, 2);
    EXPECT_EQ(r.sourceTop, 3);
    EXPECT_EQ(r.sourceWidth, 4);
    EXPECT_EQ(r.sourceHeight, 5);
    EXPECT_EQ(r.destinationX, 6);
    EXPECT_EQ(r.destinationY, 7);
    EXPECT_EQ(r.scaleX, 65536);
    // Composited into the back buffer: white on the 4 × 5 rectangle at (6, 7).
    EXPECT_EQ(fixture.bitmaps[1]->pixel(6, 7), 0xFFFFFFFFu);
    // Four columns from x = 6 end at 9 and five rows from y = 7 end at 11. This is the last corner
    // inside, and the next two pixels lie one step to the right and one step below.
    EXPECT_EQ(fixture.bitmaps[1]->pixel(9, 11), 0xFFFFFFFFu);
    EXPECT_EQ(fixture.bitmaps[1]->pixel(10, 11), 0u);
    EXPECT_EQ(fixture.bitmaps[1]->pixel(9, 12), 0u);
}

TEST_F(ContextFrame, DrawTextureFailures) {
    auto picture = solidTexture(context, 8, 8, 0xFFFFFFFFu);
    struct Case {
        const char* name;
        std::shared_ptr<ZentTexture> texture;
        // Empty means that the compositor answers for itself; a value is forced on the rectangle
        // call.
        std::optional<int> compositorResult;
        int result;
    };
    const Case cases[] = {
        {"empty reference", nullptr, std::nullopt, kZentInvalidArgument},
        {"no bitmap", textureWithoutBitmap(context), std::nullopt, kZentFailure},
        {"refused", picture, 3, kZentUnsupported},
        {"failed", picture, 1, kZentFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.recorder->calls.clear();
        fixture.recorder->overrideResult =
            [&](const RecordedCall& call) -> std::optional<platform::composite::Result> {
            // Triangle calls are never overridden, so the flush that comes first succeeds and the
            // result under test belongs to the picture alone.
            if (call.triangles || !c.compositorResult) return std::nullopt;
            return platform::composite::Result(*c.compositorResult);
        };
        // Even a call that fails for an empty reference must flush first, so the triangle is drawn
        // in all four cases.
        queueTriangle();
        EXPECT_EQ(
            context->drawTexture(c.texture, 0, 0, test_support::operator_number::kSourceOver, 1.0f),
            c.result);
        EXPECT_EQ(context->getQueuedVertexCount(), 0u) << "flushed first";
        EXPECT_EQ(triangleCalls(), 1u);
        EXPECT_EQ(context->drawTextureRegion(c.texture, 0, 0, 2, 2, 0, 0, 1.0f, 3), c.result);
    }
}

TEST_F(ContextFrame, RenderTargetRedirectsDrawing) {
    // Wider but lower than the 64 × 64 screen, so that the clear below is limited by the screen in
    // one direction and by the target in the other.
    auto target = createTexture(context, 100, 20, kZentPixelFormatARGB32);
    queueTriangle();
    context->setRenderTarget(target);
    EXPECT_EQ(context->getQueuedVertexCount(), 0u) << "a new target flushes";
    EXPECT_EQ(context->getRenderTarget(), target);
    EXPECT_EQ(context->getWidth(), 100);
    EXPECT_EQ(context->getHeight(), 20);
    EXPECT_EQ(context->getTargetBitMap(), target->getBitMap());

    queueTriangle();
    context->setRenderTarget(target);
    EXPECT_EQ(context->getQueuedVertexCount(), 3u) << "the same target does not";

    // The clear fills the screen's size, clipped to the target.
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    context->setClearColour(white);
    context->clear();
    // The fill covers x from 0 to 63 and y from 0 to 19, so this is its last pixel and (64, 0) is
    // the first one beyond it.
    EXPECT_EQ(target->getBitMap()->pixel(63, 19), 0xFFFFFFFFu);
    EXPECT_EQ(target->getBitMap()->pixel(64, 0), 0u);
    EXPECT_EQ(fixture.bitmaps[1]->pixel(0, 0), 0u);

    // An empty reference brings back the screen's size and the current back buffer as the target.
    context->setRenderTarget(nullptr);
    EXPECT_EQ(context->getWidth(), 64);
    EXPECT_EQ(context->getHeight(), 64);
    EXPECT_EQ(context->getTargetBitMap(), fixture.bitmaps[1].get());
}

}  // namespace
