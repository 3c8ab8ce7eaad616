// The frame timing behind --stats and --bench.

#include "app/frame_statistics.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// A day of --stats at 60 fps used to keep two numbers per frame; the
// frame-rate line needs none of them.
TEST(FrameStatistics, TheFrameRateLineKeepsNoPerFrameTimes) {
    app::FrameStatistics statistics(nullptr, "soft", 0, true);
    const MainLoopObserver observer = statistics.observer();
    for (int frame = 0; frame < 100000; ++frame) {
        observer.frameBegins();
        ASSERT_FALSE(observer.frameEnded()) << "frame " << frame;
    }
    EXPECT_EQ(statistics.keptFrameTimes(), 0u);
}

TEST(FrameStatistics, TheBenchmarkKeepsItsFramesAndEndsAfterThem) {
    app::FrameStatistics statistics(nullptr, "gl", 5, false);
    const MainLoopObserver observer = statistics.observer();
    for (int frame = 1; frame <= 7; ++frame) {
        observer.frameBegins();
        EXPECT_EQ(observer.frameEnded(), frame >= 5) << "frame " << frame;
    }
    EXPECT_EQ(statistics.keptFrameTimes(), 5u);
    EXPECT_TRUE(
        std::regex_match(statistics.benchLine(320, 200),
                         std::regex("BENCH mode=320x200 frames=5 fps=[0-9.]+ median_ms=[0-9.]+ "
                                    "p99_ms=[0-9.]+ cpu_ms=[0-9.]+ composite_ms=0.000 compositor=gl")))
        << statistics.benchLine(320, 200);
}

}  // namespace
