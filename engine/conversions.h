#pragma once

// Numeric conversions the engine shares.

#include <cstdint>
#include <limits>

namespace engine {

// Float to int32, truncating toward zero like a C cast, but defined for every
// input: out-of-range values saturate and NaN gives 0.
inline std::int32_t truncateToInt32(float value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}  // namespace engine
