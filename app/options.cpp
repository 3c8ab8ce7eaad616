#include "app/options.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "app/data_directory.h"
#include "app/option_table.h"
#include "platform/bitmap.h"
#include "raster/compositors.h"

namespace app {

namespace {

// The markers the program file carries: its version and the stack it asks for.
[[gnu::used]] const char kVersionMarker[] = "$VER: Velmora 1.3 (14.1.2012)";
[[gnu::used]] const char kStackMarker[] = "$STACK:2097152";

bool parseInt(const std::string& text, int& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// The whole of `text` as a number, as std::from_chars reads it.
bool parseDouble(const std::string& text, double& out) {
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 170000
    // Emscripten's libc++ has no from_chars for floating point: strtod in the
    // C locale, less what from_chars refuses (leading blanks, '+', hex).
    if (text.empty() || text.front() == '+' || std::isspace(static_cast<unsigned char>(text[0])) ||
        text.find_first_of("xX") != std::string::npos)
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    return errno != ERANGE && end == text.c_str() + text.size();
#else
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
#endif
}

// A decimal number in (0, largest] or [smallest, largest]; NaN is neither.
bool parseNumberInRange(const std::string& text, double smallest, double largest,
                        bool smallestExcluded, double& out) {
    if (!parseDouble(text, out)) return false;
    return (smallestExcluded ? out > smallest : out >= smallest) && out <= largest;
}

// The error quotes what was typed; control characters in it (a newline in an
// argument) are shown escaped, so that the error stays one line.
std::string oneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            line += c;
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\t') {
            line += "\\t";
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            line += escaped;
        }
    }
    return line;
}

// "WxH", both sides within the requester's minimum and the bitmap limits.
std::string parseMode(const std::string& text, int& width, int& height) {
    const auto x = text.find('x');
    if (x == std::string::npos || !parseInt(text.substr(0, x), width) ||
        !parseInt(text.substr(x + 1), height)) {
        return "malformed mode '" + text + "' (expected WIDTHxHEIGHT, e.g. 1280x720)";
    }
    if (width < kMinimumWidth || height < kMinimumHeight) {
        return "mode '" + text + "' is too small (at least " + std::to_string(kMinimumWidth) + "x" +
               std::to_string(kMinimumHeight) + ")";
    }
    if (!platform::isAllocatableSize(width, height)) return "mode '" + text + "' is too large";
    return {};
}

}  // namespace

namespace {

// The software compositors, then the GPU's.
std::vector<std::string> knownCompositors() {
    std::vector<std::string> names = raster::compositorNames();
    names.push_back(kGlCompositor);
    return names;
}

}  // namespace

std::string compositorList() {
    std::string list;
    for (const std::string& name : knownCompositors()) list += (list.empty() ? "" : ", ") + name;
    return list;
}

bool isCompositorName(const std::string& name) {
    for (const std::string& known : knownCompositors())
        if (name == known) return true;
    return false;
}

const char* versionText() { return kVersionMarker + 6; }

std::string usageText() {
    return "Usage: velmora [OPTION]...\n"
           "Try 'velmora --help' for more information.\n";
}

std::string helpText() {
    // Descriptions start in this column, two spaces after "      --duration SECONDS".
    constexpr std::size_t kDescriptionColumn = 26;
    std::string text =
        "Usage: velmora [OPTION]...\n"
        "Show a checkered ball bouncing in a lit room, drawn by the Tessaro engine.\n";
    for (OptionGroup group :
         {OptionGroup::Display, OptionGroup::HeadlessAndRecording, OptionGroup::Benchmark,
          OptionGroup::Data, OptionGroup::Information}) {
        text += "\n";
        text += groupTitle(group);
        text += ":\n";
        for (const OptionDescription& option : optionTable()) {
            if (option.group != group) continue;
            std::string entry =
                (option.shortName.empty() ? "      " : "  ") + optionSynopsis(option);
            entry.append(
                entry.size() + 2 <= kDescriptionColumn ? kDescriptionColumn - entry.size() : 2,
                ' ');
            entry += option.description;
            if (!option.defaultValue.empty())
                entry.append(" (default: ").append(option.defaultValue) += ")";
            text += entry + "\n";
        }
    }
    text +=
        "\n"
        "SCRIPT is TIME:KEY,... with TIME in seconds and KEY one of h l s t escape\n"
        "left right up down close; KEY+ only presses it, KEY- only releases it.\n"
        "NAME is one of " +
        compositorList() +
        "; without --compositor,\n"
        "$VELMORA_COMPOSITOR names it.\n"
        "The data folder is --data DIR, else the first to hold Textures/ and Sounds/ of:\n"
        "$VELMORA_DATA, data/ beside the program, " +
        relativeDataDirectory().string() + " beside it,\n" + installedDataDirectory().string() +
        ".\n"
        "Exit status: 0 after a normal end, 10 when setting up fails, 20 when the demo\n"
        "fails, 30 when a recording could not be written whole, 128+N when a headless\n"
        "run was ended by signal N. The manual page velmora(6) tells more.\n";
    return text;
}

