/*
 * Opens a recording target and feeds it frames and sound, either as numbered PNGs beside a WAV or
 * through one video file. Recording::open picks the kind by the target's extension, takes the lock
 * on the target and then opens the outputs, so a refused target yields a reason and no object.
 * Frames are thinned to every K-th while sound passes in full. In a folder recording the PNG
 * writer and the sound file each keep their own failure, and either one stops both. finish()
 * completes the outputs, and the lock goes only when the recording is destroyed.
 */
#include "app/recording.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/recording_files.h"
#include "app/video_file.h"
#include "audio/openal_device.h"
#include "platform/png_frame_writer.h"
#include "platform/temporary_file.h"

namespace app {

namespace {

constexpr const char* kSoundFileName = "sound.wav";
// Sound converted to 16 bits at a time, so that a long frame's share (at a low
// frame rate, minutes of sound) needs no buffer of its own size.
constexpr std::size_t kConversionSamples = 16384;

// The recorded sound as a 16-bit PCM WAV through libsndfile, written through
// our own descriptor so that a failed write keeps its errno. The samples are
// rounded from the mix by convertToPcm16, as the .mkv's FLAC has them.
class SoundFile {
public:
    SoundFile() = default;
    // open() hands this object's address to libsndfile for its callbacks, so the object must stay
    // where it is until sf_close; deleting the copies rules out moves too.
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
    // A recording given up before its end still leaves a whole file, or none.
    ~SoundFile() { finish(); }

    // Returns "" or "PATH: reason".
    std::string open(const std::filesystem::path& folder) {
        finalPath_ = (folder / kSoundFileName).string();
        // The temporary file must exist first, because sf_open_virtual may already call back into
        // its descriptor.
        if (std::string problem = file_.create(finalPath_); !problem.empty())
            return finalPath_ + ": " + problem;

        SF_INFO info{};
        info.samplerate = audio::OpenALDevice::kLoopbackSampleRate;
        info.channels = audio::OpenALDevice::kLoopbackChannels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        // Filled by position, in the order SF_VIRTUAL_IO declares its callbacks: length, seek,
        // read, write, tell.
        input_ = {&SoundFile::length, &SoundFile::seek, &SoundFile::read, &SoundFile::write,
                  &SoundFile::tell};
        sound_ = sf_open_virtual(&input_, SFM_WRITE, &info, this);
        // There is no handle to ask after a failed open; with a null one libsndfile tells why the
        // last open failed.
        if (!sound_) return fail(std::string(sf_strerror(nullptr)));
        return {};
    }

    bool add(const float* interleaved, int frames) {
        // After the first failure nothing more is written, so the sound never continues past a
        // gap.
        if (!failure_.empty() || !sound_) return false;
        const std::size_t channels = audio::OpenALDevice::kLoopbackChannels;
        // From here on the count is in samples, not frames: 20000 stereo frames are 40000 samples,
        // written as 16384, 16384 and 7232. libsndfile wants whole frames in each call, so
        // kConversionSamples must stay a multiple of the channel count.
        std::size_t left = std::size_t(frames) * channels;
        while (left > 0) {
            const std::size_t count = std::min(left, kConversionSamples);
            convertToPcm16(interleaved, count, pcm_);
            if (sf_write_short(sound_, pcm_, sf_count_t(count)) != sf_count_t(count)) {
                // libsndfile sees only a short write; the errno kept by write() names the real
                // cause, such as a full disk, and so goes first.
                fail(writeError_ ? std::strerror(writeError_) : sf_strerror(sound_));
                return false;
            }
            interleaved += count;
            left -= count;
        }
        return true;
    }

    // Completes the header and renames the file into place (after a failure of
    // its own, removes it). Returns the first failure, or "".
    std::string finish() {
        if (sound_) {
            // Closing writes the final sizes into the header through the callbacks, so it has to
            // come before the commit, and a write can still fail here.
            if (sf_close(sound_) != 0 && failure_.empty())
                fail(writeError_ ? std::strerror(writeError_) : "");
            // A null handle makes a second finish(), such as the destructor's, skip closing and
            // committing and return the same result.
            sound_ = nullptr;
            // Catches a write error that sf_close did not report itself, so that a damaged file is
            // not renamed into place.
            if (failure_.empty() && writeError_) fail(std::strerror(writeError_));
            if (failure_.empty()) {
                if (std::string problem = file_.commit(); !problem.empty()) fail(problem);
            }
        }
        // Reached on every path, also when the temporary file was created but libsndfile could not
        // open it.
        file_.discard();
        return failure_;
    }

    const std::string& failure() const { return failure_; }

private:
    std::string fail(const std::string& reason) {
        // The first reason wins; later ones are mostly its consequences.
        if (failure_.empty()) failure_ = finalPath_ + ": " + reason;
        return failure_;
    }

