// The AIFF reader: any bytes are refused with one of its messages or decoded;
// a sound mixed down while reading equals the channel means of the sound read
// whole, and neither exceeds what OpenAL can take.

#include <cstdint>
#include <cstring>
#include <string>

#include "audio/aiff_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Compares bit patterns rather than values: a NaN equals a NaN with the same bits, and 0.0 differs
// from -0.0, where == would say the opposite in both cases.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool isReaderMessage(const std::string& message, const std::string& path) {
    return message == "ERROR: Could not open sound file: " + path ||
           message == "ERROR: Could not get sound format for file: " + path ||
           message == "ERROR: Could not load a sound. Insufficient memory.";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One memory file serves every run of the process; assign empties it before writing, so
    // nothing of a longer earlier input remains.
    static fuzz::MemoryFile input("sound");
    input.assign(data, size);
    const std::string& path = input.path();

    DecodedSound whole;
    try {
        // Only a std::string is caught here, so an exception of any other type leaves the function
        // and ends the run as a finding.
        whole = readAiffFile(path.c_str(), false);
    } catch (const std::string& message) {
        FUZZ_REQUIRE(isReaderMessage(message, path), "%s", message.c_str());
        // The mix-down may fit where the whole sound does not; nothing else differs.
        try {
            readAiffFile(path.c_str(), true);
        } catch (const std::string& mixedMessage) {
            FUZZ_REQUIRE(isReaderMessage(mixedMessage, path), "%s", mixedMessage.c_str());
        }
        return 0;
    }
    // Checked before the modulo and the divisions below, which a channel count of zero would
    // break.
    FUZZ_REQUIRE(whole.channels >= 1, "%d channels", whole.channels);
    FUZZ_REQUIRE(whole.points.size() <= kMaxSoundSamplePoints, "%zu points", whole.points.size());
    const std::size_t channels = std::size_t(whole.channels);
    // Whole frames keep frame * channels + c inside the points in the loop below.
    FUZZ_REQUIRE(whole.points.size() % channels == 0, "%zu points in %zu channels",
                 whole.points.size(), channels);

    DecodedSound mixed;
    try {
        mixed = readAiffFile(path.c_str(), true);
    } catch (const std::string& message) {
        FUZZ_REQUIRE(false, "read whole but not mixed down: %s", message.c_str());
    }
    FUZZ_REQUIRE(mixed.channels == 1, "%d channels after the mix-down", mixed.channels);
    FUZZ_REQUIRE(mixed.sampleRate == whole.sampleRate, "rates %g and %g", mixed.sampleRate,
                 whole.sampleRate);
    const std::size_t frames = whole.points.size() / channels;
    FUZZ_REQUIRE(mixed.points.size() == frames, "%zu mixed points for %zu frames",
                 mixed.points.size(), frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // One channel must come through unchanged, with no arithmetic. Otherwise the sum is taken
        // in float, in channel order, and divided once: 0.5 and 0.25 give 0.375. The comparison is
        // exact to the bit, so a reader that rounds differently, by dividing each channel first
        // for example, can fail it.
        float expected = whole.points[frame];
        if (channels > 1) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) sum += whole.points[frame * channels + c];
            expected = sum / float(channels);
        }
        FUZZ_REQUIRE(sameBits(mixed.points[frame], expected), "frame %zu: %g, mean %g", frame,
                     mixed.points[frame], expected);
    }
    return 0;
}
