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
    int maxChannelDifference = 0;        // largest allowed |a − b| of any channel
    double meanChannelDifference = 0.0;  // largest allowed mean |a − b| over all channels
};

// The one policy for every image our own code renders (compositor, engine,
// scene, demo): exact. The rasterisers are exact by construction, contraction
// into fused multiply-adds is off in every build, and the engine's maths runs
// the same instructions on every run, so a changed byte is a changed result.
// Should another maths library ever round sqrt or pow differently in the last
// bit, the lit images move first: loosen this one value then, with a comment
// that says which library and by how much, rather than one test at a time.
inline constexpr ImageTolerance kExactImage{0, 0.0};

::testing::AssertionResult matchesGolden(const platform::Bitmap& actual, const std::string& name,
                                         ImageTolerance tolerance);

}  // namespace test_support
