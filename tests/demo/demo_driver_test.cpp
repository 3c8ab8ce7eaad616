// The demo driver under scripted input on a virtual clock, as a headless run
// drives it: phases, keys, the camera orbit and the help overlay.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "demo/demo_world.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/input_window.h"
#include "scene/camera.h"
#include "tests/demo/demo_test_support.h"
#include "tests/support/headless_display.h"
#include "tests/support/thrown_message.h"

using namespace engine;
using namespace demo;

namespace {

// Plays key scripts against a whole Demo on a virtual clock and checks what its main loop left
// behind at chosen moments. run() wires script, clock and observer into one Demo, runs it to its
// end and fills samples and ranUntil; the tests then look moments up with at(), so run() has to
// come first. Times are seconds since the run began and are exact only to a frame, about 17 ms,
// hence the frame-sized margins in the expectations.
constexpr double kFramesPerSecond = 60.0;
constexpr double kSafetyEnd = 20.0;  // seconds: every script ends well before

// What one main-loop frame left behind.
struct Sample {
    double seconds;  // since the run began
    float helpAlpha;
    // Flips with the key event while helpAlpha follows over 0.2 s, so the two disagree during a
    // fade.
    bool helpVisible;
    bool lighting;
    bool shadowsEnabled;
    // Comes from atan2 and lies between −π and π, so a turn across that seam jumps by 2π.
    float cameraYaw;  // angle of the camera's x axis about the vertical
};

class DemoDriverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("ALSOFT_DRIVERS", "null", 1);
        demo_test::enterDataFolder();
    }

    // Runs the whole demo with the key script (times in seconds from now).
    void run(const std::string& script) {
        std::vector<platform::ScriptedEvent> events = platform::parseKeyScript(script);
        // Several scripts, such as the lighting one, hold no escape of their own; this one ends
        // their run.
        events.push_back(
            {std::uint64_t(kSafetyEnd * 1e6), platform::scriptKeyEvent("escape", false)});
        const std::uint64_t origin = clock.currentTime();
        // The events and the origin are captured by value, so script times count from the start of
        // the run. Time moves on when the event source calls back into advanceFrame().
        auto openInputWindow = [&, events, origin](platform::Screen&) {
            return std::make_unique<platform::ScriptedEventSource>(
                events, clock, origin, nullptr, [this] { clock.advanceFrame(); });
        };
        auto demo =
            std::make_shared<Demo>(display.sharedContext(), DemoServices{clock, openInputWindow});
        MainLoopObserver observer;
        observer.frameEnded = [&, origin] {
            const Matrix4& camera = demo->getCamera().getTransform().forward;
            samples.push_back({double(clock.currentTime() - origin) / 1e6, demo->getHelpAlpha(),
                               demo->getHelpVisible(), demo->getLighting(),
                               demo->getWorld().getShadowsEnabled(),
                               std::atan2(camera[2], camera[0])});
            return false;
        };
        demo->setMainLoopObserver(observer);
        demo->run();
        // Read after run() has returned, so it includes the closing fade, which the samples do not
        // cover.
        ranUntil = double(clock.currentTime() - origin) / 1e6;
    }

    // The last sample taken at or before `seconds`.
    const Sample& at(double seconds) const {
        // Needs at least one sample, and falls back to the first when `seconds` lies before it.
        // The 1e-9 absorbs rounding when a frame falls exactly on the time asked for.
        const Sample* found = &samples.front();
        for (const Sample& s : samples) {
            if (s.seconds <= seconds + 1e-9) found = &s;
        }
        return *found;
    }

    platform::VirtualClock clock{kFramesPerSecond};
    test_support::HeadlessDisplay display{160, 100};
    std::vector<Sample> samples;
    double ranUntil = 0.0;
};

