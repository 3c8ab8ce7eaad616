#pragma once

// The one table of command-line options. Each entry says how its argument is
// read, the range it must lie in, the field of Options it sets and what else it
// needs to take effect; the parser reads nothing else, `--help` is printed from
// it and the manual page is generated from it, so the three cannot disagree.

#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/options.h"

namespace app {

// In the order --help and the manual page show them.
enum class OptionGroup { Display, HeadlessAndRecording, Benchmark, Data, Information };

// How an option's argument is read.
enum class ArgumentKind {
    Flag,         // no argument: sets its bool field to flagValue
    Mode,         // WIDTHxHEIGHT: width, height and modeGiven
    WholeNumber,  // an int or unsigned field, within the range
    Number,       // a double or optional<double> field, within the range
    Text,         // a string field, not empty
    Compositor,   // a string field, one of compositorList()
    KeyScript,    // the script field, by platform::parseKeyScript
};

// The numbers accepted: [smallest, largest], or (smallest, largest] when
// smallestExcluded. An infinite largest is no upper bound (for whole numbers,
// the field's own).
struct ValueRange {
    double smallest = 0;
    double largest = std::numeric_limits<double>::infinity();
    bool smallestExcluded = false;
};

using OptionField =
    std::variant<std::monostate, bool Options::*, int Options::*, unsigned Options::*,
                 double Options::*, std::optional<double> Options::*, std::string Options::*,
                 std::vector<platform::ScriptedEvent> Options::*>;

struct OptionDescription {
    // Every member has an initializer, so that entries name only what they set.
    OptionGroup group{};
    std::string_view name{};          // "--mode"
    std::string_view shortName{};     // "-h", or empty
    std::string_view argument{};      // "WxH", or empty for a flag
    std::string_view description{};   // what it does, lower case, no full stop, no range
    std::string_view defaultValue{};  // empty when there is nothing to name
    ArgumentKind kind = ArgumentKind::Flag;
    OptionField field{};
    std::string_view valueNoun{};  // "a frame rate": what the error says the argument must be
    ValueRange range{};
    bool flagValue = true;
    // The option without which this one cannot take effect (its field set after
    // parsing: a flag true, a text not empty), and why; empty when none.
    std::string_view needs{};
    std::string_view needsReason{};
};

std::span<const OptionDescription> optionTable();

// "Display", "Headless and recording", …
std::string_view groupTitle(OptionGroup group);

// The entry whose long or short name is `name`, or nullptr.
const OptionDescription* findOption(std::string_view name);

// "-h, --help" or "--mode WxH": the option as a user types it.
std::string optionSynopsis(const OptionDescription& option);

// The range as --help and errors say it: "1 to 64", "at least 1", "above 0, at
// most 31536000"; empty for an option without one.
std::string rangeText(const OptionDescription& option);

// What --help and the manual page say of the option: its description, then its
// range.
std::string optionSummary(const OptionDescription& option);

}  // namespace app
