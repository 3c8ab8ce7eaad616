/*
 * Exercises audio contexts against OpenAL Soft's null driver and checks results by asking OpenAL
 * itself, not only the wrapper objects. The listener helpers make a given context current just
 * long enough to read one value, then restore the previous one, so a reading doesn't disturb the
 * state under test. Which context is current is tracked twice, by AudioContext and by ALC, and the
 * tests compare both. That state outlives a single test, so the fixture refuses to start one while
 * a context is still current.
 */
#include "audio/audio_context.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "audio/audio_emitter.h"
#include "audio/audio_sample.h"
#include "audio/openal_device.h"
#include "tests/audio/openal_test_environment.h"
#include "tests/audio/sound_files.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/thrown_message.h"

using namespace engine;
using namespace audio;

namespace {

// Passing true turns on OpenAL Soft's warnings on standard error, which the destruction test
// captures and searches. Registration happens during static initialisation, before a test can make
// the first OpenAL call. GoogleTest takes ownership of the object.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new audio_test::NullDriverEnvironment(true));

using audio_test::withCurrentContext;

// The array starts at -99, a value no test expects, so a query that writes nothing fails the
// comparison instead of passing as a default of zero.
std::array<float, 3> listenerVector(ALCcontext* alContext, ALenum parameter) {
    std::array<float, 3> value{-99.0f, -99.0f, -99.0f};
    withCurrentContext(alContext, [&] { alGetListenerfv(parameter, value.data()); });
    return value;
}

// OpenAL returns six floats here, the forward vector followed by the up vector. If the query fails
// they stay all zero, which matches none of the expected orientations.
std::array<float, 6> listenerOrientation(ALCcontext* alContext) {
    std::array<float, 6> value{};
    withCurrentContext(alContext, [&] { alGetListenerfv(AL_ORIENTATION, value.data()); });
    return value;
}

float listenerGain(ALCcontext* alContext) {
    float gain = -99.0f;
    withCurrentContext(alContext, [&] { alGetListenerf(AL_GAIN, &gain); });
    return gain;
}

class AudioContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test leaves its contexts destroyed, and with them the current one.
        ASSERT_EQ(AudioContext::getCurrentAudioContext(), nullptr);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a leaked current
        // context is reported here and not as a confusing mismatch later.
        ASSERT_EQ(alcGetCurrentContext(), nullptr);
    }
};

TEST_F(AudioContextTest, ConstructionMakesCurrentOnlyWhenAsked) {
    AudioContext first(true);
    EXPECT_EQ(AudioContext::getCurrentAudioContext(), &first);
    EXPECT_EQ(alcGetCurrentContext(), first.getALContext());

    // Creating a context without asking for it to be current must leave both records pointing at
    // the first one.
    AudioContext second(false);
    EXPECT_NE(second.getALContext(), first.getALContext());
    EXPECT_EQ(AudioContext::getCurrentAudioContext(), &first);
    EXPECT_EQ(alcGetCurrentContext(), first.getALContext());

    second.makeCurrent();
    EXPECT_EQ(AudioContext::getCurrentAudioContext(), &second);
    EXPECT_EQ(alcGetCurrentContext(), second.getALContext());
}

TEST_F(AudioContextTest, ContextsShareTheDeviceWhichStaysOpenAfterThem) {
    // A raw pointer, so the test itself doesn't keep the device alive: the shared pointer returned
    // by get() is gone at the end of the statement that reads it.
    const OpenALDevice* device = nullptr;
    {
        AudioContext first(true);
        AudioContext second(false);
        device = OpenALDevice::get().get();
        EXPECT_EQ(alcGetContextsDevice(first.getALContext()), device->getDevice());
        EXPECT_EQ(alcGetContextsDevice(second.getALContext()), device->getDevice());
    }
    const std::shared_ptr<OpenALDevice> after = OpenALDevice::get();
    EXPECT_EQ(after.get(), device);
    // A closed device would be refused here with ALC_INVALID_DEVICE.
    alcGetError(after->getDevice());
    // Starts at 0 so that the final check also proves the query wrote a value.
    ALCint frequency = 0;
    alcGetIntegerv(after->getDevice(), ALC_FREQUENCY, 1, &frequency);
    EXPECT_EQ(alcGetError(after->getDevice()), ALC_NO_ERROR);
    EXPECT_GT(frequency, 0);
}

