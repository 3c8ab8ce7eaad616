#pragma once

// Clocks in microseconds. The application hands the demo the clock it reads: the
// system's, or for a headless run a virtual clock, so that every run is the same
// frame for frame.

#include <cstdint>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Microseconds; never 0, and never decreasing.
    virtual std::uint64_t currentTime() = 0;
};

// The system's monotonic clock (wall-clock jumps do not reach the simulation).
class SystemClock final : public Clock {
public:
    std::uint64_t currentTime() override;
};

// Advances only when told: by exactly 1 / fps seconds per frame, with the
// fractions carried so that frame n is at start + floor(n × 1000000 / fps).
class VirtualClock final : public Clock {
public:
    static constexpr std::uint64_t kDefaultStart = 1'000'000;

    explicit VirtualClock(double framesPerSecond, std::uint64_t start = kDefaultStart);
    std::uint64_t currentTime() override;
    void advanceFrame();
    std::uint64_t frame() const { return frame_; }

private:
    double framesPerSecond_;
    std::uint64_t start_;
    std::uint64_t frame_ = 0;
};

}  // namespace platform
