#pragma once

// The ball's bounce: a short synthesised thud, stereo, 16-bit, as AIFF.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace assets {

inline constexpr int kBounceSampleRate = 44100;
inline constexpr int kBounceChannels = 2;
inline constexpr float kBounceSeconds = 0.24f;
// Peak level of the louder channel: −3 dBFS.
inline constexpr float kBouncePeak = 0.70794578f;

// Interleaved left/right 16-bit samples.
std::vector<std::int16_t> synthesiseBounce();

// Writes the sound as a 16-bit PCM AIFF file. Throws "ERROR: Could not write
// sound file: " + path.
void saveBounceSound(const std::filesystem::path& path);

}  // namespace assets
