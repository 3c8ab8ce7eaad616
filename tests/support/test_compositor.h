#pragma once

// The compositor the drawing tests draw through: the reference unless
// VELMORA_TEST_COMPOSITOR names another. The golden suites run a second time
// with VELMORA_TEST_COMPOSITOR=gl (see tests/gl/CMakeLists.txt), and then every
// golden comparison holds the GPU's difference from the reference to the
// tolerance stated for its suite instead of the exact one the test gives.

#include <memory>
#include <string>

#include "platform/compositor.h"
#include "tests/support/golden.h"

namespace test_support {

// "reference" or "gl".
std::string testCompositorName();

// A new compositor of that name. When "gl" cannot be made here the process
// prints why and exits with kSkipExitCode, which ctest reports as skipped.
std::unique_ptr<platform::Compositor> createTestCompositor();
inline constexpr int kSkipExitCode = 77;

// The tolerance a golden image of `name` ("engine/0001_lit_quad") is held to
// with the test compositor: `exact` for the reference, the suite's stated GPU
// tolerance for gl.
ImageTolerance toleranceFor(const std::string& name, ImageTolerance exact);

}  // namespace test_support
