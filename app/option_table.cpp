/*
 * Holds the command-line options as constant data and turns entries of it into text. Parsing
 * starts with a lookup by name; the entry found then tells parseOptions how to read the argument,
 * which member of Options to write and which other option to demand. Help output walks the same
 * entries group by group, building a synopsis and a summary for each, and error lines reuse the
 * range wording. Nothing here changes after compilation, so the functions can be called in any
 * order, and pointers and views into the table stay valid for the whole run.
 */
#include "app/option_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "raster/compositors.h"

namespace app {

namespace {

using enum OptionGroup;
using enum ArgumentKind;

// Value nouns follow "needs" in the error line and come before the range, so --threads 0 gives
// "--threads needs a whole number from 1 to 256".
constexpr std::string_view kWholeNumber = "a whole number";
// Must spell the name of an entry exactly: inEffect looks it up with findOption, and a name that
// is not found counts as not in effect, so the dependent option would be refused on every run.
constexpr std::string_view kNeedsHeadless = "--headless";
constexpr std::string_view kNeedsRecord = "--record";
constexpr std::string_view kNothingRecorded = "nothing is recorded without it";

// The kind and the type of the field must agree, because readValue and parseOptions fetch the
// member pointer with std::get, which throws on a mismatch. --mode has no field since its kind
// writes width, height and modeGiven directly. Default values here are display text; the values
// really used are the initializers in Options, so change both together. Initializers must follow
// the member order of OptionDescription, and entry order is the order shown within a group.
constexpr std::array kOptions = {
    OptionDescription{.group = Display,
                      .name = "--mode",
                      .argument = "WxH",
                      .description = "screen mode",
                      .defaultValue = "1280x720",
                      .kind = Mode,
                      .valueNoun = "a screen mode WIDTHxHEIGHT"},
    OptionDescription{.group = Display,
                      .name = "--fullscreen",
                      .description = "fill the screen (the desktop's mode unless --mode)",
                      .field = &Options::fullscreen},
    OptionDescription{.group = Display,
                      .name = "--no-vsync",
                      .description = "show frames as fast as they come, not at the refresh",
                      .field = &Options::vsync,
                      .flagValue = false},
    OptionDescription{.group = Display,
                      .name = "--compositor",
                      .argument = "NAME",
                      .description = "the compositor that draws, NAME below",
                      .defaultValue = "gl in a window on a GPU, else soft",
                      .kind = Compositor,
                      .field = &Options::compositor,
                      .valueNoun = "one of"},
    OptionDescription{.group = Display,
                      .name = "--threads",
                      .argument = "N",
                      .description = "compositing threads",
                      .defaultValue = "one per CPU",
                      .kind = WholeNumber,
                      .field = &Options::threads,
                      .valueNoun = kWholeNumber,
                      .range = {1, kMaximumThreads}},
    OptionDescription{.group = HeadlessAndRecording,
                      .name = "--headless",
                      .description = "draw into memory on a virtual clock, no window",
                      .field = &Options::headless},
    OptionDescription{.group = HeadlessAndRecording,
                      .name = "--fps",
                      .argument = "F",
                      .description = "headless frame rate",
                      .defaultValue = "60",
                      .kind = Number,
                      .field = &Options::framesPerSecond,
                      .valueNoun = "a frame rate",
                      .range = {kMinimumFramesPerSecond, kMaximumFramesPerSecond},
                      .needs = kNeedsHeadless,
                      .needsReason = "a window runs on the real clock"},
    OptionDescription{.group = HeadlessAndRecording,
                      .name = "--duration",
                      .argument = "SECONDS",
                      .description = "end by a scripted Escape",
                      .defaultValue = "15 headless",
                      .kind = Number,
                      .field = &Options::durationSeconds,
                      .valueNoun = "a number of seconds",
                      .range = {0, kLongestDurationSeconds, true}},
    OptionDescription{.group = HeadlessAndRecording,
                      .name = "--record",
                      .argument = "PATH",
                      .description = "frames into a folder, or a .mkv, .mp4, .webm file",
                      .kind = Text,
                      .field = &Options::recordDirectory,
                      .valueNoun = "a folder or a video file name",
                      .needs = kNeedsHeadless,
                      .needsReason = "a window run is not recorded"},
    OptionDescription{.group = HeadlessAndRecording,
                      .name = "--record-every",
                      .argument = "K",
                      .description = "record every K-th shown frame",
                      .defaultValue = "1",
                      .kind = WholeNumber,
                      .field = &Options::recordEvery,
                      .valueNoun = kWholeNumber,
                      .range = {1},
                      .needs = kNeedsRecord,
                      .needsReason = kNothingRecorded},
    OptionDescription{.group = HeadlessAndRecording,
                      .name = "--record-level",
                      .argument = "N",
                      .description = "PNG compression (0: none, 9: most)",
                      .defaultValue = "1",
                      .kind = WholeNumber,
                      .field = &Options::recordLevel,
                      .valueNoun = "a compression level",
                      .range = {0, 9},
                      .needs = kNeedsRecord,
                      .needsReason = kNothingRecorded},
    OptionDescription{.group = HeadlessAndRecording,
                      .name = "--record-threads",
                      .argument = "N",
                      .description = "PNG encoding threads",
                      .defaultValue = "CPUs - 1, up to 8",
                      .kind = WholeNumber,
                      .field = &Options::recordThreads,
                      .valueNoun = kWholeNumber,
                      .range = {1, 64},
                      .needs = kNeedsRecord,
                      .needsReason = kNothingRecorded},
    OptionDescription{.group = HeadlessAndRecording,
                      .name = "--keys",
                      .argument = "SCRIPT",
                      .description = "scripted keys: TIME:KEY,... (see below)",
                      .kind = KeyScript,
                      .field = &Options::script,
                      .valueNoun = "a script"},
    OptionDescription{.group = Benchmark,
                      .name = "--bench",
                      .description = "headless 1920x1080 benchmark ending in a BENCH line",
                      .field = &Options::bench},
    OptionDescription{.group = Benchmark,
                      .name = "--frames",
                      .argument = "N",
                      .description = "frames the benchmark measures",
                      .defaultValue = "600",
                      .kind = WholeNumber,
                      .field = &Options::benchFrames,
                      .valueNoun = kWholeNumber,
                      .range = {1},
                      .needs = "--bench",
                      .needsReason = "only the benchmark counts frames"},
    OptionDescription{.group = Benchmark,
                      .name = "--stats",
                      .description = "print a frame-rate line every 5 seconds",
                      .field = &Options::stats},
    OptionDescription{.group = Data,
                      .name = "--data",
                      .argument = "DIR",
                      .description = "the folder of Textures/ and Sounds/",
                      .defaultValue = "searched",
                      .kind = Text,
                      .field = &Options::dataDirectory,
                      .valueNoun = "a folder"},
    OptionDescription{.group = Information,
                      .name = "--list-modes",
                      .description = "list the display's modes and exit",
                      .field = &Options::listModes},
    OptionDescription{.group = Information,
                      .name = "--version",
                      .description = "print the version and exit",
                      .field = &Options::version},
    OptionDescription{.group = Information,
                      .name = "--help",
                      .shortName = "-h",
                      .description = "print this help and exit",
                      .field = &Options::help},
};

// The table's defaults name this compositor.
static_assert(raster::kDefaultCompositor == "soft");

// The shortest text that reads back as the same number: 0.001, 10000, 31536000.
std::string numberText(double value) {
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 170000
    // Emscripten's libc++ has no floating-point to_chars: the fewest digits
    // that read back, in fixed notation for a whole number that is no longer
    // so (to_chars' choice for every number this table holds).
    char text[40];
    // Seventeen significant digits are enough to bring back any finite double, so the loop ends
    // with a match for each of them. 31536000 fails with one to four digits and matches at five,
    // as 3.1536e+07.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        // The comparison is exact on purpose: a text that reads back as a neighbouring number
        // would misstate the limit the parser applies.
        if (std::strtod(text, nullptr) != value) continue;
        char fixed[40];
        // An exponent form gives way to plain digits when those are no longer: 10000 first matches
        // as 1e+04, five characters, and "10000" is also five, so the plain form wins. The 1e17
        // bound keeps the plain form to 17 digits and a sign, well within the buffer. The snprintf
        // comes last because it fills the buffer that is returned.
        if (std::strchr(text, 'e') && value == std::floor(value) && std::fabs(value) < 1e17 &&
            std::snprintf(fixed, sizeof fixed, "%.0f", value) <= int(std::strlen(text)))
            return fixed;
        return text;
    }
    // Reached for NaN, which never compares equal to what was read back.
    return {};
#else
    // Room enough for the shortest form of any double, which takes at most 24 characters.
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the string is built from the two pointers.
    return error == std::errc() ? std::string(text, end) : std::string();
#endif
}

}  // namespace

