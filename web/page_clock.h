#pragma once

// The page's system clock: performance.now(), which no change of the wall
// clock reaches, in microseconds from 1 s on (0 means "not started" to the demo).

#include <cstdint>

#include "platform/clock.h"

namespace web {

class PageClock final : public platform::Clock {
public:
    // Never decreasing, even where a browser coarsens performance.now().
    std::uint64_t currentTime() override;

private:
    std::uint64_t last_ = 0;
};

}  // namespace web
