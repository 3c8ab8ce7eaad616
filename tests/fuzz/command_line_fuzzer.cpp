// The command line: any arguments (the input split at NUL bytes) give either
// one error line or options within every documented range, and the times the
// options give fit in whole microseconds.

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/bitmap.h"
#include "platform/clock.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments;
    if (size > 0) arguments.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else {
            arguments.back().push_back(char(data[i]));
        }
    }
    const app::ParsedOptions parsed = app::parseOptions(arguments);
    if (!parsed.error.empty()) {
        FUZZ_REQUIRE(parsed.error.find('\n') == std::string::npos, "a multi-line error: %s",
                     parsed.error.c_str());
        return 0;
    }

    const app::Options& o = parsed.options;
    FUZZ_REQUIRE(o.width >= app::kMinimumWidth && o.height >= app::kMinimumHeight, "mode %dx%d",
                 o.width, o.height);
    FUZZ_REQUIRE(platform::isAllocatableSize(o.width, o.height), "mode %dx%d", o.width, o.height);
    FUZZ_REQUIRE(o.framesPerSecond >= app::kMinimumFramesPerSecond &&
                     o.framesPerSecond <= app::kMaximumFramesPerSecond,
                 "%g fps", o.framesPerSecond);
    FUZZ_REQUIRE(o.recordEvery >= 1 && o.benchFrames >= 1, "every %d, %d frames", o.recordEvery,
                 o.benchFrames);
    FUZZ_REQUIRE(o.threads <= app::kMaximumThreads, "%u threads", o.threads);
    FUZZ_REQUIRE(o.compositor.empty() || app::isCompositorName(o.compositor), "compositor %s",
                 o.compositor.c_str());
    if (o.durationSeconds) {
        const double seconds = *o.durationSeconds;
        FUZZ_REQUIRE(seconds > 0.0 && seconds <= app::kLongestDurationSeconds, "%g s", seconds);
    }
    // A year of frames at the slowest rate, and the end of the longest run,
    // stay far inside 64 bits of microseconds.
    const std::uint64_t period = platform::microsecondsFromSeconds(1.0 / o.framesPerSecond);
    const std::uint64_t end =
        platform::microsecondsFromSeconds(o.durationSeconds.value_or(app::kDefaultHeadlessSeconds));
    FUZZ_REQUIRE(period <= 1'000'000'000 && end <= std::uint64_t{1} << 45, "period %llu, end %llu",
                 (unsigned long long)period, (unsigned long long)end);
    for (std::size_t i = 1; i < o.script.size(); ++i) {
        FUZZ_REQUIRE(o.script[i - 1].time <= o.script[i].time, "script out of order at %zu", i);
    }
    return 0;
}