std::span<const OptionDescription> optionTable() { return kOptions; }

// There is no default case, so a compiler can warn when a new group lacks a title. helpText has
// its own list of groups, and one missing there would not be printed.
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
    // Reached only by a value that is none of the enumerators.
    return "";
}

// Names must match whole: "--rec" or "--fps=30" finds nothing, and parseOptions reports it as
// unknown. If two entries shared a name, the first would win.
const OptionDescription* findOption(std::string_view name) {
    const auto found = std::find_if(kOptions.begin(), kOptions.end(), [name](const auto& option) {
        // Most entries have an empty short name. Without the emptiness test, an empty argument
        // would match the first of them, --mode, instead of being unknown.
        return option.name == name || (!option.shortName.empty() && option.shortName == name);
    });
    // The address is that of the table's own entry, not a copy, which lets parseOptions keep it
    // until its final check of needs.
    return found == kOptions.end() ? nullptr : &*found;
}

std::string optionSynopsis(const OptionDescription& option) {
    std::string text;
    // The short name and its comma take four columns for "-h, ". helpText indents such an entry by
    // two spaces and the others by six, so the long names line up.
    if (!option.shortName.empty()) text.append(option.shortName).append(", ");
    text.append(option.name);
    if (!option.argument.empty()) text.append(" ").append(option.argument);
    return text;
}

