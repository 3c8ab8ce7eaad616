/*
 * Turns a page's query string into the argument list the command line parser takes, plus the
 * settings that belong to the page alone. readQuery walks the items between '&' signs from left to
 * right, splits each at its first '=' and only then decodes both halves. A name is tried as a page
 * setting, then as a refused option, then against the option table, and what is left goes on to
 * the parser. The first refusal ends the walk with a line in error, while arguments gathered
 * before it stay in the result, so callers must look at error first.
 */
#include "web/query_arguments.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "app/option_table.h"

namespace web {
namespace {

// Options of the command line that a page cannot honour, with the reason.
struct RefusedOption {
    std::string_view name;
    std::string_view reason;
};

// Names stand here without "--", as they do in a query, and are compared exactly.
constexpr std::array<RefusedOption, 7> kRefusedOptions{{
    {"record", "a page does not record (run velmora --headless --record)"},
    {"record-every", "a page does not record"},
    {"record-level", "a page does not record"},
    {"record-threads", "a page does not record"},
    {"data", "the page's data comes with it"},
    {"list-modes", "a page has no display modes (the canvas takes --mode)"},
    {"fullscreen", "a browser goes fullscreen only on a click or key (the button, F11)"},
}};

// Names of the page itself, flags like the command line's.
constexpr std::string_view kHashName = "hash";
constexpr std::string_view kAutostartName = "autostart";
constexpr std::string_view kCaptureName = "capture";
// Frame indices a capture takes, at most: each is a whole frame kept in memory.
constexpr std::size_t kMostCaptures = 64;

// The digit's value, 0 to 15, or -1 for any other character, so callers test for >= 0.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A flag's value: true for none or "1", false for "0"; else the line refusing it.
bool flagValue(std::string_view name, const std::string* value, bool* on, std::string* error) {
    // A null value means the item had no '='. "hash=" has an empty value instead and is refused.
    if (!value || *value == "1") {
        *on = true;
        return true;
    }
    if (*value == "0") {
        *on = false;
        return true;
    }
    *error = "option '" + std::string(name) + "' is a flag: give it as '" + std::string(name) +
             "' or '" + std::string(name) + "=1', not '" + std::string(name) + "=" + *value + "'";
    return false;
}

// "150,180" → {150, 180}: decimal frame indices, sorted, duplicates dropped;
// else the line refusing them.
bool captureIndices(const std::string* value, std::vector<std::uint64_t>* indices,
                    std::string* error) {
    // A bare "capture" and "capture=" both end up as empty text and get the same refusal. The
    // items below are views into this string.
    const std::string text = value ? *value : "";
    // The line: the whole value, then why, after the item it is about if any.
    const auto refuse = [&](std::string_view item, std::string_view why) {
        std::string line =
            "option 'capture' takes frame indices separated by commas (e.g. "
            "'capture=150,180'), not '";
        line.append(text).append("': ");
        if (!item.empty()) line.append("'").append(item).append("' ");
        line.append(why);
        *error = std::move(line);
        // Returning false here lets each check below refuse with a single return statement.
        return false;
    };
    if (text.empty()) return refuse({}, "no index");
    std::vector<std::uint64_t> taken;
    std::size_t start = 0;
    // With <= a trailing comma still yields a last, empty item: for "150," start reaches 4, the
    // size, and the item is refused.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string_view item = std::string_view(text).substr(start, end - start);
        start = end + 1;
        if (item.empty()) return refuse({}, "an empty index");
        std::uint64_t index = 0;
        for (const char c : item) {
            if (c < '0' || c > '9') return refuse(item, "is not an index");
            // Eight digits at most: 19 days of frames at 60 fps.
            index = index * 10 + std::uint64_t(c - '0');
            // Checked after every digit, so index is at most 999,999,999 here and a long run of
            // digits cannot overflow it.
            if (index > 99'999'999u) return refuse(item, "is too large");
        }
        taken.push_back(index);
    }
    std::sort(taken.begin(), taken.end());
    taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
    // Counted after duplicates are dropped, so repeats do not use up the limit. The caller's list
    // is written only once every check has passed.
    if (taken.size() > kMostCaptures)
        return refuse({}, "at most " + std::to_string(kMostCaptures) + " frames");
    *indices = std::move(taken);
    return true;
}

}  // namespace

std::string percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
                   hexDigit(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, 'A'. Skipping both digits means the result is not
            // decoded again: "%2541" becomes "%41".
            decoded += char(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

PageRequest readQuery(std::string_view query) {
    PageRequest request;
    if (!query.empty() && query.front() == '?') query.remove_prefix(1);
    // A fragment is not part of the query.
    query = query.substr(0, query.find('#'));

    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view item = query.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;

        const std::size_t equals = item.find('=');
        // Splitting comes before decoding, so an encoded '&' or '=' (%26, %3D) stays inside its
        // name or value.
        const std::string name = percentDecoded(item.substr(0, equals));
        std::string valueText;
        // Stays null without an '=', which keeps "fps" apart from "fps=".
        const std::string* value = nullptr;
        if (equals != std::string_view::npos) {
            valueText = percentDecoded(item.substr(equals + 1));
            value = &valueText;
        }
        if (name.empty()) {
            request.error = "a query item without a name: '" + std::string(item) + "'";
            return request;
        }

        if (name == kHashName || name == kAutostartName) {
            bool& on = name == kHashName ? request.hash : request.autostart;
            if (!flagValue(name, value, &on, &request.error)) return request;
            continue;
        }
        if (name == kCaptureName) {
            if (!captureIndices(value, &request.captures, &request.error)) return request;
            continue;
        }
        // Looked up by the decoded name, so an encoded spelling is refused too.
        const auto refused =
            std::find_if(kRefusedOptions.begin(), kRefusedOptions.end(),
                         [&name](const RefusedOption& option) { return option.name == name; });
        if (refused != kRefusedOptions.end()) {
            request.error =
                "option '" + name + "' cannot be used in a page: " + std::string(refused->reason);
            return request;
        }

        const std::string longName = "--" + name;
        const app::OptionDescription* option = app::findOption(longName);
        if (option && option->argument.empty()) {
            bool on = false;
            if (!flagValue(name, value, &on, &request.error)) return request;
            if (on) request.arguments.push_back(longName);
            continue;
        }
        // An option with an argument, or a name the parser will refuse itself.
        request.arguments.push_back(longName);
        // The value is one argument of its own, even with spaces in it: "keys=1:h,+2:l" gives
        // "--keys" and "1:h, 2:l".
        if (value) request.arguments.push_back(valueText);
    }
    return request;
}

}  // namespace web
