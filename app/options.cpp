#include "app/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <variant>

#include "app/data_directory.h"
#include "app/exit_code.h"
#include "app/option_table.h"
#include "platform/bitmap.h"
#include "raster/compositors.h"

namespace app {

namespace {

// The markers the program file carries: its version and the stack it asks for.
[[gnu::used]] const char kVersionMarker[] = "$VER: Velmora 1.3 (14.1.2012)";
// No code refers to this array; the attribute is what keeps the compiler from dropping it.
[[gnu::used]] const char kStackMarker[] = "$STACK:2097152";

// A whole number in [smallest, largest], the field's type's own limits
// included.
template <typename Integer>
bool parseWholeNumber(const std::string& text, const ValueRange& range, Integer& out) {
    long long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return false;
    if (value < std::numeric_limits<Integer>::min() || value > std::numeric_limits<Integer>::max())
        return false;
    if (double(value) < range.smallest || double(value) > range.largest) return false;
    out = Integer(value);
    return true;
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

// A decimal number in the range; NaN is in none.
bool parseNumber(const std::string& text, const ValueRange& range, double& out) {
    double value = 0;
    if (!parseDouble(text, value)) return false;
    if (!(range.smallestExcluded ? value > range.smallest : value >= range.smallest) ||
        !(value <= range.largest))
        return false;
    out = value;
    return true;
}

// The error quotes what was typed; control characters in it (a newline in an
// argument) are shown escaped, so that the error stays one line.
std::string oneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and look like control
        // characters; as unsigned values they pass through and UTF-8 text stays readable.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            line += c;
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\t') {
            line += "\\t";
        } else {
            // An escape character, byte 0x1B, becomes the four characters \x1B, which fit here
            // with the closing null.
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
    const ValueRange any{double(std::numeric_limits<int>::min())};
    if (x == std::string::npos || !parseWholeNumber(text.substr(0, x), any, width) ||
        !parseWholeNumber(text.substr(x + 1), any, height)) {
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
    // Both the name check and the printed list are made from this one, so they cannot differ.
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

// The comparison is exact, upper and lower case included.
bool isCompositorName(const std::string& name) {
    for (const std::string& known : knownCompositors())
        if (name == known) return true;
    return false;
}

// Skips the six characters of "$VER: ", so the number must follow any change to that prefix. The
// result points into the static marker and is not to be freed.
const char* versionText() { return kVersionMarker + 6; }

std::string tryHelpLine() { return "Try 'velmora --help' for more information."; }

namespace {

// `text` broken into lines of at most kHelpWidth columns at spaces, the first
// line after `first`, the others after `indent` spaces. A word longer than a
// line stays whole.
std::string wrapped(const std::string& first, const std::string& text, std::size_t indent) {
    std::string out;
    std::string line = first;
    bool lineHasWord = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        if (lineHasWord && line.size() + 1 + word.size() > kHelpWidth) {
            out += line + "\n";
            line.assign(indent, ' ');
            lineHasWord = false;
        }
        if (lineHasWord) line += ' ';
        line += word;
        lineHasWord = true;
    }
    return out + line + "\n";
}

// "A, B and C" of the names.
std::string listed(const std::vector<std::string_view>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

// "Without what they need, options are refused: --fps and --record need
// --headless; ...", from the table, the needed options in the order first named.
std::string needsSentence() {
    std::vector<std::string_view> needed;
    for (const OptionDescription& option : optionTable())
        if (!option.needs.empty() &&
            std::find(needed.begin(), needed.end(), option.needs) == needed.end())
            needed.push_back(option.needs);
    std::string text = "Without what they need, options are refused:";
    for (std::size_t i = 0; i < needed.size(); ++i) {
        std::vector<std::string_view> names;
        for (const OptionDescription& option : optionTable())
            if (option.needs == needed[i]) names.push_back(option.name);
        text.append(i == 0 ? " " : "; ").append(listed(names));
        text.append(names.size() == 1 ? " needs " : " need ").append(needed[i]);
        // parseOptions makes a benchmark headless.
        if (needed[i] == "--headless") text += " (or --bench)";
    }
    return text + ".";
}

}  // namespace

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
            std::string description = optionSummary(option);
            if (!option.defaultValue.empty())
                description.append(" (default: ").append(option.defaultValue) += ")";
            text += wrapped(entry, description, kDescriptionColumn);
        }
    }
    text += "\n";
    text += wrapped("", needsSentence(), 0);
    text += wrapped("",
                    "SCRIPT is TIME:KEY,... with TIME in seconds and KEY one of h l s t escape "
                    "left right up down close; KEY+ only presses it, KEY- only releases it.",
                    0);
    text += wrapped("",
                    "NAME is one of " + compositorList() +
                        "; without --compositor, $VELMORA_COMPOSITOR names it.",
                    0);
    text += wrapped("",
                    "The data folder is --data DIR, else the first to hold Textures/ and "
                    "Sounds/ of: $VELMORA_DATA, data/ beside the program, " +
                        relativeDataDirectory().string() + " beside it, " +
                        installedDataDirectory().string() + ".",
                    0);
    text += wrapped("",
                    "Exit status: " + std::to_string(kExitNormal) + " after a normal end, " +
                        std::to_string(kExitSetUpFailed) + " when setting up fails, " +
                        std::to_string(kExitDemoFailed) + " when the demo fails, " +
                        std::to_string(kExitRecordingIncomplete) +
                        " when a recording could not be written whole, " +
                        std::to_string(kExitSignalBase) +
                        "+N when a headless run was ended by signal N. The manual page "
                        "velmora(6) tells more.",
                    0);
    return text;
}

namespace {

// What the option's error says it needs: "--fps needs a frame rate from 0.001
// to 10000".
std::string needsValueLine(const OptionDescription& option) {
    std::string line = std::string(option.name) + " needs " + std::string(option.valueNoun);
    if (option.kind == ArgumentKind::Compositor) return line + " " + compositorList();
    const std::string range = option.kind == ArgumentKind::Mode ? "" : rangeText(option);
    if (range.empty()) return line;
    return line + (range.starts_with("at least") ? " of " : " ") + range;
}

// Reads one option's argument into its field: empty, or the error line.
std::string readValue(const OptionDescription& option, const std::string& text, Options& o) {
    using enum ArgumentKind;
    const std::string needsValue = needsValueLine(option);
    bool good = false;
    switch (option.kind) {
        case Flag:
            break;
        case Mode:
            if (std::string error = parseMode(text, o.width, o.height); !error.empty())
                return error;
            o.modeGiven = true;
            return "";
        case WholeNumber:
            if (auto field = std::get_if<int Options::*>(&option.field))
                good = parseWholeNumber(text, option.range, o.**field);
            else
                good = parseWholeNumber(text, option.range,
                                        o.*std::get<unsigned Options::*>(option.field));
            break;
        case Number:
            if (auto field = std::get_if<double Options::*>(&option.field)) {
                good = parseNumber(text, option.range, o.**field);
            } else if (auto optional =
                           std::get_if<std::optional<double> Options::*>(&option.field)) {
                double value = 0;
                good = parseNumber(text, option.range, value);
                if (good) (o.**optional).emplace(value);
            }
            break;
        case Text:
            good = !text.empty();
            if (good) o.*std::get<std::string Options::*>(option.field) = text;
            break;
        case Compositor:
            good = isCompositorName(text);
            if (good) o.*std::get<std::string Options::*>(option.field) = text;
            break;
        case KeyScript:
            try {
                o.*std::get<std::vector<platform::ScriptedEvent> Options::*>(option.field) =
                    platform::parseKeyScript(text);
                return "";
            } catch (const std::invalid_argument& e) {
                return e.what();
            }
    }
    return good ? "" : needsValue;
}

// Whether the option named `name` is in effect once the command line is read:
// a flag true (--bench makes --headless so), a text not empty.
bool inEffect(std::string_view name, const Options& o) {
    const OptionDescription* option = findOption(name);
    if (!option) return false;
    if (auto flag = std::get_if<bool Options::*>(&option->field))
        return o.**flag == option->flagValue;
    if (auto text = std::get_if<std::string Options::*>(&option->field)) return !(o.**text).empty();
    return true;
}

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    std::vector<const OptionDescription*> given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // Only what the option table lists exists: --help and the manual page show it.
        const OptionDescription* option = findOption(arguments[i]);
        if (!option) {
            parsed.error = oneLine("unknown option '" + arguments[i] + "'");
            return parsed;
        }
        given.push_back(option);
        if (option->kind == ArgumentKind::Flag) {
            o.*std::get<bool Options::*>(option->field) = option->flagValue;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            parsed.error = needsValueLine(*option);
            return parsed;
        }
        if (std::string error = readValue(*option, arguments[++i], o); !error.empty()) {
            parsed.error = oneLine(error);
            return parsed;
        }
    }
    if (o.bench) {
        o.headless = true;
        if (!o.modeGiven) {
            o.width = 1920;
            o.height = 1080;
        }
    }
    // An option that cannot take effect is refused rather than dropped unseen.
    for (const OptionDescription* option : given) {
        if (option->needs.empty() || inEffect(option->needs, o)) continue;
        parsed.error = std::string(option->name) + " needs " + std::string(option->needs) + " (" +
                       std::string(option->needsReason) + ")";
        return parsed;
    }
    return parsed;
}

}  // namespace app