ParsedOptions parseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    std::string benchMode;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Only what the option table lists exists: --help and the manual page show it.
        if (!findOption(argument)) {
            parsed.error = oneLine("unknown option '" + argument + "'");
            return parsed;
        }
        auto value = [&](std::string& out) {
            if (i + 1 >= arguments.size()) return false;
            out = arguments[++i];
            return true;
        };
        std::string text;
        auto fail = [&](std::string message) {
            parsed.error = oneLine(message);
            return parsed;
        };
        if (argument == "--mode") {
            if (!value(text)) return fail("--mode needs a value");
            if (std::string error = parseMode(text, o.width, o.height); !error.empty())
                return fail(error);
            o.modeGiven = true;
        } else if (argument == "--fullscreen") {
            o.fullscreen = true;
        } else if (argument == "--no-vsync") {
            o.vsync = false;
        } else if (argument == "--headless") {
            o.headless = true;
        } else if (argument == "--fps") {
            if (!value(text) ||
                !parseNumberInRange(text, kMinimumFramesPerSecond, kMaximumFramesPerSecond, false,
                                    o.framesPerSecond)) {
                return fail("--fps needs a frame rate from 0.001 to 10000");
            }
        } else if (argument == "--record") {
            if (!value(o.recordDirectory) || o.recordDirectory.empty())
                return fail("--record needs a folder or a video file name");
        } else if (argument == "--record-every") {
            if (!value(text) || !parseInt(text, o.recordEvery) || o.recordEvery < 1) {
                return fail("--record-every needs a whole number of at least 1");
            }
        } else if (argument == "--record-level") {
            if (!value(text) || !parseInt(text, o.recordLevel) || o.recordLevel < 0 ||
                o.recordLevel > 9) {
                return fail("--record-level needs a compression level from 0 to 9");
            }
        } else if (argument == "--record-threads") {
            if (!value(text) || !parseInt(text, o.recordThreads) || o.recordThreads < 1 ||
                o.recordThreads > 64) {
                return fail("--record-threads needs a whole number from 1 to 64");
            }
        } else if (argument == "--keys") {
            if (!value(text)) return fail("--keys needs a script");
            try {
                o.script = platform::parseKeyScript(text);
            } catch (const std::invalid_argument& e) {
                return fail(e.what());
            }
        } else if (argument == "--duration") {
            double seconds = 0;
            if (!value(text) ||
                !parseNumberInRange(text, 0.0, kLongestDurationSeconds, true, seconds)) {
                return fail(
                    "--duration needs a number of seconds above 0 and at most 31536000 (a year)");
            }
            o.durationSeconds = seconds;
        } else if (argument == "--data") {
            if (!value(o.dataDirectory) || o.dataDirectory.empty())
                return fail("--data needs a folder");
        } else if (argument == "--compositor") {
            if (!value(o.compositor) || !isCompositorName(o.compositor))
                return fail("--compositor needs one of " + compositorList());
        } else if (argument == "--threads") {
            int threads = 0;
            if (!value(text) || !parseInt(text, threads) || threads < 1 ||
                unsigned(threads) > kMaximumThreads)
                return fail("--threads needs a whole number from 1 to " +
                            std::to_string(kMaximumThreads));
            o.threads = unsigned(threads);
        } else if (argument == "--stats") {
            o.stats = true;
        } else if (argument == "--bench") {
            o.bench = true;
        } else if (argument == "--frames") {
            if (!value(text) || !parseInt(text, o.benchFrames) || o.benchFrames < 1) {
                return fail("--frames needs a whole number of at least 1");
            }
        } else if (argument == "--list-modes") {
            o.listModes = true;
        } else if (argument == "--version") {
            o.version = true;
        } else if (argument == "--help" || argument == "-h") {
            o.help = true;
        } else {
            return fail("option '" + argument + "' is listed but not handled");
        }
    }
    if (o.bench) {
        o.headless = true;
        if (!o.modeGiven) {
            o.width = 1920;
            o.height = 1080;
        }
    }
    // Only a headless run records; a window run would drop the option unseen.
    if (!o.recordDirectory.empty() && !o.headless) {
        parsed.error = "--record needs --headless (a window run is not recorded)";
    }
    return parsed;
}

}  // namespace app
