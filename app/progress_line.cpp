/*
 * Counts finished frames and redraws one terminal line in place with share done, rate and time
 * left; the destructor wipes the line if it is still on screen.
 */
#include "app/progress_line.h"

#include <unistd.h>

#include <algorithm>

namespace app {

ProgressLine::ProgressLine(std::uint64_t expectedFrames, bool enabled, std::FILE* terminal,
                           std::chrono::milliseconds interval)
    : expected_(std::max<std::uint64_t>(expectedFrames, 1)),
      enabled_(enabled),
      terminal_(terminal),
      interval_(interval),
      start_(Clock::now()) {}

ProgressLine::~ProgressLine() { clear(); }

bool ProgressLine::standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void ProgressLine::frameDone(bool show) {
    // Counted before either return, so frames that are not shown still enter the share and the
    // rate.
    ++done_;
    if (!enabled_ || !show) return;
    const Clock::time_point now = Clock::now();
    // shown_ lets the first line, and the first after clear(), appear without waiting for the
    // interval.
    if (shown_ && now - lastShown_ < interval_) return;
    lastShown_ = now;
    shown_ = true;

    // The estimate may fall short: then the run is taken as nearly done.
    const std::uint64_t total = std::max(expected_, done_ + 1);
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0.0 ? double(done_) / seconds : 0.0;
    // With 300 of 1320 frames done in 10 s the rate is 30, and 1020 / 30 gives 34 s, printed as
    // 0:34.
    const int left = rate > 0.0 ? int(double(total - done_) / rate + 0.5) : 0;
    // "\r" back to the start of the line, ESC [ K clears what a longer line left.
    std::fprintf(terminal_, "\rframe %llu/%llu  %3d%%  %.1f fps  %d:%02d left%s%s%s\x1b[K",
                 static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total),
                 int(100 * done_ / total), rate, left / 60, left % 60, note_.empty() ? "" : "  (",
                 note_.c_str(), note_.empty() ? "" : ")");
    std::fflush(terminal_);
}

void ProgressLine::clear() {
    if (!enabled_ || !shown_) return;
    std::fprintf(terminal_, "\r\x1b[K");
    std::fflush(terminal_);
    shown_ = false;
}

}  // namespace app
