#pragma once

// The page's keyboard events as the demo's input: a DOM KeyboardEvent's `key`
// (what the layout makes of it: "h", "H", "Escape", "ArrowUp" …) and `code` (the
// physical key) turned into the characters the demo reads, as a window's keys
// are (platform/input.h). F11 and Alt+Enter toggle fullscreen instead and
// reach the demo neither pressed nor released.
//
//     web::KeyTranslator keys;
//     web::KeyTranslation t = keys.translate(key, /*pressed=*/true);
//     if (t.toggleFullscreen) ...;  if (t.event) queue(*t.event);

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/input.h"

namespace web {

// What a page knows of one key event.
struct PageKey {
    std::string key;   // KeyboardEvent.key
    std::string code;  // KeyboardEvent.code
    std::uint32_t keyCode = 0;
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool meta = false;
    bool repeat = false;
};

// Bits of InputEvent::qualifier for a page key.
inline constexpr std::uint32_t kShiftQualifier = 1;
inline constexpr std::uint32_t kControlQualifier = 2;
inline constexpr std::uint32_t kAltQualifier = 4;
inline constexpr std::uint32_t kMetaQualifier = 8;

struct KeyTranslation {
    std::optional<platform::InputEvent> event;  // for the demo, or nothing
    bool toggleFullscreen = false;
    bool handled = false;  // the page took the key (its default action is to be prevented)
};

// The characters a key types for the demo: one printable ASCII character, the
// control character of Escape, Enter, Tab, Backspace and Delete, the control
// sequence of a cursor key; empty for anything else (function keys, modifiers,
// characters outside ASCII).
std::string charactersOfKey(const PageKey& key);

bool isFullscreenToggle(const PageKey& key);

class KeyTranslator {
public:
    // Auto-repeats are dropped (a window delivers none either), and so is a
    // release whose press this translator never saw (the key that took the
    // page's start layer, or one held while the page got focus), so that no
    // key acts on the demo from before it ran.
    KeyTranslation translate(const PageKey& key, bool pressed);

private:
    std::set<std::string> down_;       // codes pressed and delivered, not yet released
    std::set<std::string> swallowed_;  // codes pressed as fullscreen toggles
};

}  // namespace web
