/*
 * Records a headless run into a folder of PNG frames with one WAV file, or into a single video
 * file, chosen by the target's path. The factory at the end checks the target and returns one of
 * two implementations behind the same calls. In a folder, frames go to the PNG writer, while sound
 * goes to libsndfile, which writes back through callbacks to a descriptor owned here. The first
 * failure is kept with its path, and a folder recording ignores further frames and sound once
 * either side has failed.
 */
#include "app/recording.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/video_file.h"
#include "audio/openal_device.h"
#include "platform/png_frame_writer.h"

namespace app {

namespace {

constexpr const char* kSoundFileName = "sound.wav";

// Folder "out" and name "sound.wav" give "out/.sound.wav.part". Being in the same folder as the
// final file, it can be renamed into place without copying across file systems.
std::string hiddenTemporary(const std::filesystem::path& folder, const std::string& name) {
    std::string hiddenName = ".";
    hiddenName += name;
    hiddenName += ".part";
    return (folder / hiddenName).string();
}

// The recorded sound as a 32-bit float WAV through libsndfile, written through
// our own descriptor so that a failed write keeps its errno. No PEAK chunk: it
// would carry the time of writing, and the same run must give the same bytes.
class SoundFile {
public:
    SoundFile() = default;
    // libsndfile is handed this object's address and the descriptor has one owner, so a copy would
    // close the descriptor a second time.
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
    // A recording given up before its end still leaves a whole file, or none.
    ~SoundFile() { finish(); }

    // Returns "" or "PATH: reason".
    std::string open(const std::filesystem::path& folder) {
        finalPath_ = (folder / kSoundFileName).string();
        temporaryPath_ = hiddenTemporary(folder, kSoundFileName);
        descriptor_ = ::open(temporaryPath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (descriptor_ < 0) return finalPath_ + ": " + std::strerror(errno);

        SF_INFO info{};
        info.samplerate = OpenALDevice::kLoopbackSampleRate;
        info.channels = OpenALDevice::kLoopbackChannels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        input_ = {&SoundFile::length, &SoundFile::seek, &SoundFile::read, &SoundFile::write,
                  &SoundFile::tell};
        // The last argument comes back as data in the callbacks, so this object must stay at its
        // address until the file is closed.
        file_ = sf_open_virtual(&input_, SFM_WRITE, &info, this);
        // Without a handle, sf_strerror(nullptr) gives the reason for the failed open. The
        // descriptor is left to finish(), which closes it and removes the temporary file because a
        // failure is now set.
        if (!file_) return fail(std::string(sf_strerror(nullptr)));
        sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        return {};
    }

    bool add(const float* interleaved, int frames) {
        if (!failure_.empty() || !file_) return false;
        if (sf_writef_float(file_, interleaved, frames) != frames) {
            // libsndfile sees only a short count from the write callback, so the errno saved there
            // is the better reason when there is one.
            fail(writeError_ ? std::strerror(writeError_) : sf_strerror(file_));
            return false;
        }
        return true;
    }

    // Completes the header and renames the file into place (after a failure of
    // its own, removes it). Returns the first failure, or "".
    std::string finish() {
        if (file_) {
            // Closing can still write the header through the callbacks, so the descriptor has to
            // stay open until after it.
            if (sf_close(file_) != 0 && failure_.empty())
                fail(writeError_ ? std::strerror(writeError_) : "");
            file_ = nullptr;
            // Catches a write that failed although sf_close reported success.
            if (failure_.empty() && writeError_) fail(std::strerror(writeError_));
        }
        if (descriptor_ >= 0) {
            // close() can report a delayed write error, so the rename waits for it. Setting the
            // descriptor to -1 makes a second finish() skip this block and return the same result.
            if (::close(descriptor_) != 0 && failure_.empty()) fail(std::strerror(errno));
            descriptor_ = -1;
            if (failure_.empty() && std::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
                fail(std::strerror(errno));
            }
            if (!failure_.empty()) ::unlink(temporaryPath_.c_str());
        }
        return failure_;
    }

    const std::string& failure() const { return failure_; }

private:
    // Later reasons are dropped, so callers get the error that came first, even if closing fails
    // too.
    std::string fail(const std::string& reason) {
        if (failure_.empty()) failure_ = finalPath_ + ": " + reason;
        return failure_;
    }

    static SoundFile& self(void* data) { return *static_cast<SoundFile*>(data); }
    static sf_count_t length(void* data) {
        struct stat status {};
        return ::fstat(self(data).descriptor_, &status) == 0 ? sf_count_t(status.st_size) : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* data) {
        return ::lseek(self(data).descriptor_, off_t(offset), whence);
    }
    static sf_count_t read(void* buffer, sf_count_t count, void* data) {
        return ::read(self(data).descriptor_, buffer, std::size_t(count));
    }
    static sf_count_t write(const void* buffer, sf_count_t count, void* data) {
        SoundFile& file = self(data);
        const char* bytes = static_cast<const char*>(buffer);
        sf_count_t done = 0;
        // write() may take only part of the bytes: if 1000 of 4096 go out, the next turn starts at
        // byte 1000. An interrupted call is retried, and any other error ends the loop with a
        // short count, by which libsndfile notices the failure.
        while (done < count) {
            const ssize_t written =
                ::write(file.descriptor_, bytes + done, std::size_t(count - done));
            if (written < 0) {
                if (errno == EINTR) continue;
                if (!file.writeError_) file.writeError_ = errno;
                break;
            }
            done += written;
        }
        return done;
    }
    static sf_count_t tell(void* data) { return ::lseek(self(data).descriptor_, 0, SEEK_CUR); }

    std::string finalPath_;
    std::string temporaryPath_;
    int descriptor_ = -1;
    SF_VIRTUAL_IO input_{};
    SNDFILE* file_ = nullptr;
    int writeError_ = 0;
    std::string failure_;
};

class FolderRecording final : public Recording {
public:
    FolderRecording(const RecordingSettings& settings)
        : every_(std::uint64_t(settings.every)),
          frames_(settings.target, {settings.threads, settings.compressionLevel, 0}) {}

