#include "platform/clock.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace platform {

std::uint64_t saturatingMicroseconds(double microseconds) {
    // 2^64 is exact as a double; every double below it converts without UB.
    constexpr double kPastLargest = 18446744073709551616.0;
    if (!(microseconds > 0.0)) return 0;
    if (microseconds >= kPastLargest) return std::numeric_limits<std::uint64_t>::max();
    return std::uint64_t(microseconds);
}

std::uint64_t microsecondsFromSeconds(double seconds) {
    return saturatingMicroseconds(seconds * 1'000'000.0);
}

std::uint64_t SystemClock::currentTime() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // +1 s keeps the value away from 0, which the demo reads as "not started".
    return std::uint64_t(now.tv_sec + 1) * 1'000'000u + std::uint64_t(now.tv_nsec / 1000);
}

VirtualClock::VirtualClock(double framesPerSecond, std::uint64_t start)
    : framesPerSecond_(framesPerSecond), start_(start) {}

std::uint64_t VirtualClock::currentTime() {
    // Exact for every frame count we will meet: frame × 1e6 stays far below 2^53.
    if (!(framesPerSecond_ > 0.0)) return start_;
    const std::uint64_t elapsed =
        saturatingMicroseconds(std::floor(double(frame_) * 1'000'000.0 / framesPerSecond_));
    return elapsed > std::numeric_limits<std::uint64_t>::max() - start_
               ? std::numeric_limits<std::uint64_t>::max()
               : start_ + elapsed;
}

void VirtualClock::advanceFrame() { ++frame_; }

namespace {
SystemClock systemClock;
Clock* installedClock = nullptr;
}  // namespace

Clock& processClock() { return installedClock ? *installedClock : systemClock; }

void setProcessClock(Clock* clock) { installedClock = clock; }

}  // namespace platform