    // The callbacks are plain C functions, so they find their object through the user data pointer
    // given to sf_open_virtual.
    static int descriptorOf(void* data) {
        return static_cast<SoundFile*>(data)->file_.descriptor();
    }
    static sf_count_t length(void* data) {
        struct stat status {};
        return ::fstat(descriptorOf(data), &status) == 0 ? sf_count_t(status.st_size) : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* data) {
        return ::lseek(descriptorOf(data), off_t(offset), whence);
    }
    static sf_count_t read(void* buffer, sf_count_t count, void* data) {
        return ::read(descriptorOf(data), buffer, std::size_t(count));
    }
    static sf_count_t write(const void* buffer, sf_count_t count, void* data) {
        SoundFile& file = *static_cast<SoundFile*>(data);
        const char* bytes = static_cast<const char*>(buffer);
        sf_count_t done = 0;
        // The system may take fewer bytes than asked: if it takes 1000 of 4096, the next round
        // offers the remaining 3096 from offset 1000.
        while (done < count) {
            const ssize_t written =
                ::write(file.file_.descriptor(), bytes + done, std::size_t(count - done));
            if (written < 0) {
                // A signal interrupted the call before anything was written; the same bytes are
                // offered again.
                if (errno == EINTR) continue;
                // Saved at once, since later calls may overwrite errno, and only the first time.
                if (!file.writeError_) file.writeError_ = errno;
                break;
            }
            done += written;
        }
        // On an error this is less than count, which is how libsndfile learns of it.
        return done;
    }
    static sf_count_t tell(void* data) { return ::lseek(descriptorOf(data), 0, SEEK_CUR); }

    std::string finalPath_;
    platform::TemporaryFile file_;
    SF_VIRTUAL_IO input_{};
    SNDFILE* sound_ = nullptr;
    int writeError_ = 0;
    // 32 KiB kept within the object, so add() allocates nothing however long the sound is.
    std::int16_t pcm_[kConversionSamples];
    std::string failure_;
};

class FolderRecording final : public Recording {
public:
    FolderRecording(const RecordingSettings& settings, std::unique_ptr<TargetLock> lock)
        : lock_(std::move(lock)),
          every_(std::uint64_t(settings.every)),
          frames_(settings.target, {settings.threads, settings.compressionLevel, 0}) {}

    // Returns "" or "PATH: reason".
    std::string open(const std::filesystem::path& folder) {
        // Checked before the sound file is created, so a run without encoders leaves no temporary
        // file for it.
        if (frames_.threadCount() == 0)
            return folder.string() + ": no encoder thread could be started (" + frames_.failure() +
                   ")";
        // Opening the sound file is the proof that the folder can be written.
        return sound_.open(folder);
    }

    void addFrame(const platform::Bitmap& frame, std::uint64_t index) override {
        // `every` must be at least 1, as it is the divisor here.
        if (index % every_ != 0 || stopped()) return;
        char name[32];
        // The name carries the index of the shown frame, not a running number: with every = 3 the
        // files are frame-00000, frame-00003, frame-00006. Five digits is a minimum, and even a
        // 20-digit index fits the 32 bytes.
        std::snprintf(name, sizeof name, "frame-%05llu.png",
                      static_cast<unsigned long long>(index));
        frames_.write(frame, name);
    }

    void addSound(const float* interleaved, int frames) override {
        if (!stopped()) sound_.add(interleaved, frames);
    }

    std::string failure() override {
        // A failure of the frames is reported ahead of one of the sound, here as in finish().
        std::string frames = frames_.failure();
        return frames.empty() ? sound_.failure() : frames;
    }

    std::string finish() override {
        // Both parts are finished whatever the first returns.
        const std::string frames = frames_.finish();
        // After a failure of the frames the sound written so far is still whole.
        const std::string sound = sound_.finish();
        return frames.empty() ? sound : frames;
    }

private:
    // Once anything failed, nothing more is recorded.
    bool stopped() { return !failure().empty(); }

    std::unique_ptr<TargetLock> lock_;  // released after the files are complete
    std::uint64_t every_;
    platform::PngFrameWriter frames_;
    SoundFile sound_;
};

class VideoRecording final : public Recording {
public:
    VideoRecording(std::unique_ptr<TargetLock> lock, std::unique_ptr<VideoFile> video, int every)
        : lock_(std::move(lock)), video_(std::move(video)), every_(std::uint64_t(every)) {}

