/*
 * Plays samples through AudioContext::playSample and checks how the context's pool of emitters
 * grows, is reused and is reordered, and what each play writes to the OpenAL source behind an
 * emitter. Emitters are told apart by address, and source state is read back from OpenAL. A
 * quarter-second sound gives an emitter that soon finishes, and a minute-long one gives an emitter
 * that stays busy for the whole test. Tests that depend on reuse must therefore wait for the short
 * sound to end before they play again.
 */
#include "audio/audio_emitter.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_context.h"
#include "audio/audio_sample.h"
#include "tests/audio/openal_test_environment.h"
#include "tests/audio/sound_files.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/thrown_message.h"

using namespace engine;
using namespace audio;

namespace {

// Registered during static initialisation, so that its set-up comes before the fixture of the
// first test opens a context. Googletest owns and deletes the object.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new audio_test::NullDriverEnvironment);

using audio_test::withCurrentContext;
using V3 = std::array<float, 3>;

// The -99 filler survives a failed query and so cannot be mistaken for the zero velocity that one
// test expects.
V3 sourceVector(const AudioContext& context, const AudioEmitter& emitter, ALenum parameter) {
    V3 value{-99.0f, -99.0f, -99.0f};
    withCurrentContext(context.getALContext(),
                       [&] { alGetSourcefv(emitter.getSource(), parameter, value.data()); });
    return value;
}

// Starts at -1 because 0 is a real answer here: it is what AL_BUFFER gives for a source without a
// buffer.
ALint sourceInteger(const AudioContext& context, const AudioEmitter& emitter, ALenum parameter) {
    ALint value = -1;
    withCurrentContext(context.getALContext(),
                       [&] { alGetSourcei(emitter.getSource(), parameter, &value); });
    return value;
}

// The null driver mixes in real time, so a sound ends after its length plus a
// mixing period or two.
bool waitUntilFinished(const AudioEmitter& emitter) {
    // The deadline turns a sound that never ends into a failed assertion in the calling test
    // instead of a hang. It is far above the 250 ms of the short sample.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (emitter.isPlaying()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Copies the order of the pool, oldest emitter first, as plain addresses. The context keeps
// ownership, so the pointers serve for comparison and are valid only as long as the pool holds the
// emitters.
std::vector<AudioEmitter*> pool(const AudioContext& context) {
    std::vector<AudioEmitter*> emitters;
    for (const auto& emitter : context.getEmitters()) emitters.push_back(emitter.get());
    return emitters;
}

class AudioEmitterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Long enough that it cannot end between two calls of a test.
        audio_test::writeTestAiff(directory / "short.aiff", 1, 2000, 8000);      // 250 ms
        audio_test::writeTestAiff(directory / "long.aiff", 1, 8000 * 60, 8000);  // a minute
        shortSample = context.loadSample((directory / "short.aiff").c_str(), true);
        longSample = context.loadSample((directory / "long.aiff").c_str(), true);
    }
    // The samples hold OpenAL buffers of this context, so they are released before the context
    // member is destroyed.
    void TearDown() override {
        shortSample.reset();
        longSample.reset();
    }

    test_support::TemporaryDirectory directory;
    // Current for the whole test, which lets a test call OpenAL directly and reach the same
    // context as the pool.
    AudioContext context{true};
    std::shared_ptr<AudioSample> shortSample;
    std::shared_ptr<AudioSample> longSample;
    const ZentVector3D here{1.0f, 2.0f, 3.0f};
};

TEST_F(AudioEmitterTest, PoolReusesTheFinishedOldestEmitterAndMovesItToTheBack) {
    context.playSample(shortSample, &here);
    ASSERT_EQ(context.getEmitters().size(), 1u);
    AudioEmitter* first = context.getEmitters().front().get();

    context.playSample(longSample, &here);
    ASSERT_EQ(context.getEmitters().size(), 2u);
    AudioEmitter* second = context.getEmitters().back().get();
    EXPECT_NE(second, first);

    ASSERT_TRUE(waitUntilFinished(*first));
    // The front emitter has finished, so it is taken again instead of a third being made. It then
    // moves behind the busy one, which turns {first, second} into {second, first}.
    context.playSample(longSample, &here);
    EXPECT_EQ(pool(context), (std::vector<AudioEmitter*>{second, first}));
    EXPECT_TRUE(first->isPlaying());
    EXPECT_EQ(sourceInteger(context, *first, AL_BUFFER),
              static_cast<ALint>(longSample->getBuffer()));
}

