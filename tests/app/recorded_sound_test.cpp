// The sound of a recorded headless run, read back from its sound.wav: it is in
// step with the pictures (each bounce the simulation reports starts within one
// frame of it), silent before the first bounce, and heard on the ball's side.
// Its samples are the mix rounded to 16 bits.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/headless_session.h"
#include "app/recording_files.h"
#include "demo/demo.h"
#include "demo/demo_world.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/input_window.h"
#include "scene/camera.h"
#include "scene/sphere.h"
#include "tests/demo/demo_test_support.h"
#include "tests/support/headless_display.h"
#include "tests/support/temporary_directory.h"

using namespace engine;
using namespace demo;

namespace {

constexpr double kFramesPerSecond = 30.0;
constexpr double kSeconds = 12.0;  // the main loop starts at about 6.1 s

// What the simulation had done by the time a frame was shown.
struct ShownFrame {
    std::uint64_t bounces = 0;
    float ballSide = 0.0f;  // the ball's distance right of the listener (camera)
};

std::vector<float> readSound(const std::string& path, SF_INFO& info) {
    info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<float> samples(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

struct Energy {
    double left = 0.0;
    double right = 0.0;
    double total() const { return left + right; }
};

// 48000 / fps samples a frame, the fractions carried: after n frames exactly
// floor(n × 48000 / fps) samples, none lost or doubled.
TEST(RecordedSound, EachFrameCarriesItsShareOfTheSamples) {
    for (const double fps : {60.0, 30.0, 29.97, 7.0, 144.0}) {
        std::uint64_t total = 0;
        for (std::uint64_t n = 0; n < 10000; ++n) {
            const int share = app::HeadlessSession::soundFramesAfter(n, fps);
            EXPECT_GE(share, int(48000 / fps)) << fps << " fps, frame " << n;
            EXPECT_LE(share, int(48000 / fps) + 1) << fps << " fps, frame " << n;
            total += std::uint64_t(share);
        }
        EXPECT_EQ(total, std::uint64_t(std::floor(10000 * 48000 / fps))) << fps << " fps";
    }
}

// The mix as 16 bits, as the WAV and the .mkv's FLAC both keep it: × 32768,
// rounded to nearest with ties to even, clamped at full scale.
TEST(RecordedSound, SamplesBecome16BitsRoundedAndClamped) {
    const struct {
        float mix;
        std::int16_t pcm;
    } cases[] = {
        {0.0f, 0},         {0.5f / 32768, 0},  // a tie goes to even
        {1.5f / 32768, 2}, {-1.5f / 32768, -2}, {0.7f / 32768, 1},  {0.5f, 16384},
        {-1.0f, -32768},   {1.0f, 32767},  // full scale clamped, not wrapped to -32768
        {2.5f, 32767},     {-7.0f, -32768},     {std::nanf(""), 0},
    };
    for (const auto& c : cases) {
        std::int16_t out = 123;
        app::convertToPcm16(&c.mix, 1, &out);
        EXPECT_EQ(out, c.pcm) << c.mix;
    }
}

TEST(RecordedSound, BouncesStartWithTheirFramesOnTheBallsSide) {
    demo_test::enterDataFolder();
    test_support::TemporaryDirectory folder;
    app::Options options;
    options.headless = true;
    options.framesPerSecond = kFramesPerSecond;
    options.durationSeconds = kSeconds;
    options.recordDirectory = (folder / "run").string();
    options.recordEvery = 1000;  // the sound is what is looked at here

    platform::VirtualClock clock(kFramesPerSecond);
    test_support::HeadlessDisplay display(96, 60);
    app::HeadlessSession session(options, 96, 60);
    std::string error;
    ASSERT_TRUE(session.open(&error)) << error;

    std::vector<ShownFrame> shown;
    Demo* demo = nullptr;
    auto record = session.shownCallback();
    display.screen().setShownCallback([&](const platform::Bitmap& bitmap, std::uint64_t index) {
        record(bitmap, index);
        ShownFrame frame;
        if (demo) {
            frame.bounces = demo->getWorld().getBounceCount();
            const Matrix4& ball = demo->getWorld().getBall()->getTransform().forward;
            const Matrix4& listener = demo->getCamera().getTransform().forward;
            for (int i = 0; i < 3; ++i)
                frame.ballSide += (ball[12 + i] - listener[12 + i]) * listener[i];
        }
        shown.push_back(frame);
    });

    const std::uint64_t origin = clock.currentTime();
    const std::vector<platform::ScriptedEvent> script = {
        {std::uint64_t(kSeconds * 1e6), platform::scriptKeyEvent("escape", false)}};
    const platform::InputWindowFactory openInputWindow = [&](platform::Screen&) {
        return session.interruptible(std::make_unique<platform::ScriptedEventSource>(
            script, clock, origin, nullptr, [&] { clock.advanceFrame(); }));
    };
    {
        auto running =
            std::make_shared<Demo>(display.sharedContext(), DemoServices{clock, openInputWindow});
        demo = running.get();
        running->run();
        demo = nullptr;
    }
    ASSERT_EQ(session.finish(0), 0);

    SF_INFO info;
    const std::vector<float> sound = readSound((folder / "run" / "sound.wav").string(), info);
    ASSERT_EQ(info.samplerate, 48000);
    ASSERT_EQ(info.channels, 2);

    // Each shown frame is followed by exactly its share of the sound.
    std::vector<Energy> energy(shown.size());
    std::size_t at = 0;
    for (std::size_t n = 0; n < shown.size(); ++n) {
        const int frames = app::HeadlessSession::soundFramesAfter(n, kFramesPerSecond);
        for (int i = 0; i < frames && at + 1 < sound.size(); ++i, at += 2) {
            energy[n].left += double(sound[at]) * sound[at];
            energy[n].right += double(sound[at + 1]) * sound[at + 1];
        }
    }
    ASSERT_EQ(at, sound.size()) << "the sound is not as long as the frames";

    std::vector<std::size_t> contacts;
    for (std::size_t n = 1; n < shown.size(); ++n) {
        if (shown[n].bounces > shown[n - 1].bounces) contacts.push_back(n);
    }
    ASSERT_GE(contacts.size(), 3u) << "too few bounces to judge";

    // Before the first bounce, nothing at all.
    for (std::size_t n = 0; n < contacts.front(); ++n) {
        ASSERT_EQ(energy[n].total(), 0.0) << "sound in frame " << n << ", before the first bounce";
    }

    // An onset: a frame far louder than the two before it.
    auto isOnset = [&](std::size_t n) {
        const double before =
            std::max(n >= 1 ? energy[n - 1].total() : 0.0, n >= 2 ? energy[n - 2].total() : 0.0);
        return energy[n].total() > 1e-4 && energy[n].total() > 3.0 * before;
    };
    int judgedSides = 0;
    for (std::size_t c : contacts) {
        bool found = false;
        for (std::size_t n = c > 0 ? c - 1 : 0; n <= c + 1 && n < energy.size(); ++n)
            found = found || isOnset(n);
        EXPECT_TRUE(found) << "no onset within a frame of the bounce in frame " << c;

        // The balance, where the ball is clearly to one side.
        if (std::fabs(shown[c].ballSide) < 0.5f || c + 3 > energy.size()) continue;
        Energy sum;
        for (std::size_t n = c; n < c + 3; ++n) {
            sum.left += energy[n].left;
            sum.right += energy[n].right;
        }
        ++judgedSides;
        if (shown[c].ballSide > 0) {
            EXPECT_GT(sum.right, sum.left) << "the ball is right of the listener at frame " << c;
        } else {
            EXPECT_GT(sum.left, sum.right) << "the ball is left of the listener at frame " << c;
        }
    }
    EXPECT_GE(judgedSides, 1) << "no bounce was clearly to one side";
}

}  // namespace