    void addFrame(const platform::Bitmap& frame, std::uint64_t index) override {
        // Skipped frames are made up for by the lower frame rate that openVideo gives the file, so
        // picture and sound keep the same length.
        if (index % every_ == 0) video_->addFrame(frame);
    }
    void addSound(const float* interleaved, int frames) override {
        video_->addSound(interleaved, frames);
    }
    std::string failure() override { return video_->failure(); }
    std::string finish() override { return video_->finish(); }
    std::string note() const override { return video_->note(); }

private:
    // Declared before video_ and so destroyed after it: the target stays locked until the video
    // file is gone.
    std::unique_ptr<TargetLock> lock_;
    std::unique_ptr<VideoFile> video_;
    std::uint64_t every_;
};

// Extensions of video and picture files that a recording does not write: such
// a name is a mistake, not a folder to fill with frames.
constexpr const char* kForeignExtensions[] = {
    ".avi", ".mov",  ".qt",   ".m4v",  ".mpg",   ".mpeg", ".ts",   ".m2ts", ".mts",
    ".flv", ".wmv",  ".asf",  ".ogv",  ".ogg",   ".3gp",  ".mxf",  ".vob",  ".nut",
    ".y4m", ".ivf",  ".gif",  ".apng", ".png",   ".jpg",  ".jpeg", ".webp", ".bmp",
    ".tif", ".tiff", ".avif", ".heic", ".mjpeg", ".h264", ".h265", ".hevc",
};

bool hasForeignExtension(const std::filesystem::path& target) {
    // Only the last extension counts, in any case: "shot.PNG" is refused, while "take.v2" is not
    // in the list and becomes a folder. The lambda takes an unsigned char because std::tolower is
    // undefined for negative values.
    std::string extension = target.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return std::find_if(std::begin(kForeignExtensions), std::end(kForeignExtensions),
                        [&](const char* foreign) { return extension == foreign; }) !=
           std::end(kForeignExtensions);
}

// Makes the folder (and its parents) if need be.
std::string prepareFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return folder.string() + ": " + error.message();
    // Success above is not taken as proof that the path is a folder.
    if (!std::filesystem::is_directory(folder, error))
        return folder.string() + ": " + std::strerror(ENOTDIR);
    return {};
}

std::unique_ptr<Recording> openVideo(const RecordingSettings& settings, std::string* error) {
    const std::filesystem::path target(settings.target);
    // A bare name such as "run.mkv" has no parent path and belongs to the current folder. Unlike a
    // folder target, a missing parent is not created but refused.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::error_code code;
    if (!std::filesystem::is_directory(folder, code)) {
        // Tells a parent that is some other kind of file from one that does not exist, for the
        // right reason in the message.
        const bool exists = std::filesystem::exists(folder, code);
        *error = folder.string() + ": " + std::strerror(exists ? ENOTDIR : ENOENT);
        return nullptr;
    }
    if (std::filesystem::is_directory(target, code)) {
        *error = settings.target + ": " + std::strerror(EISDIR);
        return nullptr;
    }
    // Taken before the video file is opened, so a second run is turned away before it touches
    // anything of the first. Each early return below releases it through the unique_ptr.
    auto lock = std::make_unique<TargetLock>();
    if (std::string problem = lock->acquire(settings.target, TargetKind::File); !problem.empty()) {
        *error = settings.target + ": " + problem;
        return nullptr;
    }
    // The file's rate is that of the frames kept: 60 shown per second with every = 2 gives 30.
    std::unique_ptr<VideoFile> video =
        VideoFile::open(settings.target, settings.width, settings.height,
                        settings.framesPerSecond / settings.every, error);
    if (!video) return nullptr;
    return std::make_unique<VideoRecording>(std::move(lock), std::move(video), settings.every);
}

}  // namespace

std::unique_ptr<Recording> Recording::open(const RecordingSettings& settings, std::string* error) {
    const std::filesystem::path target(settings.target);
    // Video names go first; what is left is either a refused extension or a folder.
    if (VideoFile::isVideoPath(settings.target)) return openVideo(settings, error);
    if (hasForeignExtension(target)) {
        *error = settings.target + ": " + target.extension().string() +
                 " files are not recorded; record into a folder or a .mkv, .mp4 or .webm file";
        return nullptr;
    }
    // The folder has to exist before the lock, which is held on the folder itself.
    if (std::string problem = prepareFolder(target); !problem.empty()) {
        *error = problem;
        return nullptr;
    }
    auto lock = std::make_unique<TargetLock>();
    if (std::string problem = lock->acquire(settings.target, TargetKind::Folder);
        !problem.empty()) {
        *error = settings.target + ": " + problem;
        return nullptr;
    }
    auto recording = std::make_unique<FolderRecording>(settings, std::move(lock));
    // On failure the recording is destroyed on return, which discards its sound file and then
    // releases the lock.
    if (std::string problem = recording->open(target); !problem.empty()) {
        *error = problem;
        return nullptr;
    }
    return recording;
}

}  // namespace app
