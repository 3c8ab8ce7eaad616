/*
 * Turns a text script of timed keys into input events and plays them back against a clock, ahead
 * of an optional inner source. parseKeyScript splits and checks the text, builds events through
 * scriptKeyEvent and sorts them by time. ScriptedEventSource walks its sorted list with one index:
 * pending() runs the poll hook and reports whether anything is waiting, and next() hands out due
 * scripted events before asking the inner source. Times stay relative to the script until isDue
 * adds the origin.
 */
#include "platform/input.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace platform {
namespace {

struct ScriptKey {
    std::string_view name;
    // An octal escape ends after three digits, so the letter stays separate; a hexadecimal escape
    // would swallow the A, B, C or D as another digit.
    std::string_view characters;
};

// \033 is Escape, \233 (0x9B) the control sequence introducer.
constexpr std::array<ScriptKey, 9> kScriptKeys{{
    {"h", "h"},
    {"l", "l"},
    {"s", "s"},
    {"t", "t"},
    {"escape", "\033"},
    {"up", "\233A"},
    {"down", "\233B"},
    {"right", "\233C"},
    {"left", "\233D"},
}};

constexpr std::string_view kCloseKey = "close";

// The result is a view into the caller's text and must not outlive it; blank input gives an empty
// view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

[[noreturn]] void throwBadItem(std::size_t number, std::string_view item,
                               const std::string& reason) {
    throw std::invalid_argument("key script item " + std::to_string(number) + " \"" +
                                std::string(item) + "\": " + reason);
}

// Decimal seconds ("2", "1.5", "0.25", ".5") to microseconds, exactly: the
// digits are taken as a decimal number, not through a binary double (0.3 s must
// be 300000 µs, not 299999), and digits past the sixth decimal round half up.
bool parseSeconds(std::string_view text, std::uint64_t* microseconds) {
    const auto point = text.find('.');
    // Without a point the whole text counts as seconds; a second point lands in the fraction and
    // fails the digit check.
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    if (whole.empty() && fraction.empty()) return false;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (!std::all_of(whole.begin(), whole.end(), isDigit) ||
        !std::all_of(fraction.begin(), fraction.end(), isDigit))
        return false;

    // Checked after every digit, this bound keeps both the next multiplication by 10 and the final
    // sum in microseconds within 64 bits.
    constexpr std::uint64_t kLargestSeconds = std::numeric_limits<std::uint64_t>::max() / 2'000'000;
    std::uint64_t seconds = 0;
    for (char c : whole) {
        seconds = seconds * 10 + std::uint64_t(c - '0');
        if (seconds > kLargestSeconds) return false;
    }
    std::uint64_t micro = 0;
    // Missing digits count as 0, so "1.5" gives 500000 here and 1500000 in total.
    for (std::size_t i = 0; i < 6; ++i)
        micro = micro * 10 + (i < fraction.size() ? std::uint64_t(fraction[i] - '0') : 0);
    // This may carry to 1000000, which the sum below turns into a full second: "0.9999995" gives
    // 1000000.
    if (fraction.size() > 6 && fraction[6] >= '5') ++micro;
    *microseconds = seconds * 1'000'000 + micro;
    return true;
}

}  // namespace

InputEvent scriptKeyEvent(std::string_view key, bool pressed) {
    InputEvent event;
    if (key == kCloseKey) {
        event.kind = InputEvent::Kind::CloseRequest;
        return event;
    }
    const auto found = std::find_if(kScriptKeys.begin(), kScriptKeys.end(),
                                    [key](const ScriptKey& entry) { return entry.name == key; });
    if (found == kScriptKeys.end())
        throw std::invalid_argument("unknown script key \"" + std::string(key) + "\"");
    event.kind = InputEvent::Kind::Key;
    event.pressed = pressed;
    event.characters = std::string(found->characters);
    return event;
}

