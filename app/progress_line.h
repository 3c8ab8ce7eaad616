#pragma once

// One progress line on standard error while a long headless run goes on,
// rewritten in place at most a few times a second:
//
//     frame 812/1320  61%  58.3 fps  0:08 left
//     frame 812/1320  61%  58.3 fps  0:08 left  (padded to 322x202)
//
// Only when standard error is a terminal: a log or a pipe gets nothing.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace app {

class ProgressLine {
public:
    // `expectedFrames` is an estimate (the line never claims more than 100 %).
    // `enabled` false makes every call do nothing. The line is rewritten at
    // most once per `interval`.
    ProgressLine(std::uint64_t expectedFrames, bool enabled, std::FILE* terminal = stderr,
                 std::chrono::milliseconds interval = std::chrono::milliseconds(250));
    // Clears the line.
    ~ProgressLine();

    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // True when standard error is a terminal.
    static bool standardErrorIsTerminal();

    // Said at the end of the line, e.g. "padded to 322x202" ("" for nothing).
    void setNote(std::string note) { note_ = std::move(note); }

    // One more frame is done; the line is updated only when `show` is true.
    void frameDone(bool show = true);
    // Clears the line (once).
    void clear();

private:
    using Clock = std::chrono::steady_clock;

    std::uint64_t expected_;
    bool enabled_;
    std::FILE* terminal_;
    std::chrono::milliseconds interval_;
    std::string note_;
    std::uint64_t done_ = 0;
    Clock::time_point start_;
    Clock::time_point lastShown_{};
    bool shown_ = false;
};

}  // namespace app
