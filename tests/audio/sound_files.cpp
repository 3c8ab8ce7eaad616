/*
 * Makes audio input for tests and the reference values to check decoded sound against. Ordinary
 * files go from testSignal through libsndfile, while the two hand-built AIFF writers assemble
 * their chunks byte by byte, so that a header can announce far more sound than is stored. The
 * reference side decodes a file with sox and averages its channels. Failures are reported in two
 * ways: by exception from the libsndfile writers and a failed sox run, by false from the
 * hand-built writers.
 */
#include "tests/audio/sound_files.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace audio_test {

std::vector<float> testSignal(int channels, int frames) {
    std::vector<float> points(static_cast<std::size_t>(channels) * frames);
    for (int frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < channels; ++channel) {
            // Channel 0 advances 0.05 radians a frame at amplitude 0.8, channel 1 0.12 at 0.7.
            // Amplitudes repeat after four channels, but the steps keep growing, so channels stay
            // distinguishable.
            const float step = 0.05f + 0.07f * static_cast<float>(channel);
            points[static_cast<std::size_t>(frame) * channels + channel] =
                (0.8f - 0.1f * static_cast<float>(channel % 4)) *
                std::sin(step * static_cast<float>(frame) + static_cast<float>(channel));
        }
    }
    return points;
}

void writeSoundFile(const std::filesystem::path& path, int sndfileFormat, int channels,
                    int sampleRate, const std::vector<float>& points) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = sndfileFormat;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    // Counts whole frames, so a trailing partial frame is not written; channels must not be zero.
    const sf_count_t frames = static_cast<sf_count_t>(points.size() / channels);
    const sf_count_t written = sf_writef_float(file, points.data(), frames);
    // Closed before the check, so the throw leaks no handle.
    sf_close(file);
    if (written != frames) throw std::runtime_error("short write to " + path.string());
}

void writeTestAiff(const std::filesystem::path& path, int channels, int frames, int sampleRate) {
    writeSoundFile(path, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, channels, sampleRate,
                   testSignal(channels, frames));
}

namespace {

void putBigEndian(std::string& out, std::uint64_t value, int bytes) {
    // Most significant byte first: 16395 in 2 bytes appends 0x40, 0x0B. Bits above the given width
    // are dropped.
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

bool writeSparseAiff(const std::filesystem::path& path, int channels, std::uint64_t frames) {
    const std::uint64_t dataBytes = frames * static_cast<std::uint64_t>(channels);
    // COMM: channels, frames, bits, then 8000 Hz as an 80-bit extended float
    // (exponent 16383 + 12, mantissa 8000 / 2^12 with its explicit leading one).
    std::string comm;
    putBigEndian(comm, static_cast<std::uint64_t>(channels), 2);
    putBigEndian(comm, frames, 4);
    putBigEndian(comm, 8, 2);
    putBigEndian(comm, 16383 + 12, 2);
    // 8000 lies between 2^12 and 2^13, so shifting by 51 moves its top bit to bit 63, the explicit
    // leading one.
    putBigEndian(comm, std::uint64_t{8000} << (63 - 12), 8);

    std::string header = "FORM";
    // Counts everything after this field: the form type, the 8-byte COMM header and its 18 bytes,
    // the SSND header, offset and block size, then the data. For 1000 data bytes that is 1046, in
    // a file of 1054.
    putBigEndian(header, 4 + 8 + comm.size() + 8 + 8 + dataBytes, 4);
    header += "AIFFCOMM";
    putBigEndian(header, comm.size(), 4);
    header += comm;
    header += "SSND";
    putBigEndian(header, 8 + dataBytes, 4);
    putBigEndian(header, 0, 8);  // offset and block size
    {
        std::ofstream out(path, std::ios::binary);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
        if (!out) return false;
    }
    std::error_code error;
    // Growing the file makes the added bytes read as zeros, which is silence. The stream is
    // already closed by its scope, and the error_code overload turns a refused size into false
    // instead of an exception.
    std::filesystem::resize_file(path, header.size() + dataBytes, error);
    return !error;
}

bool writeCompressedAiffc(const std::filesystem::path& path, const char* codec, int channels,
                          std::uint64_t frames, std::size_t dataBytes) {
    std::string comm;
    putBigEndian(comm, static_cast<std::uint64_t>(channels), 2);
    putBigEndian(comm, frames, 4);
    putBigEndian(comm, 16, 2);
    putBigEndian(comm, 16383 + 12, 2);
    putBigEndian(comm, std::uint64_t{8000} << (63 - 12), 8);
    // Copies exactly four characters, so codec must have at least that many.
    comm.append(codec, 4);
    // The explicit length keeps both zero bytes, where a plain literal would end at the first.
    comm += std::string("\0\0", 2);  // an empty codec name, padded to an even length

    std::string data(dataBytes, '\x55');
    std::string chunks = "FVER";
    putBigEndian(chunks, 4, 4);
    putBigEndian(chunks, 0xA2805140, 4);
    chunks += "COMM";
    putBigEndian(chunks, comm.size(), 4);
    chunks += comm;
    chunks += "SSND";
    putBigEndian(chunks, 8 + data.size(), 4);
    putBigEndian(chunks, 0, 8);  // offset and block size
    chunks += data;
    // Chunks start at even offsets. The pad byte is left out of the SSND size but counted in the
    // FORM size: 5 data bytes give an SSND size of 13 plus one pad.
    if (data.size() % 2) chunks.push_back('\0');

    std::string file = "FORM";
    putBigEndian(file, 4 + chunks.size(), 4);
    file += "AIFC" + chunks;
    std::ofstream out(path, std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

std::optional<std::vector<float>> decodeWithSox(const std::filesystem::path& path) {
    // Checked first, so that a missing sox gives no value while a file it cannot decode throws
    // below.
    if (std::system("command -v sox >/dev/null 2>&1") != 0) return std::nullopt;
    // -D: no dither, so the floats are the file's values and nothing else.
    const std::string command = "sox -V1 -D '" + path.string() + "' -t f32 -";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::vector<float> points;
    float chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, sizeof(float), 4096, pipe)) > 0) {
        points.insert(points.end(), chunk, chunk + got);
    }
    // The exit status is known only after the output has been drained; on failure the points read
    // so far are discarded.
    if (pclose(pipe) != 0) throw std::runtime_error("sox could not decode " + path.string());
    return points;
}

std::vector<float> channelMeans(const std::vector<float>& points, int channels) {
    std::vector<float> means(points.size() / channels);
    for (std::size_t frame = 0; frame < means.size(); ++frame) {
        double sum = 0.0;
        for (int channel = 0; channel < channels; ++channel)
            sum += points[frame * channels + channel];
        means[frame] = static_cast<float>(sum / channels);
    }
    return means;
}

int openFileCount() {
    int count = 0;
    // The listing includes the descriptor the iterator itself holds open, an extra one that
    // cancels out when two counts are compared.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

}  // namespace audio_test
