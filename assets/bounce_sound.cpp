#include "assets/bounce_sound.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "assets/noise.h"
#include "assets/output_file.h"

namespace assets {

namespace {

// One channel of the thud at the given rate: a sine whose pitch falls from
// about 120 Hz to 60 Hz as it decays (the body of the ball and the surface
// ringing down), a quieter octave above it that dies sooner (the knock), and a
// few milliseconds of low-passed noise at the start (the contact itself).
// `detune` and `noiseSeed` make the two channels slightly different.
std::vector<float> synthesiseChannel(int frames, float detune, std::uint64_t noiseSeed) {
    constexpr double twoPi = 2.0 * std::numbers::pi;
    constexpr double rate = kBounceSampleRate;
    std::vector<float> samples(std::size_t(frames), 0.0f);
    SeededSequence noise(noiseSeed);
    double phase = 0.0;
    double lowPassA = 0.0, lowPassB = 0.0;
    // Two one-pole low-pass stages at about 1.8 kHz: coefficient 1 − e^(−2π·fc/rate).
    const double lowPass = 1.0 - std::exp(-twoPi * 1800.0 / rate);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double frequency = (60.0 + 60.0 * std::exp(-t / 0.045)) * detune;
        phase += twoPi * frequency / rate;
        const double attack = 1.0 - std::exp(-t / 0.0012);
        const double body = std::sin(phase) * std::exp(-t / 0.065);
        const double knock = 0.28 * std::sin(2.0 * phase + 0.4) * std::exp(-t / 0.022);
        lowPassA += lowPass * (double(noise.nextSigned()) - lowPassA);
        lowPassB += lowPass * (lowPassA - lowPassB);
        const double click = 1.6 * lowPassB * std::exp(-t / 0.0035);
        samples[std::size_t(i)] = float(attack * (body + knock) + click);
    }
    // The last 15 ms fade to silence along a half cosine, so the end does not click.
    const int fadeFrames = int(0.015 * rate);
    for (int k = 0; k < fadeFrames && k < frames; ++k) {
        const double gain = 0.5 - 0.5 * std::cos(std::numbers::pi * double(k) / fadeFrames);
        samples[std::size_t(frames - 1 - k)] *= float(gain);
    }
    return samples;
}

}  // namespace

std::vector<std::int16_t> synthesiseBounce() {
    const int frames = int(std::lround(kBounceSeconds * kBounceSampleRate));
    const std::vector<float> left = synthesiseChannel(frames, 1.0f, 0xB0B0CE01ull);
    const std::vector<float> right = synthesiseChannel(frames, 1.012f, 0xB0B0CE02ull);
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i)
        peak = std::max({peak, std::fabs(left[std::size_t(i)]), std::fabs(right[std::size_t(i)])});
    const float gain = kBouncePeak / peak;
    std::vector<std::int16_t> interleaved(std::size_t(frames) * kBounceChannels);
    for (int i = 0; i < frames; ++i) {
        interleaved[std::size_t(i) * 2] =
            std::int16_t(std::lround(left[std::size_t(i)] * gain * 32767.0f));
        interleaved[std::size_t(i) * 2 + 1] =
            std::int16_t(std::lround(right[std::size_t(i)] * gain * 32767.0f));
    }
    return interleaved;
}

void saveBounceSound(const std::filesystem::path& path) {
    const std::vector<std::int16_t> samples = synthesiseBounce();
    writeOutputFile(path, "sound", [&samples](const std::filesystem::path& partial) {
        SF_INFO format{};
        format.samplerate = kBounceSampleRate;
        format.channels = kBounceChannels;
        format.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(partial.string().c_str(), SFM_WRITE, &format);
        if (!file) return false;
        const sf_count_t frames = sf_count_t(samples.size() / kBounceChannels);
        const bool written = sf_writef_short(file, samples.data(), frames) == frames;
        return sf_close(file) == 0 && written;
    });
}

}  // namespace assets
