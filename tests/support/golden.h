#pragma once

// Golden-image comparison for tests. References live in tests/golden/<name>.png
// (name like "compositor/0001_source_over"). Set VELMORA_UPDATE_GOLDEN=1 to
// (re)write the references instead of comparing. On a mismatch the actual image
// and a difference image are written under <build>/test-output/golden/.

#include <gtest/gtest.h>

#include <string>

#include "platform/bitmap.h"

namespace test_support {

struct ImageTolerance {
    int maxChannelDifference = 0;        // largest allowed |a − b| of any channel
    double meanChannelDifference = 0.0;  // largest allowed mean |a − b| over all channels
    double beyondTwoLevels = 1.0;        // largest allowed fraction of pixels with a
                                         // channel differing by more than 2
};

// How far an image is from another.
struct ImageDifference {
    int maxChannelDifference = 0;
    double meanChannelDifference = 0.0;
    double beyondTwoLevels = 0.0;
};

// Settles the bitmap (a compositor may hold its pixels) before comparing. The
// tolerance given is the one for the reference compositor; with another test
// compositor the suite's own applies (see test_compositor.h).
::testing::AssertionResult matchesGolden(const platform::Bitmap& actual, const std::string& name,
                                         ImageTolerance tolerance);

}  // namespace test_support
