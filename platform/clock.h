#pragma once

// Clocks in microseconds. The demo reads the process-wide clock; a headless
// run installs a virtual clock so that every run is the same frame for frame.

#include <cstdint>

namespace platform {

// A count of microseconds from a double, rounded down and saturated: NaN and
// anything below 0 give 0, anything from 2^64 up gives the largest count. Every
// conversion of a time from floating point goes through here.
std::uint64_t saturatingMicroseconds(double microseconds);

// The same for seconds: saturatingMicroseconds(seconds × 10^6).
std::uint64_t microsecondsFromSeconds(double seconds);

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
// The time saturates at the largest count instead of wrapping; a frame rate
// that is not a positive number leaves the clock at its start.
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

// The clock the demo reads. Starts as a SystemClock; `setProcessClock(nullptr)`
// restores it. The installed clock must outlive its installation.
Clock& processClock();
void setProcessClock(Clock* clock);

}  // namespace platform
