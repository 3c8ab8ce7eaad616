#include "audio/aiff_reader.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "tests/audio/sound_files.h"
#include "tests/support/special_files.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/thrown_message.h"

using namespace audio;

namespace {

using audio_test::channelMeans;
using audio_test::decodeWithSox;
using audio_test::testSignal;
using audio_test::writeSoundFile;

std::string loadError(const std::filesystem::path& path, bool forceMono = false) {
    return test_support::thrownMessage([&] { readAiffFile(path.c_str(), forceMono); });
}

struct DecodeCase {
    const char* name;
    int sndfileFormat;
    int channels;
    bool forceMono;
    // Up to 24 bits both decoders scale integers by the same power of two; sox
    // keeps only 24 significant bits of wider samples and of floats.
    float tolerance;
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

const DecodeCase kDecodeCases[] = {
    {"mono_pcm16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, false, 0.0f},
    {"mono_pcm16_forced_mono", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, true, 0.0f},
    {"stereo_pcm24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, false, 0.0f},
    {"stereo_pcm16_mixed_down", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, true, 1e-7f},
    {"stereo_pcm32", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 2, false, 1e-7f},
    {"six_channel_pcm8", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 6, false, 0.0f},
    {"six_channel_pcm24_mixed_down", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 6, true, 1e-7f},
    {"aiffc_float_mono", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1, false, 1e-7f},
    {"aiffc_float_stereo_mixed_down", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 2, true, 1e-7f},
    {"aiffc_sowt_stereo_pcm16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2, false,
     0.0f},
};

class AiffDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(AiffDecodeTest, MatchesWhatSoxDecodes) {
    const DecodeCase& c = GetParam();
    test_support::TemporaryDirectory directory;
    const auto path = directory / "sound.aiff";
    const int frames = 300;
    writeSoundFile(path, c.sndfileFormat, c.channels, 22050, testSignal(c.channels, frames));

    const auto reference = decodeWithSox(path);
    if (!reference) GTEST_SKIP() << "sox is not installed";
    ASSERT_EQ(reference->size(), static_cast<std::size_t>(frames * c.channels));
    const bool mixed = c.forceMono && c.channels > 1;
    const std::vector<float> expected = mixed ? channelMeans(*reference, c.channels) : *reference;

    const DecodedSound sound = readAiffFile(path.c_str(), c.forceMono);

    EXPECT_EQ(sound.channels, mixed ? 1 : c.channels);
    EXPECT_EQ(sound.sampleRate, 22050.0);
    ASSERT_EQ(sound.points.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_NEAR(sound.points[i], expected[i], c.tolerance) << "point " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AiffDecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file cut off inside its sound data yields the complete frames it still
// holds, nothing made up after them.
TEST(AiffReaderTest, TruncatedFileGivesTheFramesItHolds) {
    test_support::TemporaryDirectory directory;
    const auto path = directory / "cut.aiff";
    audio_test::writeTestAiff(path, 2, 400, 8000);
    // 54 header bytes, then 4 bytes per frame: 1000 bytes end half-way into frame 236.
    std::filesystem::resize_file(path, 1000);

    const auto reference = decodeWithSox(path);
    if (!reference) GTEST_SKIP() << "sox is not installed";

    const DecodedSound sound = readAiffFile(path.c_str(), false);
    ASSERT_EQ(sound.points.size(), 2u * 236u);
    ASSERT_EQ(sound.points.size(), reference->size());
    for (std::size_t i = 0; i < reference->size(); ++i) {
        ASSERT_EQ(sound.points[i], (*reference)[i]) << "point " << i;
    }
}

TEST(AiffReaderTest, UnreadableFilesAreRefusedWithoutLeavingThemOpen) {
    test_support::TemporaryDirectory directory;
    const auto missing = directory / "missing.aiff";
    const auto garbage = directory / "garbage.aiff";
    const auto noChannels = directory / "no-channels.aiff";
    const auto wave = directory / "sound.wav";

    std::string bytes;
    for (int i = 0; i < 1024; ++i) bytes.push_back(static_cast<char>(i * 37));
    std::ofstream(garbage, std::ios::binary) << bytes;

    audio_test::writeTestAiff(noChannels, 2, 50, 8000);
    {
        // The COMM chunk's channel count (bytes 20–21) set to 0.
        std::fstream file(noChannels, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(20);
        file.write("\0\0", 2);
    }
    writeSoundFile(wave, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, testSignal(1, 50));

    const struct {
        std::filesystem::path path;
        std::string message;
    } cases[] = {
        {missing, "ERROR: Could not open sound file: " + missing.string()},
        {garbage, "ERROR: Could not open sound file: " + garbage.string()},
        {noChannels, "ERROR: Could not open sound file: " + noChannels.string()},
        {wave, "ERROR: Could not get sound format for file: " + wave.string()},
    };
    const int filesBefore = audio_test::openFileCount();
    for (const auto& c : cases) {
        EXPECT_EQ(loadError(c.path), c.message) << c.path;
    }
    EXPECT_EQ(audio_test::openFileCount(), filesBefore);
}

// OpenAL takes a buffer's byte size as a signed 32-bit integer: from 2^29 float
// points on (counted after the mix-down) a sound cannot be uploaded, so it is
// refused before anything is read. The data here are holes in sparse files.
TEST(AiffReaderTest, SoundsOf2To29PointsAreRefusedAsTooLarge) {
    test_support::TemporaryDirectory directory;
    const struct {
        const char* name;
        int channels;
        std::uint64_t frames;
        bool forceMono;
    } cases[] = {
        {"mono.aiff", 1, std::uint64_t{1} << 29, true},
        {"stereo.aiff", 2, std::uint64_t{1} << 28, false},
        {"stereo-mixed-down.aiff", 2, std::uint64_t{1} << 29, true},
    };
    const int filesBefore = audio_test::openFileCount();
    for (const auto& c : cases) {
        const auto path = directory / c.name;
        if (!audio_test::writeSparseAiff(path, c.channels, c.frames)) {
            GTEST_SKIP() << "cannot make a 1 GiB sparse file in " << directory.path();
        }
        EXPECT_EQ(loadError(path, c.forceMono),
                  "ERROR: Could not load a sound. Insufficient memory.")
            << c.name;
        std::filesystem::remove(path);
    }
    EXPECT_EQ(audio_test::openFileCount(), filesBefore);
}

// A few dozen bytes whose header declares 2^28 frames: the sound is what the
// data hold, in whatever codec, never the declared length. libsndfile counts
// the frames from the data, for PCM of every width as for the compressed
// codecs, so the reader needs no weighing of its own against the file size.
TEST(AiffReaderTest, DeclaredLengthBeyondTheDataGivesOnlyTheData) {
    test_support::TemporaryDirectory directory;
    const struct {
        const char* codec;
        std::size_t framesInData;  // 34 bytes of data
    } cases[] = {
        {"ima4", 64},                 // one 34-byte block of 64 points
        {"GSM ", 160},                // one 33-byte frame of 160 points
        {"ulaw", 34},  {"sowt", 17},  // 16-bit little-endian
        {"twos", 17},                 // 16-bit big-endian
        {"NONE", 17},                 // AIFF's own 16-bit
        {"fl32", 8},
    };
    for (const auto& c : cases) {
        const auto path = directory / "declared.aiff";
        ASSERT_TRUE(audio_test::writeCompressedAiffc(path, c.codec, 1, std::uint64_t{1} << 28, 34));
        const DecodedSound sound = readAiffFile(path.c_str(), true);
        EXPECT_EQ(sound.points.size(), c.framesInData) << c.codec;
        EXPECT_EQ(sound.channels, 1) << c.codec;
    }
}

// Opening a named pipe for reading waits for a writer; a device or a folder is
// no sound either. Each is refused at once as a file that cannot be opened.
TEST(AiffReaderTest, FilesThatAreNotRegularAreRefusedWithoutWaiting) {
    test_support::TemporaryDirectory directory;
    const int filesBefore = audio_test::openFileCount();
    for (const test_support::SpecialFile& file : test_support::makeSpecialFiles(directory.path())) {
        const std::string message = test_support::messageWithoutWaiting(
            [&] { readAiffFile(file.path.c_str(), true); }, file.path);
        EXPECT_EQ(message, "ERROR: Could not open sound file: " + file.path.string()) << file.kind;
    }
    EXPECT_EQ(audio_test::openFileCount(), filesBefore);
}

}  // namespace