TEST_F(DemoDriverTest, HelpFadesInAndOutInAFifthOfASecondOnRelease) {
    run("7:h+,7.5:h-,9:h");
    ASSERT_FALSE(samples.empty());
    EXPECT_FALSE(at(7.4).helpVisible) << "holding H does nothing";
    EXPECT_EQ(at(7.4).helpAlpha, 0.0f);
    EXPECT_TRUE(at(7.5).helpVisible);
    EXPECT_LT(at(7.6).helpAlpha, 1.0f);
    // The fade ends at 7.7 s. Half a frame beyond one whole frame gives 7.725 s, so with frames
    // 16.7 ms apart the sample found is from 7.708 s or later, safely past the end.
    EXPECT_EQ(at(7.5 + 0.2 + 1.5 / kFramesPerSecond).helpAlpha, 1.0f);
    EXPECT_FALSE(at(9.0).helpVisible);
    EXPECT_GT(at(9.1).helpAlpha, 0.0f);
    EXPECT_EQ(at(9.0 + 0.2 + 1.5 / kFramesPerSecond).helpAlpha, 0.0f);
}

TEST_F(DemoDriverTest, LightingTakesTheShadowWithItAndShadowAloneDoesNotBringItBack) {
    // S is pressed twice in the dark and neither press may bring the shadow up; L at 8.5 s
    // restores it with the light, and only then does S switch it off.
    run("7:l,7.5:s,8:s,8.5:l,9:s");
    EXPECT_TRUE(at(6.9).shadowsEnabled);
    EXPECT_FALSE(at(7.1).lighting);
    EXPECT_FALSE(at(7.1).shadowsEnabled);
    EXPECT_FALSE(at(7.6).shadowsEnabled);
    EXPECT_FALSE(at(8.1).shadowsEnabled) << "S while lighting is off";
    EXPECT_TRUE(at(8.6).lighting);
    EXPECT_TRUE(at(8.6).shadowsEnabled);
    EXPECT_FALSE(at(9.1).shadowsEnabled);
}

TEST_F(DemoDriverTest, HoldingACursorKeyForOneSecondTurnsAQuarterCircle) {
    run("7:right+,8:right-");
    const float before = at(6.9).cameraYaw;
    const float after = at(8.5).cameraYaw;
    EXPECT_EQ(at(8.5).cameraYaw, at(9.0).cameraYaw) << "the turn stops on release";
    float turned = before - after;
    // Undoes the seam: from −3.0 to 1.712 the difference is −4.712, and adding 2π gives 1.571, a
    // quarter circle. A turn the wrong way would come out as three quarters and fail.
    if (turned < 0) turned += 2.0f * float(M_PI);
    EXPECT_NEAR(std::abs(turned), float(M_PI) / 2.0f, 2e-3f);
}

TEST_F(DemoDriverTest, EscapeDuringTheTitleFadeInEndsAtOnce) {
    run("1:escape");
    EXPECT_TRUE(samples.empty()) << "no main-loop frame ran";
    EXPECT_LT(ranUntil, 1.1);
}

TEST_F(DemoDriverTest, EscapeInTheMainLoopFadesOutForOneSecond) {
    run("7:escape");
    ASSERT_FALSE(samples.empty());
    EXPECT_NEAR(samples.back().seconds, 7.0, 1.0 / kFramesPerSecond);
    // The last sample is at 7 s and the run ends at 8 s; the second between them is the fade-out.
    EXPECT_NEAR(ranUntil, 8.0, 2.0 / kFramesPerSecond);
}

TEST_F(DemoDriverTest, ACloseRequestStandsWhateverFollowsInTheSameBatch) {
    run("7:close,7:h");
    ASSERT_FALSE(samples.empty());
    EXPECT_NEAR(samples.back().seconds, 7.0, 1.0 / kFramesPerSecond);
    EXPECT_LT(ranUntil, 8.1);
}

// The input window comes from the factory the program hands over; without one
// (or when it opens nothing) the demo cannot run.
TEST_F(DemoDriverTest, NoInputWindowIsAConstructionError) {
    const platform::InputWindowFactory opensNothing = [](platform::Screen&) { return nullptr; };
    for (const platform::InputWindowFactory& factory :
         {opensNothing, platform::InputWindowFactory()}) {
        // The Demo is only constructed, never run, so the message must come from its constructor.
        EXPECT_EQ(test_support::thrownMessage([&] {
                      Demo demo(display.sharedContext(), DemoServices{clock, factory});
                  }),
                  "ERROR: Could not create a window");
    }
}

}  // namespace
