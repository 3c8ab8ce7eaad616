// The key-script parser: any text is refused with std::invalid_argument or
// parsed into events in time order; the events printed as a script and parsed
// again are the same events.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Pairs a key's name in a script with the characters its event carries; printScript searches the
// table by characters to get back to the name.
struct KeyName {
    std::string_view name;
    std::string_view characters;
};

// What parseKeyScript documents: the script names and the characters they type.
constexpr KeyName kKeyNames[] = {
    {"h", "h"},
    {"l", "l"},
    {"s", "s"},
    {"t", "t"},
    {"escape", "\x1B"},
    {"up",
     "\x9B"
     "A"},
    {"down",
     "\x9B"
     "B"},
    {"right",
     "\x9B"
     "C"},
    {"left",
     "\x9B"
     "D"},
};

// One item per event: TIME:close, or TIME:KEY+ / TIME:KEY- with the time in
// whole microseconds written as seconds.
std::string printScript(const std::vector<platform::ScriptedEvent>& events) {
    std::string script;
    for (const platform::ScriptedEvent& scripted : events) {
        char time[48];
        // The fraction is padded to six digits because its position carries the value: 1000005
        // becomes 1.000005, where an unpadded 5 would read as half a second. The largest 64-bit
        // time needs 14 digits before the point, so 48 bytes are ample.
        std::snprintf(time, sizeof time, "%" PRIu64 ".%06" PRIu64 ":", scripted.time / 1000000,
                      scripted.time % 1000000);
        if (!script.empty()) script += ',';
        script += time;
        const platform::InputEvent& event = scripted.event;
        if (event.kind == platform::InputEvent::Kind::CloseRequest) {
            script += "close";
            continue;
        }
        std::string_view name;
        for (const KeyName& key : kKeyNames) {
            // The characters must match in full, so an arrow's two-byte sequence is not taken for
            // a single-character key.
            if (key.characters == event.characters) name = key.name;
        }
        // No name means the parser produced a key outside the table, which could not be printed.
        FUZZ_REQUIRE(!name.empty(), "a key typing \"%s\"", event.characters.c_str());
        script += name;
        script += event.pressed ? '+' : '-';
    }
    return script;
}

// For close requests too, pressed and characters are compared, although the printed item does not
// carry them; the parser has to fill them the same way each time.
bool sameEvent(const platform::ScriptedEvent& a, const platform::ScriptedEvent& b) {
    return a.time == b.time && a.event.kind == b.event.kind && a.event.pressed == b.event.pressed &&
           a.event.characters == b.event.characters;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The view covers exactly size bytes, NUL bytes included, and nothing terminates it.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<platform::ScriptedEvent> events;
    try {
        events = platform::parseKeyScript(text);
    } catch (const std::invalid_argument& error) {
        const std::string message = error.what();
        FUZZ_REQUIRE(!message.empty(), "an empty message");
        return 0;
    }
    for (std::size_t i = 1; i < events.size(); ++i) {
        // Equal times are allowed.
        FUZZ_REQUIRE(events[i - 1].time <= events[i].time, "event %zu before event %zu", i, i - 1);
    }

    // Printing starts from the events, not the input text, so differences of spelling and spacing
    // drop out. Should a text give no events, the printed script is empty and must be accepted as
    // well.
    const std::string printed = printScript(events);
    std::vector<platform::ScriptedEvent> again;
    try {
        again = platform::parseKeyScript(printed);
    } catch (const std::invalid_argument& error) {
        FUZZ_REQUIRE(false, "the printed script \"%s\" is refused: %s", printed.c_str(),
                     error.what());
    }
    // Compared before the loop, which indexes both lists with the same i.
    FUZZ_REQUIRE(again.size() == events.size(), "%zu events, %zu after printing \"%s\"",
                 events.size(), again.size(), printed.c_str());
    for (std::size_t i = 0; i < events.size(); ++i) {
        FUZZ_REQUIRE(sameEvent(events[i], again[i]), "event %zu differs after printing \"%s\"", i,
                     printed.c_str());
    }
    return 0;
}
