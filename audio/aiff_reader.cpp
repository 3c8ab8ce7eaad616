#include "audio/aiff_reader.h"

#include <sndfile.h>

#include <algorithm>
#include <new>
#include <string>

namespace {

struct SoundFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

}  // namespace

DecodedSound readAiffFile(const char* path, bool forceMono) {
    SF_INFO info{};
    SoundFile file(sf_open(path, SFM_READ, &info));
    if (!file) throw std::string("ERROR: Could not open sound file: ") + path;

    // libsndfile opens many formats; only AIFF (and AIFF-C, its compressed
    // variant under the same major type) is a sound file here.
    const bool isAiff = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF;
    if (!isAiff || info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        throw std::string("ERROR: Could not get sound format for file: ") + path;
    }

    const auto frames = static_cast<std::uint64_t>(info.frames);
    const auto channels = static_cast<std::uint64_t>(info.channels);
    // Checked before multiplying so that a huge frame count cannot wrap around.
    if (frames > kMaxSoundSamplePoints / channels) {
        throw std::string("ERROR: Could not load a sound. Insufficient memory.");
    }

    DecodedSound sound;
    sound.count = static_cast<std::uint32_t>(frames * channels);
    sound.channels = info.channels;
    sound.sampleRate = info.samplerate;
    sound.points.reset(new (std::nothrow) float[sound.count]);
    if (!sound.points) throw std::string("ERROR: Could not load a sound. Insufficient memory.");

    // libsndfile delivers integer samples divided by 2^(bits − 1) and float
    // samples as stored. A read that stops short leaves silence, not whatever
    // the allocation held.
    const sf_count_t framesRead = sf_readf_float(file.get(), sound.points.get(), info.frames);
    const std::uint64_t pointsRead =
        static_cast<std::uint64_t>(std::max<sf_count_t>(framesRead, 0)) * channels;
    std::fill(sound.points.get() + pointsRead, sound.points.get() + sound.count, 0.0f);
    file.reset();

    if (sound.channels > 1 && forceMono) {
        // In place: frame i's mean lands at i, which no later frame reads.
        const std::uint32_t monoFrames = sound.count / sound.channels;
        float* points = sound.points.get();
        for (std::uint32_t frame = 0; frame < monoFrames; ++frame) {
            float sum = 0.0f;
            for (int channel = 0; channel < sound.channels; ++channel) {
                sum += points[std::size_t{frame} * sound.channels + channel];
            }
            points[frame] = sum / static_cast<float>(sound.channels);
        }
        sound.count = monoFrames;
        sound.channels = 1;
    }
    return sound;
}
