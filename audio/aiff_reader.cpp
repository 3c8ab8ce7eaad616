#include "audio/aiff_reader.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

namespace {

// Sample points decoded per read, whatever the channel count.
constexpr std::size_t kChunkPoints = 64 * 1024;
// Room set aside before the first read; beyond it memory grows with the data.
constexpr std::size_t kInitialReserve = 1024 * 1024;

struct SoundFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The fewest bits a codec can spend on `points` sample points: PCM and floats
// their width, µ-law and A-law 8, IMA ADPCM 4 (plus its block headers), GSM 6.10
// 33 bytes per 160 points, DWVW one bit for a sample that repeats the last.
struct CodecCost {
    std::uint64_t bits;
    std::uint64_t points;
};

CodecCost leastCost(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return {8, 1};
        case SF_FORMAT_PCM_16:
            return {16, 1};
        case SF_FORMAT_PCM_24:
            return {24, 1};
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return {32, 1};
        case SF_FORMAT_DOUBLE:
            return {64, 1};
        case SF_FORMAT_IMA_ADPCM:
            return {4, 1};
        case SF_FORMAT_GSM610:
            return {33 * 8, 160};
        default:
            return {1, 1};
    }
}

[[noreturn]] void throwInsufficientMemory() {
    throw std::string("ERROR: Could not load a sound. Insufficient memory.");
}

}  // namespace

DecodedSound readAiffFile(const char* path, bool forceMono) {
    const std::string openFailure = std::string("ERROR: Could not open sound file: ") + path;
    // Without O_NONBLOCK, opening a named pipe waits for a writer forever; only
    // a regular file is a sound file.
    FileDescriptor descriptor(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (descriptor.get() < 0 || fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw openFailure;
    }
    const auto fileBytes = static_cast<std::uint64_t>(status.st_size);

    SF_INFO info{};
    SoundFile file(sf_open_fd(descriptor.get(), SFM_READ, &info, SF_FALSE));
    if (!file) throw openFailure;

    // libsndfile opens many formats; only AIFF (and AIFF-C, its compressed
    // variant under the same major type) is a sound file here.
    const bool isAiff = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF;
    if (!isAiff || info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        throw std::string("ERROR: Could not get sound format for file: ") + path;
    }

    // The declared length is weighed before anything is allocated: what OpenAL
    // could not take, and what the file is too small to hold even in the most
    // compact encoding of its codec, is refused. Each test divides rather than
    // multiplies, so that no huge count can wrap around.
    const auto frames = static_cast<std::uint64_t>(info.frames);
    const auto channels = static_cast<std::uint64_t>(info.channels);
    const bool mixDown = forceMono && channels > 1;
    if (frames > kMaxSoundSamplePoints / (mixDown ? 1 : channels)) throwInsufficientMemory();
    const std::uint64_t declaredPoints = frames * channels;  // below 2^29 × 1024 channels
    const CodecCost cost = leastCost(info.format);
    if (declaredPoints / cost.points * cost.bits > fileBytes * 8) throwInsufficientMemory();

    DecodedSound sound;
    sound.channels = mixDown ? 1 : info.channels;
    sound.sampleRate = info.samplerate;
    const std::uint64_t outputPoints = mixDown ? frames : declaredPoints;

    // libsndfile delivers integer samples divided by 2^(bits − 1) and float
    // samples as stored. A mix-down happens chunk by chunk, so that only the
    // mono result is ever held whole.
    const auto chunkFrames =
        static_cast<sf_count_t>(std::max<std::size_t>(1, kChunkPoints / channels));
    try {
        std::vector<float> chunk(static_cast<std::size_t>(chunkFrames) * channels);
        sound.points.reserve(std::min<std::uint64_t>(outputPoints, kInitialReserve));
        std::uint64_t framesRead = 0;
        while (framesRead < frames) {
            const sf_count_t wanted =
                std::min<sf_count_t>(chunkFrames, sf_count_t(frames - framesRead));
            const sf_count_t got = sf_readf_float(file.get(), chunk.data(), wanted);
            if (got <= 0) break;
            framesRead += std::uint64_t(got);
            if (!mixDown) {
                sound.points.insert(sound.points.end(), chunk.begin(),
                                    chunk.begin() + std::ptrdiff_t(got) * std::ptrdiff_t(channels));
                continue;
            }
            for (sf_count_t frame = 0; frame < got; ++frame) {
                float sum = 0.0f;
                for (std::uint64_t channel = 0; channel < channels; ++channel) {
                    sum += chunk[std::size_t(frame) * channels + channel];
                }
                sound.points.push_back(sum / static_cast<float>(channels));
            }
        }
    } catch (const std::bad_alloc&) {
        throwInsufficientMemory();
    }
    return sound;
}
