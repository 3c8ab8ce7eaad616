#include "tests/support/test_compositor.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "gl/gl_compositor.h"
#include "raster/reference_compositor.h"

namespace test_support {

std::string testCompositorName() {
    const char* name = std::getenv("VELMORA_TEST_COMPOSITOR");
    return name && *name ? name : "reference";
}

std::unique_ptr<platform::Compositor> createTestCompositor() {
    const std::string name = testCompositorName();
    if (name == "gl") {
        std::string reason;
        std::unique_ptr<platform::Compositor> compositor = gl::createHeadlessCompositor(&reason);
        if (!compositor) {
            std::printf("SKIPPED: no OpenGL compositor here: %s\n", reason.c_str());
            std::fflush(stdout);
            std::_Exit(kSkipExitCode);
        }
        return compositor;
    }
    if (name != "reference") {
        std::printf("VELMORA_TEST_COMPOSITOR names no test compositor: '%s'\n", name.c_str());
        std::fflush(stdout);
        std::_Exit(1);
    }
    return raster::createReferenceCompositor();
}

ImageTolerance toleranceFor(const std::string& name, ImageTolerance exact) {
    if (testCompositorName() != "gl") return exact;
    // The GPU's difference from the reference, per golden suite (headless):
    // {largest channel difference, mean channel difference, fraction of
    // pixels beyond 2 levels}. Sampling is at the reference's positions and
    // the opacity in its own fixed point; what differs is the texture unit's
    // rounding where it filters a whole texture, the GPU's coverage on
    // triangle edges (its own snapping, and its choice where a pixel centre
    // lies exactly on an edge, which GL leaves to the implementation: such a
    // pixel may take its neighbour's colour, either outcome is accepted) and
    // the blender's rounding, a level a pass for the operators other than
    // clear, source, destination and plus (tests/gl/gl_compositor_test.cpp
    // holds it to that over stacked passes). Measured on Mesa 22.3 llvmpipe
    // in brackets, and softpipe's after a slash where it differs:
    struct SuiteTolerance {
        std::string_view prefix;
        ImageTolerance tolerance;
    };
    // The operators scene has 12 of its 4096 pixel centres on edges, which
    // llvmpipe (and Zink over lavapipe, which draws llvmpipe's pixels) gives
    // one side and softpipe the other: where the renderer is not llvmpipe any
    // difference is accepted on that many pixels; on llvmpipe the suite keeps
    // its close limit, so a large error on a few pixels still fails there.
    static const bool edgeTiesAsLlvmpipe = [] {
        std::string reason;
        std::unique_ptr<platform::Compositor> compositor = gl::createHeadlessCompositor(&reason);
        const auto* gl = dynamic_cast<const gl::GlCompositor*>(compositor.get());
        return gl && gl->renderer().find("llvmpipe") != std::string::npos;
    }();
    const ImageTolerance operatorsScene =
        edgeTiesAsLlvmpipe ? ImageTolerance{2, 0.2, 0.001} : ImageTolerance{255, 0.2, 0.004};
    const SuiteTolerance kSuites[] = {
        {"compositor/", operatorsScene},  // [2, 0.106, 0] / [128, 0.178, 0.0029]
        {"engine/", {4, 0.05, 0.002}},    // [2, 0.015, 0] / [2, 0.025, 0]
        {"scene/", {24, 0.05, 0.005}},    // [3, 0.013, 0.0005] / [3, 0.015, 0.0002]
        {"demo/", {32, 0.4, 0.005}},      // [7, 0.154, 0.0004]
    };
    for (const SuiteTolerance& suite : kSuites)
        if (std::string_view(name).substr(0, suite.prefix.size()) == suite.prefix)
            return suite.tolerance;
    return exact;
}

}  // namespace test_support
