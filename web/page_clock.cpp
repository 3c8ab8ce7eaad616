/*
 * Converts the browser's milliseconds to microseconds plus one second: 2.5 gives 1,002,500; max()
 * stops any step back.
 */
#include "web/page_clock.h"

#include <emscripten/emscripten.h>

#include <algorithm>

namespace web {

std::uint64_t PageClock::currentTime() {
    const double milliseconds = emscripten_get_now();
    last_ = std::max(last_, 1'000'000u + platform::saturatingMicroseconds(milliseconds * 1000.0));
    return last_;
}

}  // namespace web