std::string rangeText(const OptionDescription& option) {
    // The mode's limits come from the constants parseMode checks, not from the entry's range,
    // which is left at its default. The result is "at least 320x200".
    if (option.kind == Mode)
        return "at least " + std::to_string(kMinimumWidth) + "x" + std::to_string(kMinimumHeight);
    // Other kinds still carry the default range, zero to infinity, and would otherwise be
    // described as "at least 0".
    if (option.kind != WholeNumber && option.kind != Number) return "";
    const ValueRange& range = option.range;
    const std::string smallest = numberText(range.smallest);
    // An infinite limit has to be caught before it is printed as a number. needsValueLine tests
    // for the opening words "at least" to insert "of", as in "--record-every needs a whole number
    // of at least 1", so keep the two in step.
    if (std::isinf(range.largest)) {
        return (range.smallestExcluded ? "above " : "at least ") + smallest;
    }
    const std::string largest = numberText(range.largest);
    // For --duration this gives "above 0 and at most 31536000", telling the user that zero itself
    // is refused.
    if (range.smallestExcluded) return "above " + smallest + " and at most " + largest;
    // Both ends are accepted here, as in "from 0.001 to 10000" for --fps.
    return "from " + smallest + " to " + largest;
}

std::string optionSummary(const OptionDescription& option) {
    std::string summary(option.description);
    // Descriptions in the table leave the range out because it is added here: --threads becomes
    // "compositing threads, from 1 to 256". An option without a range gets no trailing comma. The
    // default is not included; helpText appends it afterwards.
    if (const std::string range = rangeText(option); !range.empty()) summary += ", " + range;
    return summary;
}

}  // namespace app