// Only the front of the pool is considered for reuse. Here it plays for a minute, so the finished
// emitter behind it is passed over and the pool grows from two to three, with the new one at the
// back.
TEST_F(AudioEmitterTest, PlayingOldestEmitterForcesANewOneEvenWhenANewerHasFinished) {
    context.playSample(longSample, &here);
    context.playSample(shortSample, &here);
    const std::vector<AudioEmitter*> before = pool(context);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_TRUE(waitUntilFinished(*before[1]));

    context.playSample(shortSample, &here);
    const std::vector<AudioEmitter*> after = pool(context);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_NE(after[2], before[0]);
    EXPECT_NE(after[2], before[1]);
}

TEST_F(AudioEmitterTest, VelocityIsSetOnlyWhenGiven) {
    const ZentVector3D velocity(-1.0f, 0.5f, 4.0f);
    const ZentVector3D there(-6.0f, 0.0f, 7.5f);

    context.playSample(shortSample, &here);
    AudioEmitter& emitter = *context.getEmitters().front();
    EXPECT_EQ(sourceVector(context, emitter, AL_POSITION), (V3{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(sourceVector(context, emitter, AL_VELOCITY), (V3{0.0f, 0.0f, 0.0f}));
    ASSERT_TRUE(waitUntilFinished(emitter));

    context.playSample(shortSample, &there, &velocity);
    // Same address means same source, without which the velocity checks before and after would not
    // be comparable.
    ASSERT_EQ(&*context.getEmitters().front(), &emitter);
    EXPECT_EQ(sourceVector(context, emitter, AL_POSITION), (V3{-6.0f, 0.0f, 7.5f}));
    EXPECT_EQ(sourceVector(context, emitter, AL_VELOCITY), (V3{-1.0f, 0.5f, 4.0f}));
    ASSERT_TRUE(waitUntilFinished(emitter));

    // A play without a velocity does not reset it: the reused source still carries the (-1, 0.5,
    // 4) of the play before, while its position is replaced.
    context.playSample(shortSample, &here);
    ASSERT_EQ(&*context.getEmitters().front(), &emitter);
    EXPECT_EQ(sourceVector(context, emitter, AL_POSITION), (V3{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(sourceVector(context, emitter, AL_VELOCITY), (V3{-1.0f, 0.5f, 4.0f}));
}

TEST_F(AudioEmitterTest, StopEndsPlaybackAndDetachesTheBuffer) {
    context.playSample(longSample, &here);
    AudioEmitter& emitter = *context.getEmitters().front();
    EXPECT_EQ(sourceInteger(context, emitter, AL_BUFFER),
              static_cast<ALint>(longSample->getBuffer()));
    ASSERT_TRUE(emitter.isPlaying());

    // Stopping also takes the buffer off the source, so AL_BUFFER falls back to 0. OpenAL refuses
    // to delete a buffer that is still attached to a source.
    emitter.stop();
    EXPECT_FALSE(emitter.isPlaying());
    EXPECT_EQ(sourceInteger(context, emitter, AL_BUFFER), 0);
}

// OpenAL Soft limits the sources of a device (256 unless configured), and
// reports AL_OUT_OF_MEMORY beyond that.
TEST_F(AudioEmitterTest, NoSourceLeftFailsAndLeavesThePoolAsItWas) {
    // Keeps the front emitter busy, so that the later play has to ask for a new source.
    context.playSample(longSample, &here);
    const std::vector<AudioEmitter*> before = pool(context);

    std::vector<ALuint> taken;
    // Clears any older error, which would otherwise end the loop before a source was taken.
    alGetError();
    for (int i = 0; i < 100000; ++i) {
        ALuint source = 0;
        alGenSources(1, &source);
        if (alGetError() != AL_NO_ERROR) break;
        taken.push_back(source);
    }
    // Reaching the bound would mean that no limit was hit, and the failure expected below could
    // not happen.
    ASSERT_LT(taken.size(), 100000u);

    EXPECT_EQ(test_support::thrownMessage([&] { context.playSample(shortSample, &here); }),
              "ERROR: Could not create a sound emitter. Insufficient memory.");
    // The emitter that could not be built must not leave an entry in the pool, nor may the attempt
    // reorder it.
    EXPECT_EQ(pool(context), before);
    alDeleteSources(static_cast<ALsizei>(taken.size()), taken.data());
}

TEST(AudioEmitterConstructionTest, NullContextIsRefused) {
    EXPECT_EQ(test_support::thrownMessage([] { AudioEmitter emitter(nullptr); }),
              "ERROR: NULL context passed to AudioEmitter");
}

}  // namespace
