#include "audio/openal_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/audio_context.h"
#include "tests/audio/openal_test_environment.h"

using namespace audio;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new audio_test::NullDriverEnvironment);

// Each case runs in a fresh process (threadsafe death tests re-run the program),
// so OpenAL starts there with no device open and reads the driver list anew.
class OpenALDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(OpenALDeviceTest, NoOutputDeviceFailsWithTheDeviceMessage) {
    const auto tryToOpen = [](auto open) {
        // A driver list naming no existing driver leaves OpenAL without output.
        setenv("ALSOFT_DRIVERS", "no-such-driver", 1);
        try {
            open();
        } catch (const std::string& message) {
            std::fprintf(stderr, "%s\n", message.c_str());
            std::exit(0);
        }
        std::exit(1);
    };
    EXPECT_EXIT(tryToOpen([] { OpenALDevice::get(); }), ::testing::ExitedWithCode(0),
                "^ERROR: Could not open an OpenAL device\n$");
    EXPECT_EXIT(tryToOpen([] { AudioContext context(true); }), ::testing::ExitedWithCode(0),
                "^ERROR: Could not open an OpenAL device\n$");
}

// The shared device is released at exit. Here it has been closed behind its
// back, so that close fails: the message goes to standard output and the
// program still ends normally.
TEST_F(OpenALDeviceTest, FailedCloseAtExitIsReportedAndExitGoesOn) {
    const auto closeBehindItsBack = [] {
        // A second device keeps OpenAL's device list from being empty, which
        // this OpenAL Soft cannot search for a device it does not know. It stays
        // open to the end (OpenAL complains about it on standard error).
        ALCdevice* keeper = alcOpenDevice(nullptr);
        if (!keeper) std::exit(2);
        alcCloseDevice(OpenALDevice::get()->getDevice());
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        std::exit(0);
    };
    EXPECT_EXIT(closeBehindItsBack(), ::testing::ExitedWithCode(0),
                "ERROR: Could not close the OpenAL device \\(it doesn't exist\\)\n");
}

}  // namespace
