/*
 * Holds the command-line options as constant data and offers lookups over it. The parser asks
 * findOption whether an argument exists, while the help text and the manual page walk the whole
 * table and take their headings from groupTitle. Everything handed out refers to static storage,
 * so callers may keep the spans, pointers and views for as long as the program runs.
 */
#include "app/option_table.h"

#include <algorithm>
#include <array>

#include "app/options.h"
#include "raster/compositors.h"

namespace app {

namespace {

using enum OptionGroup;

// Entries of one group must stay together: the manual page starts a heading whenever the group
// changes, so a stray entry would print a heading twice. A new entry also needs its own branch in
// parseOptions, which otherwise rejects the option as listed but not handled.
constexpr std::array kOptions = {
    OptionDescription{Display, "--mode", "", "WxH", "screen mode, at least 320x200", "1280x720"},
    OptionDescription{Display, "--fullscreen", "", "",
                      "fill the screen (the desktop's mode unless --mode)", ""},
    OptionDescription{Display, "--no-vsync", "", "",
                      "show frames as fast as they come, not at the refresh", ""},
    OptionDescription{Display, "--compositor", "", "NAME", "the compositor that draws, NAME below",
                      "gl in a window on a GPU, else soft"},
    OptionDescription{Display, "--threads", "", "N", "compositing threads, 1 to 256",
                      "one per CPU"},
    OptionDescription{HeadlessAndRecording, "--headless", "", "",
                      "draw into memory on a virtual clock, no window", ""},
    OptionDescription{HeadlessAndRecording, "--fps", "", "F", "headless frame rate, 0.001 to 10000",
                      "60"},
    OptionDescription{HeadlessAndRecording, "--duration", "", "SECONDS",
                      "end by a scripted Escape, at most a year", "15 headless"},
    OptionDescription{HeadlessAndRecording, "--record", "", "PATH",
                      "headless: frames into a folder, or a .mkv, .mp4, .webm file", ""},
    OptionDescription{HeadlessAndRecording, "--record-every", "", "K",
                      "record every K-th shown frame", "1"},
    OptionDescription{HeadlessAndRecording, "--record-level", "", "N",
                      "PNG compression, 0 stored to 9 smallest", "1"},
    OptionDescription{HeadlessAndRecording, "--record-threads", "", "N",
                      "PNG encoding threads, 1 to 64", "CPUs - 1, up to 8"},
    OptionDescription{HeadlessAndRecording, "--keys", "", "SCRIPT",
                      "scripted keys: TIME:KEY,... (see below)", ""},
    OptionDescription{Benchmark, "--bench", "", "",
                      "headless 1920x1080 benchmark ending in a BENCH line", ""},
    OptionDescription{Benchmark, "--frames", "", "N", "frames the benchmark measures", "600"},
    OptionDescription{Benchmark, "--stats", "", "", "print a frame-rate line every 5 seconds", ""},
    OptionDescription{Data, "--data", "", "DIR", "the folder of Textures/ and Sounds/", "searched"},
    OptionDescription{Information, "--list-modes", "", "", "list the display's modes and exit", ""},
    OptionDescription{Information, "--version", "", "", "print the version and exit", ""},
    OptionDescription{Information, "--help", "-h", "", "print this help and exit", ""},
};

// The table's texts name these values.
static_assert(raster::kDefaultCompositor == "soft");
// The description of --threads spells out this limit as "1 to 256"; changing the constant stops
// the build until the text is changed too.
static_assert(kMaximumThreads == 256);

}  // namespace

std::span<const OptionDescription> optionTable() { return kOptions; }

std::string_view groupTitle(OptionGroup group) {
    switch (group) {
        case Display:
            return "Display";
        case HeadlessAndRecording:
            return "Headless and recording";
        case Benchmark:
            return "Benchmark";
        case Data:
            return "Data";
        case Information:
            return "Information";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers
    // that check switches can point out a group without a title.
    return "";
}

// Matches whole names only, so "--mode=800x600" is not found: a value has to be an argument of its
// own.
const OptionDescription* findOption(std::string_view name) {
    const auto found = std::find_if(kOptions.begin(), kOptions.end(), [name](const auto& option) {
        // Without the emptiness test an empty argument would equal the empty short name of the
        // first entry and be taken for --mode.
        return option.name == name || (!option.shortName.empty() && option.shortName == name);
    });
    return found == kOptions.end() ? nullptr : &*found;
}

// Adds no indentation or padding; helpText lines up the columns itself.
std::string optionSynopsis(const OptionDescription& option) {
    std::string text;
    if (!option.shortName.empty()) text.append(option.shortName).append(", ");
    text.append(option.name);
    if (!option.argument.empty()) text.append(" ").append(option.argument);
    return text;
}

}  // namespace app
