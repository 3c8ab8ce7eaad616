/*
 * Loads sound files into OpenAL buffers through AudioSample, either by way of
 * AudioContext::loadSample or by direct construction, and checks the result by querying the buffer
 * in its context. The checks cover the format and size of the upload, the deletion of the buffer
 * with its sample, and loads that fail. Failing loads have to throw the expected message, and the
 * one refused for its channel count must leave no buffer behind.
 */
#include "audio/audio_sample.h"

#include <AL/al.h>
#include <AL/alext.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>

#include "audio/audio_context.h"
#include "tests/audio/openal_test_environment.h"
#include "tests/audio/sound_files.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/thrown_message.h"

using namespace audio;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new audio_test::NullDriverEnvironment);

using audio_test::withCurrentContext;

// What OpenAL reports about one buffer. The fields start at 0, which no expected shape contains,
// so a query that fails shows up as a mismatch.
struct BufferShape {
    ALint channels = 0;
    ALint bits = 0;
    ALint size = 0;
    ALint frequency = 0;
    bool operator==(const BufferShape&) const = default;
};

// Googletest prints both shapes with this when a comparison fails.
std::ostream& operator<<(std::ostream& out, const BufferShape& b) {
    return out << b.channels << " channels, " << b.bits << " bits, " << b.size << " bytes, "
               << b.frequency << " Hz";
}

BufferShape bufferShape(const AudioContext& context, ALuint buffer) {
    BufferShape shape;
    withCurrentContext(context.getALContext(), [&] {
        alGetBufferi(buffer, AL_CHANNELS, &shape.channels);
        alGetBufferi(buffer, AL_BITS, &shape.bits);
        alGetBufferi(buffer, AL_SIZE, &shape.size);
        alGetBufferi(buffer, AL_FREQUENCY, &shape.frequency);
    });
    return shape;
}

// Asks OpenAL whether the name belongs to an existing buffer. A freed name can be handed out
// again, so the answer is about the name and not about one particular sample.
bool isBuffer(const AudioContext& context, ALuint buffer) {
    bool result = false;
    withCurrentContext(context.getALContext(), [&] { result = alIsBuffer(buffer) == AL_TRUE; });
    return result;
}

// OpenAL Soft hands out the lowest free buffer name, so this is the name the
// next load will get.
ALuint nextBufferName(const AudioContext& context) {
    // Generating a name and deleting it at once leaves it free again. The prediction holds until
    // something else creates or deletes a buffer.
    ALuint name = 0;
    withCurrentContext(context.getALContext(), [&] {
        alGenBuffers(1, &name);
        alDeleteBuffers(1, &name);
    });
    return name;
}

// Constructs the sample directly, because a null context could not be tested through loadSample.
std::string loadError(AudioContext* context, const std::filesystem::path& path, bool forceMono) {
    return test_support::thrownMessage(
        [&] { AudioSample sample(context, path.c_str(), forceMono); });
}

class AudioSampleTest : public ::testing::Test {
protected:
    test_support::TemporaryDirectory directory;
    AudioContext context{true};
};

// Every sound is uploaded as 32-bit floats, so a buffer holds 4 bytes per point.
TEST_F(AudioSampleTest, LoadsMonoAndStereoFloatBuffers) {
    // Sizes follow from points times 4 bytes. 1000 stereo frames are 2000 points or 8000 bytes,
    // and mixing down to one channel leaves 1000 points or 4000 bytes, whatever the channel count
    // of the file.
    const struct {
        const char* name;
        int channels;
        bool forceMono;
        BufferShape expected;
    } cases[] = {
        {"mono", 1, false, {1, 32, 1000 * 4, 22050}},
        {"mono, forced", 1, true, {1, 32, 1000 * 4, 22050}},
        {"stereo", 2, false, {2, 32, 2000 * 4, 22050}},
        {"stereo mixed down", 2, true, {1, 32, 1000 * 4, 22050}},
        {"six channels mixed down", 6, true, {1, 32, 1000 * 4, 22050}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = directory / "sound.aiff";
        audio_test::writeTestAiff(path, c.channels, 1000, 22050);
        const auto sample = context.loadSample(path.c_str(), c.forceMono);
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->getContext(), &context);
        EXPECT_EQ(bufferShape(context, sample->getBuffer()), c.expected);
    }
}

TEST_F(AudioSampleTest, ReleasingTheSampleDeletesItsBuffer) {
    audio_test::writeTestAiff(directory / "sound.aiff", 1, 100, 8000);
    auto sample = context.loadSample((directory / "sound.aiff").c_str(), false);
    // The name is copied out because the sample can no longer be asked for it after the reset.
    const ALuint buffer = sample->getBuffer();
    ASSERT_TRUE(isBuffer(context, buffer));
    sample.reset();
    EXPECT_FALSE(isBuffer(context, buffer));
}

TEST_F(AudioSampleTest, MoreThanTwoChannelsNeedTheMixDown) {
    const auto path = directory / "six.aiff";
    audio_test::writeTestAiff(path, 6, 100, 8000);
    const ALuint name = nextBufferName(context);
    {
        // Shows that the load takes the predicted name.
        const auto mixed = context.loadSample(path.c_str(), true);
        // This sample is released at the end of the block, which frees the name for the failing
        // load below.
        ASSERT_EQ(mixed->getBuffer(), name);
    }

    EXPECT_EQ(
        loadError(&context, path, false),
        "ERROR: Cannot handle audio with more than 2 channels. So, cannot open: " + path.string());
    // The refused load would have taken this name, so its absence shows that no buffer was left
    // behind under it.
    EXPECT_FALSE(isBuffer(context, name));
}

TEST_F(AudioSampleTest, LoadFailuresPassOnTheirMessages) {
    const auto missing = directory / "missing.aiff";
    EXPECT_EQ(test_support::thrownMessage([&] { context.loadSample(missing.c_str(), true); }),
              "ERROR: Could not open sound file: " + missing.string());
    // The file is missing as well, so getting this message shows that the context is checked
    // before the file is opened.
    EXPECT_EQ(loadError(nullptr, missing, true), "ERROR: NULL context passed to AudioSample");
}

}  // namespace
