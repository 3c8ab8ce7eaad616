#pragma once

// Decoding of whole AIFF and AIFF-C files into memory as normalised floats.

#include <cstdint>
#include <memory>

// Sounds whose byte size as floats would not fit in 32 bits.
inline constexpr std::uint64_t kMaxSoundSamplePoints = (std::uint64_t{1} << 30) - 1;

struct DecodedSound {
    std::unique_ptr<float[]> points;  // count values, channels interleaved
    std::uint32_t count = 0;
    int channels = 0;
    double sampleRate = 0.0;
};

// Reads every sample point of the file at path (8/16/24/32-bit integer or 32-bit
// float, any channel count); with forceMono, a sound of several channels is
// mixed down to their mean. Points the file does not deliver read as silence.
// Throws "ERROR: Could not open sound file: <path>", "ERROR: Could not get sound
// format for file: <path>" (also for a file that is not AIFF or AIFF-C) or
// "ERROR: Could not load a sound. Insufficient memory." (also for sounds of more
// than kMaxSoundSamplePoints points, before anything is allocated); leaves no
// file open.
DecodedSound readAiffFile(const char* path, bool forceMono);
