#include "platform/clock.h"

#include <cmath>
#include <ctime>

namespace platform {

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
    return start_ + std::uint64_t(std::floor(double(frame_) * 1'000'000.0 / framesPerSecond_));
}

void VirtualClock::advanceFrame() { ++frame_; }

}  // namespace platform
