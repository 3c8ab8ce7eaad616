#pragma once

// Decoding of whole AIFF and AIFF-C files into memory as normalised floats.

#include <cstdint>
#include <vector>

// The most sample points a sound may have once loaded (after an optional
// mix-down): OpenAL takes a buffer's byte size as a signed 32-bit integer, so
// the floats must stay below 2^31 bytes.
inline constexpr std::uint64_t kMaxSoundSamplePoints = (std::uint64_t{1} << 29) - 1;

struct DecodedSound {
    std::vector<float> points;  // channels interleaved
    int channels = 0;
    double sampleRate = 0.0;
};

// Reads every sample point of the file at path (8/16/24/32-bit integer, 32/64-bit
// float or one of the compressed AIFF-C codecs, any channel count); with
// forceMono, a sound of several channels is mixed down to their mean. The sound
// ends where the file's data ends, even when its header declares more.
// Throws "ERROR: Could not open sound file: <path>" (also for anything that is
// not a regular file, which is never waited for), "ERROR: Could not get sound
// format for file: <path>" (also for a file that is not AIFF or AIFF-C) or
// "ERROR: Could not load a sound. Insufficient memory." (also, before anything
// is allocated, for a declared length beyond kMaxSoundSamplePoints or beyond
// what the file's size can hold in its codec); leaves no file open. Memory grows
// with what is decoded, not with what the header declares.
DecodedSound readAiffFile(const char* path, bool forceMono);
