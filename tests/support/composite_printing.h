/*
 * Turns compositing operators, results and flags into text, so that a failed check shows a name
 * where there is one. The stream operators sit in the namespace of the types they print, where
 * argument-dependent lookup finds them from inside gtest.
 */
#pragma once

// Readable names of the compositing seam's types in test messages and names.

#include <ostream>

#include "platform/compositor.h"

namespace platform::composite {

// The number of the operator is the index into the table, so the names must keep the order of the
// enum. isKnownOperator is asked before the table is read.
inline const char* nameOf(Operator op) {
    static constexpr const char* kNames[kOperatorCount] = {"clear",
                                                           "source",
                                                           "destination",
                                                           "source_over",
                                                           "destination_over",
                                                           "source_in",
                                                           "destination_in",
                                                           "source_out",
                                                           "destination_out",
                                                           "source_atop",
                                                           "destination_atop",
                                                           "xor",
                                                           "plus"};
    return isKnownOperator(op) ? kNames[int(op)] : "unknown";
}

inline std::ostream& operator<<(std::ostream& out, Operator op) {
    return out << nameOf(op) << " (" << int(op) << ")";
}

inline std::ostream& operator<<(std::ostream& out, Result result) {
    switch (result) {
        case Result::kSuccess:
            return out << "kSuccess";
        case Result::kInvalidRequest:
            return out << "kInvalidRequest";
        case Result::kUnsupported:
            return out << "kUnsupported";
    }
    // Reached only for a number that matches no case above.
    return out << "Result(" << int(result) << ")";
}

inline std::ostream& operator<<(std::ostream& out, Flags flags) {
    // std::hex would stay in force for later numbers on the same stream, so decimal is set again.
    return out << "flags 0x" << std::hex << std::uint32_t(flags) << std::dec;
}

}  // namespace platform::composite