    std::string openSound(const std::filesystem::path& folder) { return sound_.open(folder); }

    void addFrame(const platform::Bitmap& frame, std::uint64_t index) override {
        // With every at 3, indices 0, 3 and 6 are written and 1, 2, 4 and 5 are dropped. The file
        // name keeps the shown index, so the numbers in the folder go up in threes.
        if (index % every_ != 0 || stopped()) return;
        char name[32];
        std::snprintf(name, sizeof name, "frame-%05llu.png",
                      static_cast<unsigned long long>(index));
        frames_.write(frame, name);
    }

    void addSound(const float* interleaved, int frames) override {
        if (!stopped()) sound_.add(interleaved, frames);
    }

    std::string failure() override {
        std::string frames = frames_.failure();
        return frames.empty() ? sound_.failure() : frames;
    }

    std::string finish() override {
        const std::string frames = frames_.finish();
        // After a failure of the frames the sound written so far is still whole.
        const std::string sound = sound_.finish();
        return frames.empty() ? sound : frames;
    }

private:
    // Once anything failed, nothing more is recorded.
    bool stopped() { return !failure().empty(); }

    std::uint64_t every_;
    platform::PngFrameWriter frames_;
    SoundFile sound_;
};

class VideoRecording final : public Recording {
public:
    VideoRecording(std::unique_ptr<VideoFile> video, int every)
        : video_(std::move(video)), every_(std::uint64_t(every)) {}

    void addFrame(const platform::Bitmap& frame, std::uint64_t index) override {
        if (index % every_ == 0) video_->addFrame(frame);
    }
    void addSound(const float* interleaved, int frames) override {
        video_->addSound(interleaved, frames);
    }
    std::string failure() override { return video_->failure(); }
    std::string finish() override { return video_->finish(); }

private:
    std::unique_ptr<VideoFile> video_;
    std::uint64_t every_;
};

// Makes the folder (and its parents) and proves that a file can be made in it.
std::string prepareFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return folder.string() + ": " + error.message();
    if (!std::filesystem::is_directory(folder, error))
        return folder.string() + ": " + std::strerror(ENOTDIR);
    return {};
}

}  // namespace

std::unique_ptr<Recording> Recording::open(const RecordingSettings& settings, std::string* error) {
    const std::filesystem::path target(settings.target);
    if (VideoFile::isVideoPath(settings.target)) {
        // A bare name such as "clip.mkv" has no parent path and goes into the current folder. The
        // folder of a video must exist already, whereas a folder target is created.
        const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
        if (!std::filesystem::is_directory(folder)) {
            std::error_code code;
            const bool exists = std::filesystem::exists(folder, code);
            *error = folder.string() + ": " + std::strerror(exists ? ENOTDIR : ENOENT);
            return nullptr;
        }
        // Only every K-th frame reaches the file, so its rate is divided to match: 60 fps with
        // every at 2 gives 30, which keeps the picture in step with the sound.
        std::unique_ptr<VideoFile> video =
            VideoFile::open(settings.target, settings.width, settings.height,
                            settings.framesPerSecond / settings.every, error);
        if (!video) return nullptr;
        return std::make_unique<VideoRecording>(std::move(video), settings.every);
    }
    if (std::string problem = prepareFolder(target); !problem.empty()) {
        *error = problem;
        return nullptr;
    }
    auto recording = std::make_unique<FolderRecording>(settings);
    // Opening the sound file is the proof that the folder can be written.
    if (std::string problem = recording->openSound(target); !problem.empty()) {
        *error = problem;
        // Returning destroys the recording, and with it the SoundFile, whose finish() removes a
        // temporary file already made.
        return nullptr;
    }
    return recording;
}

}  // namespace app
