#pragma once

// The message a constructor throws, for checks of the exact text.

#include <string>

namespace scene_test {

// Runs `construct` and returns the message it threw, or "" when it did not throw.
template <typename Construct>
std::string thrownMessage(Construct construct) {
    try {
        construct();
    } catch (const std::string& message) {
        return message;
    }
    return "";
}

}  // namespace scene_test
