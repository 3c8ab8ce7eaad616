#include "web/page_keys.h"

#include <array>
#include <string_view>

namespace web {
namespace {

struct NamedKey {
    std::string_view name;
    std::string_view characters;
};

// \033 is Escape, \233 (0x9B) the control sequence introducer.
constexpr std::array<NamedKey, 10> kNamedKeys{{
    {"Escape", "\033"},
    {"ArrowUp", "\233A"},
    {"ArrowDown", "\233B"},
    {"ArrowRight", "\233C"},
    {"ArrowLeft", "\233D"},
    {"Enter", "\r"},
    {"Tab", "\t"},
    {"Backspace", "\b"},
    {"Delete", "\177"},
    {"Esc", "\033"},  // older browsers' name of Escape
}};

std::uint32_t qualifierOf(const PageKey& key) {
    return (key.shift ? kShiftQualifier : 0) | (key.control ? kControlQualifier : 0) |
           (key.alt ? kAltQualifier : 0) | (key.meta ? kMetaQualifier : 0);
}

}  // namespace

std::string charactersOfKey(const PageKey& key) {
    // A printable key's `key` is the character it types in the current layout,
    // with Shift and Caps Lock already applied.
    if (key.key.size() == 1 && key.key[0] >= ' ' && key.key[0] <= '~') return key.key;
    for (const NamedKey& named : kNamedKeys)
        if (key.key == named.name) return std::string(named.characters);
    return {};
}

bool isFullscreenToggle(const PageKey& key) {
    if (key.key == "F11") return true;
    return key.key == "Enter" && key.alt;
}

KeyTranslation KeyTranslator::translate(const PageKey& key, bool pressed) {
    KeyTranslation result;
    const std::string& id = key.code.empty() ? key.key : key.code;
    if (pressed && isFullscreenToggle(key)) {
        result.handled = true;
        if (!key.repeat) result.toggleFullscreen = true;
        swallowed_.insert(id);
        return result;
    }
    // The release of a toggle key goes too, even when Alt went up first.
    if (!pressed && (swallowed_.erase(id) > 0 || key.key == "F11")) {
        result.handled = true;
        return result;
    }
    const std::string characters = charactersOfKey(key);
    result.handled = !characters.empty();
    if (key.repeat) return result;
    if (pressed) {
        down_.insert(id);
    } else if (down_.erase(id) == 0) {
        return result;
    }
    platform::InputEvent event;
    event.kind = platform::InputEvent::Kind::Key;
    event.pressed = pressed;
    event.characters = characters;
    event.rawCode = key.keyCode;
    event.qualifier = qualifierOf(key);
    result.event = std::move(event);
    return result;
}

}  // namespace web
