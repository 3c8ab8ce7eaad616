#pragma once

// The message an operation throws, for checks of the exact text.

#include <string>

namespace test_support {

// What thrownMessage gives when nothing was thrown; no message of ours reads so.
inline const std::string kNothingThrown = "(nothing thrown)";

// Runs `operation` and returns the std::string it threw, or kNothingThrown.
template <typename Operation>
std::string thrownMessage(Operation&& operation) {
    try {
        operation();
    } catch (const std::string& message) {
        return message;
    }
    return kNothingThrown;
}

}  // namespace test_support
