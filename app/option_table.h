#pragma once

// The one table of command-line options. The parser accepts only what it
// lists, `--help` is printed from it and the manual page is generated from it,
// so the three cannot disagree.

#include <span>
#include <string>
#include <string_view>

namespace app {

// In the order --help and the manual page show them.
enum class OptionGroup { Display, HeadlessAndRecording, Benchmark, Data, Information };

struct OptionDescription {
    OptionGroup group;
    std::string_view name;          // "--mode"
    std::string_view shortName;     // "-h", or empty
    std::string_view argument;      // "WxH", or empty for a flag
    std::string_view description;   // what it does, lower case, no full stop
    std::string_view defaultValue;  // empty when there is nothing to name
};

std::span<const OptionDescription> optionTable();

// "Display", "Headless and recording", …
std::string_view groupTitle(OptionGroup group);

// The entry whose long or short name is `name`, or nullptr.
const OptionDescription* findOption(std::string_view name);

// "-h, --help" or "--mode WxH": the option as a user types it.
std::string optionSynopsis(const OptionDescription& option);

}  // namespace app
