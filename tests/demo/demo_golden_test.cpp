// Whole frames of the demo, recorded from a scripted headless run at a small
// size and compared with reference images.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/input_window.h"
#include "raster/reference_compositor.h"
#include "raster/tiled_compositor.h"
#include "tests/demo/demo_test_support.h"
#include "tests/support/golden.h"
#include "tests/support/headless_display.h"

namespace {

constexpr double kFramesPerSecond = 30.0;

// Copies a shown frame, opaque as the display shows it.
std::unique_ptr<platform::Bitmap> opaqueCopy(const platform::Bitmap& frame) {
    auto copy = platform::Bitmap::allocate(frame.width(), frame.height());
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) copy->row(y)[x] = frame.row(y)[x] | 0xFF000000u;
    }
    return copy;
}

// The same frames from the reference and from the default compositor (three
// threads, tiles that do not divide the frame).
class DemoGolden : public ::testing::TestWithParam<const char*> {};

TEST_P(DemoGolden, ScriptedRunFrames) {
    setenv("ALSOFT_DRIVERS", "null", 1);
    demo_test::enterDataFolder();
    platform::VirtualClock clock(kFramesPerSecond);
    platform::setProcessClock(&clock);
    std::unique_ptr<platform::Compositor> compositor =
        std::string(GetParam()) == "reference"
            ? raster::createReferenceCompositor()
            : std::make_unique<raster::TiledCompositor>(3, raster::TiledTuning{48, 20});
    test_support::HeadlessDisplay display(192, 108, std::move(compositor));

    // The first frame shown at or after each time (seconds of virtual time).
    // The title fades in from 0.5 s to 1.5 s and the main loop starts at about
    // 6.1 s. Keys: help at 7 s and off at 7.6 s; lighting off at 8 s and on at
    // 8.5 s; shadow off at 9 s.
    struct Wanted {
        double seconds;
        std::string name;
    };
    const std::vector<Wanted> wanted = {
        {1.0, "demo/0001_title_fading_in"},          {6.8, "demo/0002_main_loop_lit_with_shadow"},
        {7.4, "demo/0003_main_loop_with_help"},      {8.3, "demo/0004_main_loop_unlit"},
        {9.3, "demo/0005_main_loop_without_shadow"},
    };
    std::map<std::string, std::unique_ptr<platform::Bitmap>> frames;
    std::size_t next = 0;
    const std::uint64_t origin = clock.currentTime();
    display.screen().setShownCallback([&](const platform::Bitmap& shown, std::uint64_t) {
        const double seconds = double(clock.currentTime() - origin) / 1e6;
        if (next < wanted.size() && seconds >= wanted[next].seconds)
            frames[wanted[next++].name] = opaqueCopy(shown);
    });

    std::vector<platform::ScriptedEvent> script =
        platform::parseKeyScript("7:h,7.6:h,8:l,8.5:l,9:s,10:escape");
    platform::setInputWindowFactory([&](platform::Screen&) {
        return std::make_unique<platform::ScriptedEventSource>(script, clock, origin, nullptr,
                                                               [&] { clock.advanceFrame(); });
    });
    {
        auto demo = std::make_shared<Demo>(display.sharedContext());
        demo->run();
    }
    platform::setInputWindowFactory(nullptr);
    platform::setProcessClock(nullptr);

    // The pictures, the engine and the compositor are all deterministic: the
    // frames are expected exactly.
    for (const Wanted& frame : wanted) {
        ASSERT_TRUE(frames.count(frame.name))
            << "nothing was shown after " << frame.seconds << " s";
        EXPECT_TRUE(test_support::matchesGolden(*frames[frame.name], frame.name, {0, 0.0}));
    }
}

INSTANTIATE_TEST_SUITE_P(, DemoGolden, ::testing::Values("reference", "soft"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