TEST_F(AudioContextTest, DestroyingAnyContextLeavesNoneCurrent) {
    auto current = std::make_unique<AudioContext>(true);
    auto other = std::make_unique<AudioContext>(false);
    // The context destroyed here was never the current one, yet afterwards neither record names a
    // context, although the one that had been current still exists.
    other.reset();
    EXPECT_EQ(AudioContext::getCurrentAudioContext(), nullptr);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

// The pool goes before the OpenAL context. OpenAL Soft warns when it has to
// delete sources left in a context it destroys.
TEST_F(AudioContextTest, DestructionDeletesPlayingAndStoppedEmittersFirst) {
    test_support::TemporaryDirectory directory;
    // 480000 frames at 8000 Hz last 60 seconds, so the emitter that isn't stopped is still playing
    // when the context is destroyed.
    audio_test::writeTestAiff(directory / "long.aiff", 1, 8000 * 60, 8000);
    auto context = std::make_unique<AudioContext>(false);
    auto sample = context->loadSample((directory / "long.aiff").c_str(), false);
    const ZentVector3D position(1.0f, 0.0f, 0.0f);
    context->playSample(sample, &position);
    context->playSample(sample, &position);
    // Stops the second emitter only, which gives the pool one stopped and one playing source at
    // destruction.
    context->getEmitters().back()->stop();
    ASSERT_EQ(context->getEmitters().size(), 2u);
    // Drops the test's own reference, so the test doesn't hold the sample beyond its context.
    sample.reset();

    // Reading the error clears it, so the check after the destruction sees only errors raised
    // since this point.
    alcGetError(nullptr);
    ::testing::internal::CaptureStderr();
    context.reset();
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    // Looks only for warnings that mention sources; other driver output doesn't fail the test.
    EXPECT_EQ(warnings.find("Source"), std::string::npos) << warnings;
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

TEST_F(AudioContextTest, SetGainRefusesOnlyNegativeGains) {
    AudioContext context(true);
    context.setGain(4.0f);
    EXPECT_EQ(listenerGain(context.getALContext()), 4.0f);
    context.setGain(0.0f);
    EXPECT_EQ(listenerGain(context.getALContext()), 0.0f);

    // A gain other than 0 and 1 is set first, so a refused call that still stored, clamped or
    // reset the gain would show up in the last check.
    context.setGain(2.5f);
    EXPECT_EQ(test_support::thrownMessage([&] { context.setGain(-0.001f); }),
              "ERROR: Cannot have a negative audio gain");
    EXPECT_EQ(listenerGain(context.getALContext()), 2.5f);
}

// Sixteen different elements, so that any element taken from the wrong place shows.
constexpr Matrix4 kPose = {0.1f, 0.2f, 0.3f, 0.0f, 0.4f, 0.5f,  0.6f, 0.0f,
                           0.7f, 0.8f, 0.9f, 0.0f, 3.0f, -4.0f, 5.0f, 1.0f};

TEST_F(AudioContextTest, ListenerPoseComesFromTheMatrixColumns) {
    AudioContext current(true);
    AudioContext other(false);
    const ZentVector3D velocity(0.5f, -1.5f, 2.0f);

    other.setListenerPose(kPose, &velocity);

    using V3 = std::array<float, 3>;
    // Elements 12 to 14 of the matrix are the position. The forward vector is elements 8 to 10
    // negated, so 0.7 becomes -0.7, and the up vector is elements 4 to 6 as they stand.
    EXPECT_EQ(listenerVector(other.getALContext(), AL_POSITION), (V3{3.0f, -4.0f, 5.0f}));
    EXPECT_EQ(listenerOrientation(other.getALContext()),
              (std::array<float, 6>{-0.7f, -0.8f, -0.9f, 0.4f, 0.5f, 0.6f}));
    EXPECT_EQ(listenerVector(other.getALContext(), AL_VELOCITY), (V3{0.5f, -1.5f, 2.0f}));
    // The current context's listener is untouched (OpenAL's defaults, which a
    // context takes as already handed), and it is still current.
    EXPECT_EQ(listenerVector(current.getALContext(), AL_POSITION), (V3{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(listenerOrientation(current.getALContext()),
              (std::array<float, 6>{0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(listenerVector(current.getALContext(), AL_VELOCITY), (V3{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(alcGetCurrentContext(), current.getALContext());

    Matrix4 moved = kIdentityMatrix;
    moved[12] = -7.0f;
    // No velocity is passed, and the one from the earlier call must stay in force: 0.5, -1.5, 2 is
    // expected again below.
    other.setListenerPose(moved);
    EXPECT_EQ(listenerVector(other.getALContext(), AL_POSITION), (V3{-7.0f, 0.0f, 0.0f}));
    EXPECT_EQ(listenerOrientation(other.getALContext()),
              (std::array<float, 6>{0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(listenerVector(other.getALContext(), AL_VELOCITY), (V3{0.5f, -1.5f, 2.0f}));

    // Values it handed OpenAL before are handed again once others came between
    // (an unchanged pose is not handed again).
    other.setListenerPose(kPose, &velocity);
    EXPECT_EQ(listenerVector(other.getALContext(), AL_POSITION), (V3{3.0f, -4.0f, 5.0f}));
    const ZentVector3D still(0.0f, 0.0f, 0.0f);
    // Only the velocity differs from the previous call, so it has to reach OpenAL even though the
    // pose is unchanged. The second, identical call must leave both as they are.
    other.setListenerPose(kPose, &still);
    other.setListenerPose(kPose, &still);
    EXPECT_EQ(listenerVector(other.getALContext(), AL_POSITION), (V3{3.0f, -4.0f, 5.0f}));
    EXPECT_EQ(listenerVector(other.getALContext(), AL_VELOCITY), (V3{0.0f, 0.0f, 0.0f}));
}

// Work on a context that is not current hands the current one back afterwards,
// also when it fails; with no current context, none is current afterwards.
TEST_F(AudioContextTest, WorkOnAnotherContextKeepsTheCurrentOneCurrent) {
    test_support::TemporaryDirectory directory;
    const auto mono = directory / "mono.aiff";
    const auto sixChannels = directory / "six.aiff";
    audio_test::writeTestAiff(mono, 1, 800, 8000);
    audio_test::writeTestAiff(sixChannels, 6, 100, 8000);
    const ZentVector3D position(0.0f, 1.0f, 2.0f);
    const ZentVector3D velocity(1.0f, 0.0f, 0.0f);

    const struct {
        const char* name;
        // Each entry receives the context that isn't current. Expected exceptions are caught
        // inside the entry, so the checks after it also run for the failing loads.
        std::function<void(AudioContext&)> work;
    } cases[] = {
        {"listener pose", [](AudioContext& c) { c.setListenerPose(kPose, nullptr); }},
        {"load and release a sample",
         [&](AudioContext& c) { EXPECT_NE(c.loadSample(mono.c_str(), false), nullptr); }},
        {"load a missing file",
         [&](AudioContext& c) {
             EXPECT_THROW(c.loadSample((directory / "none.aiff").c_str(), false), std::string);
         }},
        {"load six channels unmixed",
         [&](AudioContext& c) {
             EXPECT_THROW(c.loadSample(sixChannels.c_str(), false), std::string);
         }},
        {"play samples and query the pool",
         [&](AudioContext& c) {
             auto sample = c.loadSample(mono.c_str(), true);
             c.playSample(sample, &position, &velocity);
             c.playSample(sample, &position);
             c.getEmitters().front()->isPlaying();
             c.getEmitters().front()->stop();
         }},
    };
    for (const bool withCurrent : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (withCurrent ? ", a context current" : ", none current"));
            // Both contexts are destroyed at the end of each pass, which leaves none current for
            // the next. In the second round this one exists too but isn't made current, so the
            // expected ALC context is null.
            AudioContext current(withCurrent);
            AudioContext other(false);
            ALCcontext* expected = withCurrent ? current.getALContext() : nullptr;
            c.work(other);
            EXPECT_EQ(alcGetCurrentContext(), expected);
            EXPECT_EQ(AudioContext::getCurrentAudioContext(), withCurrent ? &current : nullptr);
        }
    }
}

}  // namespace
