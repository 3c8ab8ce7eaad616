#pragma once

// One progress line on standard error while a long headless run goes on,
// rewritten in place at most a few times a second:
//
//     frame 812/1320  61%  58.3 fps  0:08 left
//
// Only when standard error is a terminal: a log or a pipe gets nothing.

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace app {

class ProgressLine {
public:
    // `expectedFrames` is an estimate (the line never claims more than 100 %).
    // `enabled` false makes every call do nothing.
    ProgressLine(std::uint64_t expectedFrames, bool enabled, std::FILE* terminal = stderr);
    // Clears the line.
    ~ProgressLine();

    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // True when standard error is a terminal.
    static bool standardErrorIsTerminal();

    // One more frame is done; the line is updated only when `show` is true.
    void frameDone(bool show = true);
    // Clears the line (once).
    void clear();

private:
    using Clock = std::chrono::steady_clock;

    std::uint64_t expected_;
    bool enabled_;
    std::FILE* terminal_;
    std::uint64_t done_ = 0;
    Clock::time_point start_;
    Clock::time_point lastShown_{};
    bool shown_ = false;
};

}  // namespace app
