#pragma once

// The compositing operators as the numbers the engine's drawing calls take and
// pass through unchanged.

#include <cstdint>

#include "platform/compositor.h"

namespace test_support::operator_number {

using platform::composite::Operator;

inline constexpr std::int32_t kSourceOver = std::int32_t(Operator::kSourceOver);
inline constexpr std::int32_t kSourceIn = std::int32_t(Operator::kSourceIn);
inline constexpr std::int32_t kSourceAtop = std::int32_t(Operator::kSourceAtop);
inline constexpr std::int32_t kDestinationIn = std::int32_t(Operator::kDestinationIn);
inline constexpr std::int32_t kPlus = std::int32_t(Operator::kPlus);

}  // namespace test_support::operator_number
