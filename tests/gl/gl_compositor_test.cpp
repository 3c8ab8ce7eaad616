#include <gtest/gtest.h>

#include "gl/gl_compositor.h"
#include "raster/reference_compositor.h"
#include "tests/raster/compositor_fixtures.h"

namespace {

using namespace compositor_test;

TEST(GlSmoke, Makes) {
    std::string reason;
    auto compositor = gl::createHeadlessCompositor(&reason);
    if (!compositor) GTEST_SKIP() << reason;
    std::printf("%s | %s\n", compositor->renderer().c_str(), compositor->version().c_str());
}

}  // namespace
