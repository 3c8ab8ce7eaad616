#pragma once

// Sound files made by the audio tests themselves, and sox as an independent
// decoder to check the loader against.

#include <AL/alc.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace audio_test {

// frames × channels points of a test signal, channels interleaved: a different
// tone per channel, peaking below ±0.9 so that no format clips it.
std::vector<float> testSignal(int channels, int frames);

// Writes points through libsndfile as sndfileFormat (SF_FORMAT_AIFF | subtype
// [| SF_ENDIAN_LITTLE for AIFF-C "sowt"]); throws std::runtime_error on failure.
void writeSoundFile(const std::filesystem::path& path, int sndfileFormat, int channels,
                    int sampleRate, const std::vector<float>& points);
// The test signal as a 16-bit AIFF file.
void writeTestAiff(const std::filesystem::path& path, int channels, int frames, int sampleRate);

// An 8-bit AIFF file whose header announces frames × channels points; the data
// are a hole of that size (sparse where the file system allows), so huge sounds
// cost no disk space. False when the file cannot be made that large.
bool writeSparseAiff(const std::filesystem::path& path, int channels, std::uint64_t frames);

// An AIFF-C file of 16-bit samples compressed with `codec` (a four-character
// type such as "ima4" or "GSM "), whose header announces `frames` frames while
// only dataBytes bytes of data follow.
bool writeCompressedAiffc(const std::filesystem::path& path, const char* codec, int channels,
                          std::uint64_t frames, std::size_t dataBytes);

// All the points sox decodes from path as 32-bit floats, or none when sox is
// not installed.
std::optional<std::vector<float>> decodeWithSox(const std::filesystem::path& path);

// Channel means of interleaved points: what a mix-down to mono must give.
std::vector<float> channelMeans(const std::vector<float>& points, int channels);

// Number of open file descriptors of this process.
int openFileCount();

// Runs f with alContext current, then makes the previous context current again.
template <typename F>
void withCurrentContext(ALCcontext* alContext, F&& f) {
    ALCcontext* previous = alcGetCurrentContext();
    alcMakeContextCurrent(alContext);
    f();
    alcMakeContextCurrent(previous);
}

}  // namespace audio_test
