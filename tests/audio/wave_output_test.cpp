// End to end through OpenAL Soft's wave driver: what the emitters play ends up
// in the mixed output, on the side where the listener hears it.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_context.h"
#include "audio/audio_emitter.h"
#include "audio/audio_sample.h"
#include "tests/audio/openal_test_environment.h"
#include "tests/audio/sound_files.h"
#include "tests/support/temporary_directory.h"

using namespace engine;
using namespace audio;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new audio_test::WaveDriverEnvironment);

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The output so far, from the first byte of its "data" chunk. The chunk sizes
// are only filled in when the device closes, so the data run to the end of the
// file.
struct WaveOutput {
    int channels = 0;
    int bits = 0;
    std::size_t dataStart = 0;
    std::string bytes;
};

WaveOutput readWaveOutput() {
    WaveOutput wave;
    wave.bytes = readWholeFile(audio_test::WaveDriverEnvironment::wavePath());
    std::size_t at = 12;
    while (at + 8 <= wave.bytes.size()) {
        const std::string id = wave.bytes.substr(at, 4);
        const std::uint32_t size = littleEndian(wave.bytes, at + 4, 4);
        if (id == "fmt ") {
            wave.channels = static_cast<int>(littleEndian(wave.bytes, at + 10, 2));
            wave.bits = static_cast<int>(littleEndian(wave.bytes, at + 22, 2));
        } else if (id == "data") {
            wave.dataStart = at + 8;
            break;
        }
        at += 8 + size;
    }
    return wave;
}

struct ChannelEnergy {
    bool stereoFloat = false;  // the output format the sums below assume
    double left = 0.0;
    double right = 0.0;
    float peak = 0.0f;
    int soundingFrames = 0;  // frames not (nearly) silent
};

ChannelEnergy energyFrom(const WaveOutput& wave, std::size_t fromByte) {
    ChannelEnergy energy;
    energy.stereoFloat = wave.dataStart > 0 && wave.channels == 2 && wave.bits == 32;
    if (!energy.stereoFloat) return energy;
    const std::size_t frameBytes = 8;
    fromByte = std::max(fromByte, wave.dataStart);
    fromByte -= (fromByte - wave.dataStart) % frameBytes;
    for (std::size_t at = fromByte; at + frameBytes <= wave.bytes.size(); at += frameBytes) {
        float frame[2];
        std::memcpy(frame, wave.bytes.data() + at, frameBytes);
        energy.left += double{frame[0]} * frame[0];
        energy.right += double{frame[1]} * frame[1];
        energy.peak = std::max({energy.peak, std::fabs(frame[0]), std::fabs(frame[1])});
        if (std::fabs(frame[0]) + std::fabs(frame[1]) > 1e-4f) ++energy.soundingFrames;
    }
    return energy;
}

constexpr int kToneFrames = 13230;

class WaveOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 300 ms of a 440 Hz tone at half scale, at the output's rate.
        std::vector<float> tone(kToneFrames);
        for (std::size_t i = 0; i < tone.size(); ++i) {
            tone[i] =
                0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 44100.0f);
        }
        audio_test::writeSoundFile(directory / "tone.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1,
                                   44100, tone);
        sample = context.loadSample((directory / "tone.aiff").c_str(), true);
    }
    void TearDown() override { sample.reset(); }

    // Plays the tone at position and returns the energy mixed from then on.
    ChannelEnergy playAndRecord(const ZentVector3D& position) {
        const std::size_t before = readWaveOutput().bytes.size();
        context.playSample(sample, &position);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (context.getEmitters().back()->isPlaying() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Lets the mixer write, and its output buffer reach the file, past the tone's end.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return energyFrom(readWaveOutput(), before);
    }

    test_support::TemporaryDirectory directory;
    AudioContext context{true};
    std::shared_ptr<AudioSample> sample;
};

TEST_F(WaveOutputTest, ToneIsHeardOnTheListenersSide) {
    // Turned half a turn about y, the listener looks along +z and has +x on its left.
    constexpr Matrix4 kTurned = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    const struct {
        const char* name;
        Matrix4 listener;
        ZentVector3D position;
        bool louderOnTheLeft;
    } cases[] = {
        {"source to the left", kIdentityMatrix, {-2.0f, 0.0f, 0.0f}, true},
        {"source to the right", kIdentityMatrix, {2.0f, 0.0f, 0.0f}, false},
        {"listener turned, source at +x", kTurned, {2.0f, 0.0f, 0.0f}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        context.setListenerPose(c.listener);
        const ChannelEnergy energy = playAndRecord(c.position);
        ASSERT_TRUE(energy.stereoFloat);
        EXPECT_GT(energy.peak, 0.05f);
        // All of the tone is played, at its own rate: not a frame less or more
        // than it has (give or take the few samples next to its zero crossings).
        EXPECT_NEAR(energy.soundingFrames, kToneFrames, kToneFrames / 100);
        const double louder = c.louderOnTheLeft ? energy.left : energy.right;
        const double quieter = c.louderOnTheLeft ? energy.right : energy.left;
        EXPECT_GT(louder, 4.0 * quieter) << "left " << energy.left << ", right " << energy.right;
    }
}

TEST_F(WaveOutputTest, ZeroGainSilencesTheOutput) {
    context.setGain(0.0f);
    const ChannelEnergy energy = playAndRecord({0.0f, 0.0f, -1.0f});
    ASSERT_TRUE(energy.stereoFloat);
    EXPECT_EQ(energy.peak, 0.0f);
}

}  // namespace
