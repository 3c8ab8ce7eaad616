#pragma once

// The command line, which stands in for the screen-mode requester and adds the
// headless, recording and benchmark runs.

#include <optional>
#include <string>
#include <vector>

#include "platform/input.h"

namespace app {

inline constexpr int kMinimumWidth = 320;
inline constexpr int kMinimumHeight = 200;
inline constexpr double kDefaultHeadlessSeconds = 15.0;
// The frame rates and durations accepted: every frame period and every end
// time they give is a whole number of microseconds well inside 64 bits.
inline constexpr double kMinimumFramesPerSecond = 0.001;
inline constexpr double kMaximumFramesPerSecond = 10000.0;
inline constexpr double kLongestDurationSeconds = 365.0 * 24 * 60 * 60;  // a year

struct Options {
    int width = 1280;
    int height = 720;
    bool modeGiven = false;
    bool fullscreen = false;
    bool vsync = true;
    bool headless = false;
    double framesPerSecond = 60.0;
    std::string recordDirectory;  // a folder, or a video file (.mkv, .mp4, .webm)
    int recordEvery = 1;
    int recordLevel = 1;    // PNG compression, 0-9; fast by default
    int recordThreads = 0;  // PNG encoder threads; 0: chosen by the processor count
    std::vector<platform::ScriptedEvent> script;  // from --keys
    std::optional<double> durationSeconds;
    std::string dataDirectory;
    std::string compositor;  // from --compositor; empty: VELMORA_COMPOSITOR, else the default
    unsigned threads = 0;    // compositing threads from --threads; 0: one per usable processor
    bool listModes = false;
    bool version = false;
    bool help = false;
    bool stats = false;
    bool bench = false;
    int benchFrames = 600;
};

struct ParsedOptions {
    Options options;
    std::string error;  // one line, without "velmora: "; empty when the command line is good
};

inline constexpr unsigned kMaximumThreads = 256;

// Reads the arguments by the option table (option_table.h): every option's
// argument within its range, and every option given with what it needs to take
// effect. No I/O.
ParsedOptions parseOptions(const std::vector<std::string>& arguments);
// The one line after a command-line error's: "Try 'velmora --help' for more
// information."
std::string tryHelpLine();
// --help: every option of the option table with its argument, what it does and
// its default, by group, in lines of at most kHelpWidth columns.
inline constexpr std::size_t kHelpWidth = 80;
std::string helpText();

// The OpenGL compositor's name.
inline constexpr const char* kGlCompositor = "gl";

// The compositor names --compositor accepts, comma-separated, and the check.
std::string compositorList();
bool isCompositorName(const std::string& name);

// "Velmora 1.3 (14.1.2012)".
const char* versionText();

}  // namespace app
