/*
 * Checks a multithreaded compositor against a plain one by drawing equal requests with both and
 * comparing pixels and result codes. Fixed scenes and seeded random requests go through
 * SideBySide, which owns a destination copy for each compositor, retargets every request to both
 * and waits for drawing to finish before comparing. Further tests cover row-restricted drawing,
 * reuse of one thread pool over many calls, refused requests, thread counts, destruction and
 * lookup by name. Requests accumulate on their destination, so an early difference would carry
 * into later ones.
 */
#include "raster/parallel_compositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/bitmap.h"
#include "raster/compositors.h"
#include "raster/reference_compositor.h"
#include "tests/raster/compositor_fixtures.h"
#include "tests/raster/side_by_side.h"

// The parallel compositor must give exactly the reference's bytes for every
// request, however its threads and bands cut the destination. Most tests draw
// the same requests with both into two copies of one destination and compare
// whole rows, row padding included. They share every request, however small
// (inlinePixels = 0), so that the bands are really exercised at small sizes.

namespace {

using namespace compositor_test;
using platform::PictureRectangle;
using platform::TriangleBatch;
using raster::ParallelCompositor;
using raster::ParallelTuning;
namespace composite = platform::composite;

// The braces fill ParallelTuning by position, band height first and the inline threshold second,
// so reordering its fields would silently change these tests.
ParallelTuning sharingEverything(int bandHeight) { return {bandHeight, 0}; }

TEST(ParallelCompositorTest, ScenesGiveTheReferenceBytes) {
    for (const Scene& scene : kScenes) {
        for (unsigned threads : {2u, 3u, 7u}) {
            for (int bandHeight : {1, 3, 8}) {
                SCOPED_TRACE(std::string(scene.name) + ", " + std::to_string(threads) +
                             " threads, bands of " + std::to_string(bandHeight));
                // The gradient is a temporary that dies at the end of this statement. That is
                // enough, because SideBySide copies it three times: the initial state, the
                // reference's target and the parallel target. The scenes use coordinates laid out
                // for 64 × 64, so the size must stay.
                SideBySide both(
                    std::make_unique<ParallelCompositor>(threads, sharingEverything(bandHeight)),
                    *gradient(64));
                scene.draw(both);
                // This compares the reference's copy with the initial one, so it proves that the
                // scene leaves a mark. Only together with identical() does it say anything about
                // the parallel copy.
                EXPECT_TRUE(both.drewSomething());
                EXPECT_TRUE(both.identical());
            }
        }
    }
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits or underscores.
struct RandomCase {
    const char* name;
    unsigned threads;
    ParallelTuning tuning;
    int width, height;
    // A fixed seed makes a failing request come back under the same index on the next run.
    std::uint32_t seed;
};

// The sizes are chosen against the band heights: 97 rows in bands of 8 leave one row over, 20 rows
// make only three such bands for seven threads, and 5 rows do not fill one band of 16. The last
// case has a nonzero inline threshold, unlike the others.
const RandomCase kRandomCases[] = {
    {"OneThreadDrawsInline", 1, sharingEverything(8), 64, 48, 11},
    {"TwoThreadsBandsOfOneRow", 2, sharingEverything(1), 61, 47, 12},
    {"ThreeThreadsBandsOfThree", 3, sharingEverything(3), 64, 64, 13},
    {"SevenThreadsBandsOfEight", 7, sharingEverything(8), 131, 97, 14},
    {"SevenThreadsMoreThanBands", 7, sharingEverything(8), 50, 20, 15},
    {"DestinationSmallerThanOneBand", 3, sharingEverything(16), 9, 5, 16},
    {"DestinationOneRowHigh", 7, sharingEverything(2), 40, 1, 17},
    {"SharingOnlyLargeRequests", 3, ParallelTuning{4, 600}, 64, 64, 18},
};

// GoogleTest finds this overload through the parameter's namespace, so it must stay beside
// RandomCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const RandomCase& c, std::ostream* out) { *out << c.name; }

class ParallelCompositorRandomTest : public ::testing::TestWithParam<RandomCase> {};

TEST_P(ParallelCompositorRandomTest, RequestsGiveTheReferenceBytes) {
    const RandomCase& c = GetParam();
    // The destination, textures and requests all draw from this one generator. An extra or
    // reordered draw changes everything that follows it for the same seed.
    RandomRequests requests(c.seed, c.width, c.height);
    SideBySide both(std::make_unique<ParallelCompositor>(c.threads, c.tuning),
                    *requests.destination(c.width, c.height));
    // The batch points into these vectors, and triangles() clears them on the next round. The
    // identical() call at the end of each round finishes the drawing first, before the vectors are
    // refilled and the texture is destroyed.
    std::vector<CompositeVertex> vertices;
    std::vector<std::uint16_t> indices;
    for (int request = 0; request < 80; ++request) {
        SCOPED_TRACE("request " + std::to_string(request));
        auto texture = requests.texture();
        // Every fourth request is a picture: 20 of the 80, the other 60 being triangle batches.
        if (request % 4 == 3)
            both.drawRectangle(requests.picture(*texture));
        else
            both.drawTriangles(requests.triangles(*texture, vertices, indices));
        // An assertion rather than an expectation, since later requests blend over these pixels
        // and would repeat the first difference.
        ASSERT_TRUE(both.identical());
    }
    // Checked once after the loop, because a single random request may rightly draw nothing, for
    // example with an unsupported operator or off the destination.
    EXPECT_TRUE(both.drewSomething());
}

// The first argument, the prefix, is left empty on purpose, so test names begin with the suite's
// name and end with the case's.
INSTANTIATE_TEST_SUITE_P(, ParallelCompositorRandomTest, ::testing::ValuesIn(kRandomCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The reference's own row restriction, which the parallel compositor builds
// on: a request drawn slice by slice, bottom slice first, gives the bytes of
// the request drawn whole; a malformed row set draws nothing.
TEST(ParallelCompositorTest, RowSlicesInAnyOrderGiveTheWholeRequest) {
    constexpr int kWidth = 64, kHeight = 48;
    RandomRequests requests(21, kWidth, kHeight);
    const auto initial = requests.destination(kWidth, kHeight);
    auto whole = filledBitmap(kWidth, kHeight, 0), sliced = filledBitmap(kWidth, kHeight, 0);
    // Copies the visible width only, and the comparison at the end of each round covers the same
    // width.
    for (Bitmap* target : {whole.get(), sliced.get()})
        for (int y = 0; y < kHeight; ++y) std::copy_n(initial->row(y), kWidth, target->row(y));
    // The ranges are half open and meet without overlap: -5 to 16, 16 to 17, 17 to 31 and 31 to
    // 48. An overlap would blend rows twice, and a gap would leave rows undrawn. The negative
    // start must act like row 0.
    const raster::RowBands slices[] = {{.begin = 31, .end = kHeight},
                                       {.begin = 17, .end = 31},
                                       {.begin = 16, .end = 17},
                                       {.begin = -5, .end = 16}};
    // In turn: a period of zero, bands without height, a phase that is not below its period, and
    // an empty range.
    const raster::RowBands malformed[] = {{.period = 0},
                                          {.bandHeight = 0, .period = 2},
                                          {.period = 3, .phase = 3},
                                          {.begin = 9, .end = 9}};
    raster::ReferenceCompositor reference;
    std::vector<CompositeVertex> vertices;
    std::vector<std::uint16_t> indices;
    for (int request = 0; request < 40; ++request) {
        SCOPED_TRACE("request " + std::to_string(request));
        auto texture = requests.texture();
        if (request % 4 == 3) {
            PictureRectangle rectangle = requests.picture(*texture);
            rectangle.destination = whole.get();
            const Result expected = reference.drawRectangle(rectangle);
            rectangle.destination = sliced.get();
            // These go first, into the same target as the real slices, so anything they drew would
            // show in the row comparison. They must still return the result of the whole request.
            for (const raster::RowBands& rows : malformed)
                EXPECT_EQ(raster::drawRectangleInRows(rectangle, rows), expected);
            for (const raster::RowBands& rows : slices)
                EXPECT_EQ(raster::drawRectangleInRows(rectangle, rows), expected);
        } else {
            TriangleBatch batch = requests.triangles(*texture, vertices, indices);
            batch.destination = whole.get();
            const Result expected = reference.drawTriangles(batch);
            batch.destination = sliced.get();
            for (const raster::RowBands& rows : malformed)
                EXPECT_EQ(raster::drawTrianglesInRows(batch, rows), expected);
            for (const raster::RowBands& rows : slices)
                EXPECT_EQ(raster::drawTrianglesInRows(batch, rows), expected);
        }
        for (int y = 0; y < kHeight; ++y)
            ASSERT_TRUE(std::equal(whole->row(y), whole->row(y) + kWidth, sliced->row(y)))
                << "row " << y;
    }
}

// ---- Calls, results and the pool --------------------------------------------------

// Each call adds 1 to every channel of every pixel: any band lost or drawn twice
// shows in the sum.
TEST(ParallelCompositorTest, ConsecutiveCallsDrawEveryBandOnce) {
    // 250 is 0xFA, which stays below the channel limit of 255. A band drawn once too often would
    // give 0xFB and a lost one 0xF9, whereas more than 255 calls would saturate and hide extras.
    constexpr int kCalls = 250;
    auto increment = filledBitmap(1, 1, 0x01FFFFFF);  // white, alpha 1: plus adds 1
    for (unsigned threads : {2u, 7u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // One compositor serves all the calls, so its threads are reused from call to call. The 50
        // rows are not a multiple of the band height 4.
        ParallelCompositor compositor(threads, sharingEverything(4));
        auto target = filledBitmap(64, 50, 0);
        std::vector<CompositeVertex> vertices;
        appendRectangle(vertices, 0, 0, 64, 50, 0, 0, 1, 1);
        const TriangleBatch batch =
            batchOf(composite::Operator::kPlus, *increment, *target, vertices);
        // The scale is fixed point with 65536 as 1, so the single pixel grows to 64 × 64 and its
        // lowest 14 rows fall outside the target.
        const PictureRectangle rectangle =
            wholePicture(composite::Operator::kPlus, *increment, *target, 0, 0, 64 * 65536);
        for (int call = 0; call < kCalls; ++call) {
            const Result result =
                call % 2 ? compositor.drawRectangle(rectangle) : compositor.drawTriangles(batch);
            ASSERT_EQ(result, composite::Result::kSuccess) << "call " << call;
        }
        for (int y = 0; y < target->height(); ++y)
            for (int x = 0; x < target->width(); ++x)
                ASSERT_EQ(target->pixel(x, y), 0xFAFAFAFAu) << "pixel " << x << ", " << y;
    }
}

TEST(ParallelCompositorTest, BadRequestsGiveTheReferenceResultsAndDrawNothing) {
    auto source = filledBitmap(4, 4, 0xFF00FF00);
    auto target = filledBitmap(32, 32, 0xFF123456);
    std::vector<CompositeVertex> vertices;
    appendRectangle(vertices, 0, 0, 32, 32, 0, 0, 4, 4);
    const TriangleBatch goodBatch =
        batchOf(composite::Operator::kSourceOver, *source, *target, vertices);
    const PictureRectangle goodRectangle =
        wholePicture(composite::Operator::kSourceOver, *source, *target, 0, 0, 8 * 65536);

    // The spoil member is a plain function pointer, so the lambdas below must not capture
    // anything. Each receives fresh copies of the good requests.
    struct BadCase {
        const char* name;
        void (*spoil)(TriangleBatch&, PictureRectangle&);
        // False where the spoiled field exists only in a batch. The rectangle would then still be
        // good, would succeed and would paint the target.
        bool rectangleToo;
    };
    const BadCase cases[] = {
        {"unknown operator",
         [](auto& b, auto& r) { b.op = r.op = Operator(composite::kOperatorCount); }, true},
        {"negative operator", [](auto& b, auto& r) { b.op = r.op = Operator(-1); }, true},
        {"no source", [](auto& b, auto& r) { b.source = r.source = nullptr; }, true},
        {"no destination", [](auto& b, auto& r) { b.destination = r.destination = nullptr; }, true},
        {"no vertices", [](auto& b, auto&) { b.vertices = nullptr; }, false},
    };
    raster::ReferenceCompositor reference;
    ParallelCompositor parallel(3, sharingEverything(4));
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TriangleBatch batch = goodBatch;
        PictureRectangle rectangle = goodRectangle;
        c.spoil(batch, rectangle);
        const Result expected = reference.drawTriangles(batch);
        // Makes sure the spoiling took effect; otherwise two successes would agree and the case
        // would pass without testing a refusal.
        EXPECT_NE(expected, composite::Result::kSuccess);
        EXPECT_EQ(parallel.drawTriangles(batch), expected);
        if (c.rectangleToo) {
            const Result expectedForRectangle = reference.drawRectangle(rectangle);
            EXPECT_NE(expectedForRectangle, composite::Result::kSuccess);
            EXPECT_EQ(parallel.drawRectangle(rectangle), expectedForRectangle);
        }
    }
    // Both compositors drew towards this one target, so the check covers both. A request that got
    // through would have left opaque green.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(target->pixel(x, y), 0xFF123456u);
}

TEST(ParallelCompositorTest, ThreadCountIsClamped) {
    struct CountCase {
        unsigned asked, expected;
    };
    // Zero is raised to 1 and 1000 lowered to 32, while both limits themselves pass unchanged.
    for (const CountCase& c : {CountCase{0, 1}, CountCase{1, 1}, CountCase{5, 5}, CountCase{32, 32},
                               CountCase{1000, 32}}) {
        EXPECT_EQ(ParallelCompositor(c.asked).threadCount(), c.expected) << "asked " << c.asked;
    }
    // The processors the process may run on (taskset narrows them), not the machine's.
    auto automatic = raster::createParallelCompositor(0);
    // Here 0 asks for an automatic count, unlike 0 given to the constructor, which yields one
    // thread. The cast to a reference throws if the factory returns another type.
    EXPECT_EQ(dynamic_cast<ParallelCompositor&>(*automatic).threadCount(),
              std::min(raster::usableProcessors(), ParallelCompositor::kMaxThreads));
}

TEST(ParallelCompositorTest, DestroysWithIdleWorkers) {
    // Never used, used once, and destroyed the moment a call has returned: each
    // destructor must wake its sleeping or spinning workers and join them.
    auto texture = filledBitmap(2, 2, 0xFF808080);
    auto target = filledBitmap(40, 40, 0);
    std::vector<CompositeVertex> vertices;
    appendRectangle(vertices, 0, 0, 40, 40, 0, 0, 2, 2);
    for (int round = 0; round < 20; ++round) {
        ParallelCompositor compositor(7, sharingEverything(2));
        // Even rounds never draw. Of the odd ones, 1, 5, 9 and so on pause before destruction, and
        // 3, 7, 11 and so on destroy the compositor straight after the call.
        if (round % 2) {
            EXPECT_EQ(compositor.drawTriangles(
                          batchOf(composite::Operator::kSourceOver, *texture, *target, vertices)),
                      composite::Result::kSuccess);
        }
        if (round % 4 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The source is opaque, so repeated rounds leave the same value. The last pixel lies in the
    // bottom row, which the final band must have reached.
    EXPECT_EQ(target->pixel(39, 39), 0xFF808080u);
}

TEST(CompositorChoiceTest, NamesGiveTheirCompositors) {
    EXPECT_EQ(raster::compositorNames().front(), raster::kDefaultCompositor);
    // The temporary owner lives until the end of the full expression, long enough for the cast to
    // inspect the object.
    EXPECT_NE(dynamic_cast<ParallelCompositor*>(raster::createCompositor("parallel", 3).get()),
              nullptr);
    EXPECT_NE(
        dynamic_cast<raster::ReferenceCompositor*>(raster::createCompositor("reference").get()),
        nullptr);
    for (const std::string& name : raster::compositorNames())
        EXPECT_NE(raster::createCompositor(name, 2), nullptr) << name;
    // An unknown name must give null, not fall back to the default. Matching is exact: a trailing
    // space is enough to be refused.
    for (const char* unknown : {"", "Soft", "gl2", "reference "})
        EXPECT_EQ(raster::createCompositor(unknown), nullptr) << "'" << unknown << "'";
}

}  // namespace
