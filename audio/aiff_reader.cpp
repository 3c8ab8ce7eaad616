#include "audio/aiff_reader.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

namespace audio {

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

    SF_INFO info{};
    SoundFile file(sf_open_fd(descriptor.get(), SFM_READ, &info, SF_FALSE));
    if (!file) throw openFailure;

    // libsndfile opens many formats; only AIFF (and AIFF-C, its compressed
    // variant under the same major type) is a sound file here.
    const bool isAiff = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF;
    if (!isAiff || info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        throw std::string("ERROR: Could not get sound format for file: ") + path;
    }

    // What OpenAL could not take is refused before anything is allocated (the
    // test divides rather than multiplies, so that no huge count can wrap
    // around). libsndfile counts the frames from the sound data the file
    // really holds, in every codec, not from the header's declared length, and
    // memory grows only with what is read: a header that declares more than
    // its file holds costs nothing.
    const auto frames = static_cast<std::uint64_t>(info.frames);
    const auto channels = static_cast<std::uint64_t>(info.channels);
    const bool mixDown = forceMono && channels > 1;
    if (frames > kMaxSoundSamplePoints / (mixDown ? 1 : channels)) throwInsufficientMemory();
    const std::uint64_t declaredPoints = frames * channels;  // below 2^29 × 1024 channels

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

}  // namespace audio