std::vector<ScriptedEvent> parseKeyScript(std::string_view script) {
    std::vector<ScriptedEvent> events;
    if (trimmed(script).empty()) return events;

    std::size_t start = 0;
    // The bound includes size() so that a trailing comma yields one more, empty item and is
    // rejected; after the last item start is size() + 1, which ends the loop.
    for (std::size_t number = 1; start <= script.size(); ++number) {
        const auto comma = std::min(script.find(',', start), script.size());
        const std::string_view item = trimmed(script.substr(start, comma - start));
        start = comma + 1;

        if (item.empty()) throwBadItem(number, item, "empty item (expected TIME:KEY)");
        const auto colon = item.find(':');
        if (colon == std::string_view::npos) throwBadItem(number, item, "expected TIME:KEY");
        std::uint64_t time = 0;
        if (!parseSeconds(trimmed(item.substr(0, colon)), &time))
            throwBadItem(number, item, "the time must be seconds, such as 1.5");

        std::string_view key = trimmed(item.substr(colon + 1));
        bool press = true;
        bool release = true;
        // The empty test comes first because back() needs a character. A suffix switches off the
        // opposite half: "1:h+" clears release and keeps the press.
        if (!key.empty() && (key.back() == '+' || key.back() == '-')) {
            (key.back() == '+' ? release : press) = false;
            key.remove_suffix(1);
        }
        if (key == kCloseKey) {
            if (!press || !release) throwBadItem(number, item, "close takes no + or -");
            events.push_back({time, scriptKeyEvent(key, true)});
            continue;
        }
        // scriptKeyEvent would also reject the name, but its message lacks the item's number and
        // text.
        const bool known = std::any_of(kScriptKeys.begin(), kScriptKeys.end(),
                                       [key](const ScriptKey& entry) { return entry.name == key; });
        if (!known)
            throwBadItem(number, item,
                         "unknown key \"" + std::string(key) +
                             "\" (expected h, l, s, t, escape, left, right, up, down or "
                             "close)");
        if (press) events.push_back({time, scriptKeyEvent(key, true)});
        if (release) events.push_back({time, scriptKeyEvent(key, false)});
    }

    // Stability keeps a press ahead of its release, since both carry the same time.
    std::stable_sort(
        events.begin(), events.end(),
        [](const ScriptedEvent& a, const ScriptedEvent& b) { return a.time < b.time; });
    return events;
}

ScriptedEventSource::ScriptedEventSource(std::vector<ScriptedEvent> script, Clock& clock,
                                         std::uint64_t origin, std::unique_ptr<EventSource> inner,
                                         std::function<void()> onPoll)
    : script_(std::move(script)),
      clock_(clock),
      origin_(origin),
      inner_(std::move(inner)),
      onPoll_(std::move(onPoll)) {
    // Only the first undelivered event is tested for being due, so in an unsorted list a late
    // event would hold back earlier ones behind it.
    std::stable_sort(
        script_.begin(), script_.end(),
        [](const ScriptedEvent& a, const ScriptedEvent& b) { return a.time < b.time; });
}

bool ScriptedEventSource::isDue(const ScriptedEvent& event) {
    // Saturating: an event too far away to be counted from the origin never comes.
    const std::uint64_t dueAt = event.time > std::numeric_limits<std::uint64_t>::max() - origin_
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : origin_ + event.time;
    return clock_.currentTime() >= dueAt;
}

bool ScriptedEventSource::pending() {
    // The hook runs before the due check, so a clock it advances already counts in this poll.
    if (onPoll_) onPoll_();
    const bool scriptedDue = nextScripted_ < script_.size() && isDue(script_[nextScripted_]);
    // The inner source is polled even when a scripted event is due, so that a
    // back end that pumps its queue in pending() keeps doing so every poll.
    const bool innerPending = inner_ && inner_->pending();
    return scriptedDue || innerPending;
}

std::optional<InputEvent> ScriptedEventSource::next() {
    // The clock is read again but the hook is not run, so draining a batch does not advance a
    // clock driven by the hook.
    if (nextScripted_ < script_.size() && isDue(script_[nextScripted_]))
        return script_[nextScripted_++].event;
    if (inner_) return inner_->next();
    return std::nullopt;
}

}  // namespace platform
