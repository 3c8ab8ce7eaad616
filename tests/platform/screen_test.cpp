/*
 * Exercises the platform layer piece by piece: message ports, the headless screen, the clocks,
 * bitmaps and, where a display can be opened, the SDL window. A screen change ties several of them
 * together: a ScreenBuffer names a bitmap and up to two ports, changeScreenBuffer shows the
 * bitmap, and the replies are then read back from the ports. The compositor given to each screen
 * draws nothing, and on the headless screen its counters reveal how a change ended the frame's
 * work. The clock and bitmap tests mostly run tables of inputs, chosen around rounding steps and
 * limits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/bitmap.h"
#include "platform/clock.h"
#include "platform/headless_screen.h"
#include "platform/message_port.h"
#include "platform/sdl_screen.h"

namespace {

using platform::DisplayNotification;

// The screen only hands its compositor out and ends its work; nothing here draws.
class NullCompositor final : public platform::Compositor {
public:
    platform::composite::Result drawTriangles(const platform::TriangleBatch&) override {
        return platform::composite::Result::kSuccess;
    }
    platform::composite::Result drawRectangle(const platform::PictureRectangle&) override {
        return platform::composite::Result::kSuccess;
    }
    void finish() override { ++finishes; }
    void complete() override { ++completions; }

    // Counted separately because finish() and complete() are different ways to end a frame, and
    // the pixel test checks which of the two a change used.
    int finishes = 0;
    int completions = 0;
};

// Takes messages in arrival order until get() returns an empty optional. It never touches the
// signal, so a port can be empty while its signal is still set.
std::vector<DisplayNotification> drain(platform::MessagePort& port) {
    std::vector<DisplayNotification> messages;
    while (auto message = port.get()) messages.push_back(*message);
    return messages;
}

// ---- Message ports -------------------------------------------------------------

TEST(MessagePort, ReplySetsTheSignalWaitClearsItGetNeverBlocks) {
    platform::MessagePort port;
    EXPECT_FALSE(port.get().has_value());  // empty: returns at once
    EXPECT_FALSE(port.testSignal());

    port.reply(DisplayNotification::SafeToDraw);
    port.reply(DisplayNotification::Displayed);
    EXPECT_TRUE(port.testSignal());
    EXPECT_TRUE(port.testSignal()) << "testing must not clear the signal";
    EXPECT_EQ(port.size(), 2u);

    port.waitSignal();  // set: returns at once, and clears it
    EXPECT_FALSE(port.testSignal());
    EXPECT_EQ(port.size(), 2u) << "waiting takes no message";

    EXPECT_EQ(drain(port),
              (std::vector{DisplayNotification::SafeToDraw, DisplayNotification::Displayed}));
    // The signal was cleared by waitSignal() above, and taking the two messages must not raise it
    // again.
    EXPECT_FALSE(port.testSignal());
}

// Passes whichever thread gets ahead: a reply made before the wait leaves the signal set, and a
// later one wakes the waiter. The sleep only makes the second order likely.
TEST(MessagePort, WaitSignalReturnsOnceAnotherThreadReplies) {
    platform::MessagePort port;
    std::atomic<bool> replied = false;
    std::thread display([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Set before the reply, so a waitSignal() that returned without one would find it still
        // false.
        replied = true;
        port.reply(DisplayNotification::Displayed);
    });
    port.waitSignal();
    EXPECT_TRUE(replied);
    display.join();
    EXPECT_EQ(port.get(), DisplayNotification::Displayed);
}

// ---- Headless screen -------------------------------------------------------------

class HeadlessScreenTest : public ::testing::Test {
protected:
    // Also called by hand from a test that needs a new screen and compositor for each of its
    // cases. The ports are not emptied by a second call.
    void SetUp() override {
        ASSERT_TRUE(front && back);
        auto owned = std::make_unique<NullCompositor>();
        // The screen takes ownership below, so this plain pointer is kept for reading the
        // counters. It is valid only as long as the current screen lives.
        compositor = owned.get();
        screen = std::make_unique<platform::HeadlessScreen>(*front, 24, std::move(owned));
        for (auto* buffer : {&frontBuffer, &backBuffer}) {
            buffer->safePort = &safe;
            buffer->displayPort = &shown;
        }
        // Replaces the pair the loop has just given to both buffers. With separate ports for each
        // buffer, a reply sent to the wrong buffer's port becomes visible.
        backBuffer.safePort = &backSafe;
        backBuffer.displayPort = &backShown;
    }

    // The order of these members matters: the buffers are initialised from the bitmaps, so the
    // bitmaps must come first. Destruction runs in reverse, so the bitmaps also outlive the screen
    // that refers to them.
    std::unique_ptr<platform::Bitmap> front = platform::Bitmap::allocate(8, 6);
    std::unique_ptr<platform::Bitmap> back = platform::Bitmap::allocate(8, 6);
    NullCompositor* compositor = nullptr;
    std::unique_ptr<platform::HeadlessScreen> screen;
    platform::MessagePort safe, shown, backSafe, backShown;
    platform::ScreenBuffer frontBuffer{*front}, backBuffer{*back};
};

// Checks the state before any change: the bitmap passed to the constructor already counts as
// shown, yet the change count is still 0.
TEST_F(HeadlessScreenTest, ReportsTheFrontBitmapsSizeAndTheGivenDepth) {
    EXPECT_EQ(screen->width(), 8);
    EXPECT_EQ(screen->height(), 6);
    EXPECT_EQ(screen->depth(), 24);
    EXPECT_FALSE(screen->monitorName().empty());
    EXPECT_EQ(&screen->compositor(), compositor);
    EXPECT_EQ(&screen->shownBitmap(), front.get());
    EXPECT_EQ(screen->changeCount(), 0u);
}

TEST_F(HeadlessScreenTest, EachChangeRepliesOnceToEachPortOfThatBuffer) {
    ASSERT_TRUE(screen->changeScreenBuffer(backBuffer));
    EXPECT_EQ(drain(backSafe), std::vector{DisplayNotification::SafeToDraw});
    EXPECT_EQ(drain(backShown), std::vector{DisplayNotification::Displayed});
    // Both ports have been drained by now, but only waiting clears a signal, so it still tells
    // that a reply came.
    EXPECT_TRUE(backSafe.testSignal());
    EXPECT_TRUE(backShown.testSignal());
    EXPECT_EQ(safe.size() + shown.size(), 0u) << "the other buffer's ports get nothing";
    EXPECT_EQ(&screen->shownBitmap(), back.get());

    ASSERT_TRUE(screen->changeScreenBuffer(frontBuffer));
    EXPECT_EQ(drain(safe), std::vector{DisplayNotification::SafeToDraw});
    EXPECT_EQ(drain(shown), std::vector{DisplayNotification::Displayed});
    // The back ports were emptied after the first change, so a size of 0 shows that the second
    // change sent them nothing.
    EXPECT_EQ(backSafe.size() + backShown.size(), 0u);
    EXPECT_EQ(&screen->shownBitmap(), front.get());
    EXPECT_EQ(screen->changeCount(), 2u);
}

// Each port is optional by itself: with one null, the change still succeeds and the other port
// still gets its reply.
TEST_F(HeadlessScreenTest, NullPortsAreSkipped) {
    backBuffer.safePort = nullptr;
    ASSERT_TRUE(screen->changeScreenBuffer(backBuffer));
    EXPECT_EQ(drain(backShown), std::vector{DisplayNotification::Displayed});

    backBuffer.displayPort = nullptr;
    backBuffer.safePort = &backSafe;
    ASSERT_TRUE(screen->changeScreenBuffer(backBuffer));
    EXPECT_EQ(drain(backSafe), std::vector{DisplayNotification::SafeToDraw});
    // The first change's message was drained above, so anything here would have come from the
    // second change.
    EXPECT_EQ(backShown.size(), 0u);
}

TEST_F(HeadlessScreenTest, RefusedChangesShowNothingAndReplyNothing) {
    int callbacks = 0;
    screen->setShownCallback([&](const platform::Bitmap&, std::uint64_t) { ++callbacks; });
    // Each refused attempt uses up one of the two, so the third call below is accepted with no
    // further setup.
    screen->refuseNextChanges(2);
    EXPECT_FALSE(screen->changeScreenBuffer(backBuffer));
    EXPECT_FALSE(screen->changeScreenBuffer(backBuffer));
    EXPECT_EQ(backSafe.size() + backShown.size(), 0u);
    EXPECT_FALSE(backSafe.testSignal());
    EXPECT_EQ(&screen->shownBitmap(), front.get());
    EXPECT_EQ(screen->changeCount(), 0u);
    EXPECT_EQ(callbacks, 0);

    EXPECT_TRUE(screen->changeScreenBuffer(backBuffer));
    EXPECT_EQ(backSafe.size(), 1u);
    EXPECT_EQ(backShown.size(), 1u);
    EXPECT_EQ(callbacks, 1);
}

TEST_F(HeadlessScreenTest, TheShownCallbackSeesEveryShownBitmapWithItsIndex) {
    // Holds addresses rather than copies, so the comparison proves that the callback was given the
    // very bitmap of the buffer.
    std::vector<std::pair<const platform::Bitmap*, std::uint64_t>> seen;
    screen->setShownCallback([&](const platform::Bitmap& bitmap, std::uint64_t index) {
        seen.push_back({&bitmap, index});
    });
    // Returning to the back buffer a third time shows that the index counts changes and not
    // bitmaps: back is 0, front is 1, back again is 2.
    for (auto* buffer : {&backBuffer, &frontBuffer, &backBuffer}) {
        while (!screen->changeScreenBuffer(*buffer)) {
        }
    }
    const std::vector<std::pair<const platform::Bitmap*, std::uint64_t>> expected{
        {back.get(), 0}, {front.get(), 1}, {back.get(), 2}};
    EXPECT_EQ(seen, expected);
}

TEST_F(HeadlessScreenTest, PixelsComeToMemoryOnlyForACallbackThatReadsThem) {
    // A run without a recording neither reads back nor skips the frame's work;
    // one that reads later waits for nothing.
    using Pixels = platform::HeadlessScreen::ShownPixels;
    // A callback that reads pixels in memory needs finish(). With no callback, or one that reads
    // nothing, complete() is enough, and a callback that reads later causes neither call. The
    // first case never passes its pixels value on, since it sets no callback.
    const struct {
        bool callback;
        Pixels pixels;
        int finishes, completions;
    } cases[] = {
        {false, Pixels::kInMemory, 0, 1},
        {true, Pixels::kInMemory, 1, 0},
        {true, Pixels::kNotRead, 0, 1},
        {true, Pixels::kReadLater, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.callback << " " << int(c.pixels));
        // Builds a new screen and compositor, so the counters start from 0 and no callback remains
        // from the previous case.
        SetUp();
        int calls = 0;
        if (c.callback)
            screen->setShownCallback([&](const platform::Bitmap&, std::uint64_t) { ++calls; },
                                     c.pixels);
        ASSERT_TRUE(screen->changeScreenBuffer(backBuffer));
        EXPECT_EQ(compositor->finishes, c.finishes);
        EXPECT_EQ(compositor->completions, c.completions);
        EXPECT_EQ(calls, c.callback ? 1 : 0);
    }
}

// ---- Clocks ------------------------------------------------------------------------

TEST(VirtualClock, FrameNIsAtStartPlusFloorOfNMillionOverFps) {
    // The time must be computed from the frame number, not by adding a rounded period. At 60 fps,
    // frame 59 is 59,000,000 / 60 = 983,333 µs after the start, while 59 steps of 16,666 µs would
    // give 983,294. After 216,000 frames such steps would be 144,000 µs behind.
    const struct {
        double fps;
        std::uint64_t frame;
        std::uint64_t time;
    } cases[] = {
        {60.0, 0, 1'000'000},  {60.0, 1, 1'016'666},           {60.0, 3, 1'050'000},
        {60.0, 59, 1'983'333}, {60.0, 60, 2'000'000},          {30.0, 1, 1'033'333},
        {50.0, 7, 1'140'000},  {60.0, 216'000, 3'601'000'000},  // an hour: no drift
    };
    for (const auto& c : cases) {
        // No start is given, so the clock begins at the default of 1,000,000 µs that the expected
        // times include.
        platform::VirtualClock clock(c.fps);
        for (std::uint64_t i = 0; i < c.frame; ++i) clock.advanceFrame();
        EXPECT_EQ(clock.currentTime(), c.time) << c.fps << " fps, frame " << c.frame;
        EXPECT_EQ(clock.currentTime(), c.time) << "reading must not advance";
    }
    // With a start of 5 µs, one frame at 25 fps adds 40,000 µs, which gives 40,005.
    platform::VirtualClock late(25.0, 5);
    late.advanceFrame();
    EXPECT_EQ(late.currentTime(), 40'005u);
}

// Frame rates at the ends of what the command line accepts, and beyond: the
// time advances by whole microseconds, saturates instead of wrapping, and a
// rate that is no positive number leaves the clock at its start.
TEST(VirtualClock, ExtremeRatesNeitherWrapNorStop) {
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    const struct {
        double fps;
        std::uint64_t start;
        std::uint64_t frames;
        std::uint64_t time;
    } cases[] = {
        {0.001, 1'000'000, 1, 1'001'000'000},            // 1000 s per frame
        {0.001, 1'000'000, 31'536, 31'536'001'000'000},  // a year of frames
        {10000.0, 1'000'000, 3, 1'000'300},
        {1e-300, 1'000'000, 1, largest},  // the period alone is past 2^64 µs
        {1.0, largest - 10, 1, largest},  // start plus one period is past it
        {std::numeric_limits<double>::quiet_NaN(), 7, 5, 7},
        {-60.0, 7, 5, 7},
    };
    for (const auto& c : cases) {
        platform::VirtualClock clock(c.fps, c.start);
        // The NaN and negative rates are advanced five times and must still read 7, so advancing
        // is allowed at such rates but has no effect.
        for (std::uint64_t i = 0; i < c.frames; ++i) clock.advanceFrame();
        EXPECT_EQ(clock.currentTime(), c.time) << c.fps << " fps from " << c.start;
    }
}

// Converting a double outside the target's range to an integer is undefined in C++, so NaN,
// negative and huge values need a defined result: 0 for NaN and for negatives, the largest value
// from 2^64 µs upwards.
TEST(Clock, DoublesBecomeMicrosecondsSaturated) {
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    const struct {
        double seconds;
        std::uint64_t microseconds;
    } cases[] = {
        {1.5, 1'500'000},
        {0.0000019, 1},  // rounded down
        {31'536'000.0, 31'536'000'000'000},
        {-1.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {18446744073709.551616, largest},  // 2^64 µs
        {1e300, largest},
        {std::numeric_limits<double>::infinity(), largest},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::microsecondsFromSeconds(c.seconds), c.microseconds) << c.seconds;
    }
    // This is 2^64 − 2048, as doubles just below 2^64 lie 2048 apart. It must convert exactly, so
    // saturation may not begin any earlier.
    EXPECT_EQ(platform::saturatingMicroseconds(18446744073709549568.0), 18446744073709549568u)
        << "the largest double below 2^64 still converts";
}

TEST(SystemClock, NeverZeroAndNeverDecreasing) {
    platform::SystemClock clock;
    const std::uint64_t first = clock.currentTime();
    const std::uint64_t second = clock.currentTime();
    EXPECT_GT(first, 0u);
    // Equality is allowed because two reads can fall within the same microsecond.
    EXPECT_GE(second, first);
}

// ---- Bitmaps -----------------------------------------------------------------------

TEST(Bitmap, AllocatableSizes) {
    // Two limits meet here: a side is at most 32,768, and the area is at most 2^28 pixels. Both
    // 16384 × 16384 and 32768 × 8192 reach that area exactly, and one more row is refused. In the
    // last case the product is 2^64, which does not fit in 64 bits, so the answer must not depend
    // on it.
    const struct {
        std::int64_t width, height;
        bool allocatable;
    } cases[] = {
        {1, 1, true},
        {0, 1, false},
        {1, 0, false},
        {-1, 5, false},
        {32768, 1, true},
        {32769, 1, false},
        {1, 32769, false},
        {16384, 16384, true},
        {32768, 8192, true},
        {32768, 8193, false},
        {100000, 100000, false},
        {std::int64_t{1} << 32, std::int64_t{1} << 32, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::isAllocatableSize(c.width, c.height), c.allocatable)
            << c.width << " x " << c.height;
    // A refused size gives a null pointer, so callers must check the result before using it.
    EXPECT_EQ(platform::Bitmap::allocate(0, 10), nullptr);
    EXPECT_EQ(platform::Bitmap::allocate(32769, 1), nullptr);
}

TEST(Bitmap, RowsArePaddedTo64BytesAndStartTransparentBlack) {
    // At 4 bytes a pixel, width 16 fills 64 bytes exactly and 17 needs 68, padded to 128. Width
    // 100 needs 400, padded to 448. The bounds below demand the smallest multiple of 64 that holds
    // the row.
    for (int width : {1, 16, 17, 100}) {
        auto bitmap = platform::Bitmap::allocate(width, 3);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->bytesPerRow() % 64, 0) << width;
        EXPECT_GE(bitmap->bytesPerRow(), width * 4) << width;
        EXPECT_LT(bitmap->bytesPerRow(), width * 4 + 64) << width;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x) ASSERT_EQ(bitmap->pixel(x, y), 0u);
    }
}

TEST(Bitmap, FillRectangleIsInclusiveAndClipped) {
    const struct {
        const char* name;
        int x0, y0, x1, y1;
        // An empty result is written as 0 to −1, a range that no x can satisfy, so the check below
        // then expects zero everywhere.
        int expectX0, expectY0, expectX1, expectY1;  // what gets filled; x1 < x0 for nothing
    } cases[] = {
        {"inside", 1, 2, 3, 4, 1, 2, 3, 4},
        {"one pixel", 5, 5, 5, 5, 5, 5, 5, 5},
        {"over every edge", -3, -2, 50, 40, 0, 0, 19, 9},
        {"right of the bitmap", 20, 0, 30, 9, 0, 0, -1, -1},
        {"above the bitmap", 0, -5, 19, -1, 0, 0, -1, -1},
        {"inverted", 4, 4, 3, 5, 0, 0, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bitmap = platform::Bitmap::allocate(20, 10);
        ASSERT_NE(bitmap, nullptr);
        platform::fillRectangle(*bitmap, c.x0, c.y0, c.x1, c.y1, 0x80FF0000);
        for (int y = 0; y < 10; ++y) {
            // Runs to the stride and not the width, so the padding is checked too. A row of 20
            // pixels takes 80 bytes, padded to 128, which makes 32 pixels, and the last 12 must
            // stay zero even when the rectangle reaches x = 50.
            for (int x = 0; x < bitmap->stride(); ++x) {
                const bool inside =
                    x >= c.expectX0 && x <= c.expectX1 && y >= c.expectY0 && y <= c.expectY1;
                ASSERT_EQ(bitmap->row(y)[x], inside ? 0x80FF0000u : 0u) << x << ", " << y;
            }
        }
    }
}

TEST(Bitmap, LockWaitsForCompositingInProgress) {
    auto bitmap = platform::Bitmap::allocate(4, 4);
    ASSERT_NE(bitmap, nullptr);
    bitmap->beginCompositing();
    std::atomic<bool> compositingEnded = false;
    std::atomic<bool> endedWhenLocked = false;
    std::thread reader([&] {
        bitmap->lock();
        // Recorded while the lock is held: a lock() that did not wait for compositing would most
        // likely get here during the sleep and store false.
        endedWhenLocked = compositingEnded.load();
        bitmap->unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Must come before endCompositing(), which lets the reader go on. In the other order the
    // reader could lock properly and still see false.
    compositingEnded = true;
    bitmap->endCompositing();
    // Joining first ensures that the reader has stored its result before it is checked.
    reader.join();
    EXPECT_TRUE(endedWhenLocked);
}

// ---- The SDL window ---------------------------------------------------------------

// Only where a display exists (an X server or Xvfb); the end-to-end runs cover more.
TEST(SdlScreen, OpensShowsAndRepliesWhenADisplayExists) {
#if defined(__SANITIZE_ADDRESS__)
    // The system libraries SDL loads for X11 keep a little memory for good
    // (D-Bus, the input method) that no shutdown returns; it is not ours.
    __lsan::ScopedDisabler systemLibrariesKeepMemory;
#endif
    std::string reason;
    if (!platform::initialiseVideo(&reason)) GTEST_SKIP() << reason;
    EXPECT_FALSE(platform::listDisplayModes().empty());
    {
        // The inner block destroys the event source, the screen and the bitmaps before
        // shutdownVideo() runs, so nothing made from the video system outlives it.
        auto front = platform::Bitmap::allocate(64, 48);
        auto back = platform::Bitmap::allocate(64, 48);
        ASSERT_TRUE(front && back);
        platform::fillRectangle(*back, 0, 0, 63, 47, 0xFF336699);
        platform::WindowOptions options;
        options.width = 64;
        options.height = 48;
        options.vsync = false;
        auto screen =
            platform::SdlScreen::open(options, *front, std::make_unique<NullCompositor>(), &reason);
        ASSERT_NE(screen, nullptr) << reason;
        EXPECT_EQ(screen->width(), 64);
        EXPECT_EQ(screen->height(), 48);
        EXPECT_FALSE(screen->monitorName().empty());
        // The depth depends on the display, so either common true-colour value is accepted.
        EXPECT_TRUE(screen->depth() == 24 || screen->depth() == 32) << screen->depth();

        platform::MessagePort safe, shown;
        platform::ScreenBuffer buffer(*back);
        buffer.safePort = &safe;
        buffer.displayPort = &shown;
        ASSERT_TRUE(screen->changeScreenBuffer(buffer));
        EXPECT_EQ(drain(safe), std::vector{DisplayNotification::SafeToDraw});
        EXPECT_EQ(drain(shown), std::vector{DisplayNotification::Displayed});

        auto events = platform::createSdlEventSource(*screen);
        events->pending();  // must return without waiting
        // Takes events until none is left. Which ones a new window produces varies with the
        // system, so only the end of the loop matters.
        while (events->next()) {
        }
    }
    platform::shutdownVideo();
}

}  // namespace
