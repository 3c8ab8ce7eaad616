#pragma once

// Golden-image comparison for tests. References live in tests/golden/<name>.png
// (name like "compositor/0001_source_over"). Set VELMORA_UPDATE_GOLDEN=1 to
// (re)write the references instead of comparing. On a mismatch the actual image
// and a difference image are written under <build>/test-output/golden/.

#include <string>

#include <gtest/gtest.h>

#include "platform/bitmap.h"

namespace test_support {

struct ImageTolerance {
    int maxChannelDifference = 0;         // largest allowed |a − b| of any channel
    double meanChannelDifference = 0.0;   // largest allowed mean |a − b| over all channels
};

::testing::AssertionResult matchesGolden(const platform::Bitmap& actual, const std::string& name,
                                         ImageTolerance tolerance);

}  // namespace test_support
