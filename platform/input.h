#pragma once

// Input events: key presses and releases with the characters the keyboard
// layout gives them, and requests to close. A source never waits.
//
// Keys arrive as the characters they type ("h", "\x1b" for Escape); the cursor
// keys as the two-byte sequences kControlSequenceIntroducer followed by
// 'A' (up), 'B' (down), 'C' (right) or 'D' (left).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace platform {

inline constexpr char kControlSequenceIntroducer = '\x9B';
inline constexpr char kEscapeCharacter = '\x1B';

struct InputEvent {
    // Interrupt: the run is to end now, as after Escape but without the fade-out
    // (a headless run that received SIGINT or SIGTERM).
    enum class Kind { Key, CloseRequest, Interrupt };
    Kind kind = Kind::Key;
    bool pressed = false;     // keys: press (true) or release (false)
    std::string characters;   // keys: what the layout makes of the key
    std::uint32_t rawCode = 0;    // keys: the back end's own key code
    std::uint32_t qualifier = 0;  // keys: modifier bits of the back end
};

class EventSource {
public:
    virtual ~EventSource() = default;
    // Whether events are waiting; never blocks. Each call is one poll.
    virtual bool pending() = 0;
    // Takes the next waiting event, or nothing.
    virtual std::optional<InputEvent> next() = 0;
};

// One scripted event at `time` microseconds after the script's origin.
struct ScriptedEvent {
    std::uint64_t time = 0;
    InputEvent event;
};

// Parses a key script: comma-separated `TIME:KEY` items, TIME in seconds
// (decimal), KEY one of h, l, s, t, escape, left, right, up, down, close; a
// trailing '+' means a press only, '-' a release only, none a press and a
// release at the same time. Events come back ordered by time, stable.
// Throws std::invalid_argument with a one-line message naming the bad item.
std::vector<ScriptedEvent> parseKeyScript(std::string_view script);

// The press or release of a named script key (as parseKeyScript builds them).
InputEvent scriptKeyEvent(std::string_view key, bool pressed);

// Delivers scripted events once `clock` has reached origin + time, merged with
// the events of an optional inner source (scripted ones first in a batch).
// `onPoll`, when given, runs at the start of every pending() call: a headless
// run advances its virtual clock there.
class ScriptedEventSource final : public EventSource {
public:
    ScriptedEventSource(std::vector<ScriptedEvent> script, Clock& clock, std::uint64_t origin,
                        std::unique_ptr<EventSource> inner = nullptr,
                        std::function<void()> onPoll = {});
    bool pending() override;
    std::optional<InputEvent> next() override;

private:
    bool isDue(const ScriptedEvent& event);

    std::vector<ScriptedEvent> script_;
    std::size_t nextScripted_ = 0;
    Clock& clock_;
    std::uint64_t origin_;
    std::unique_ptr<EventSource> inner_;
    std::function<void()> onPoll_;
};

}  // namespace platform
