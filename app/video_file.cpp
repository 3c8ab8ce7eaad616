/*
 * Turns a run's pictures and sound into one compressed file through libavformat and libavcodec.
 * The path's extension picks a row of a table, and that row fixes the muxer and both encoders.
 * Opening sets up the encoders, then the temporary file and its header; after that, frames go
 * through a pixel conversion or row copy and sound through a pending buffer and a sample
 * converter, and both end in one routine that writes packets. The first error is kept as text and
 * blocks further writing, and finishing drains the encoders, writes the trailer, closes the file
 * and then renames or removes it.
 */
#include "app/video_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "audio/openal_device.h"

namespace app {

namespace {

// Sound handed to addSound must already have this rate and channel count: it is converted only in
// sample format.
constexpr int kSampleRate = OpenALDevice::kLoopbackSampleRate;
constexpr int kChannels = OpenALDevice::kLoopbackChannels;
constexpr int kLargestEncoderThreads = 8;
constexpr int kEncoderNiceness = 10;

struct Container {
    const char* extension;
    const char* format;        // libavformat's muxer
    const char* videoEncoder;  // libavcodec's encoders
    const char* audioEncoder;
};

// A new row needs more than its names: setUpVideo recognises RGB by the encoder name "ffv1" and
// gives VP9 options to whatever is neither that nor H.264, and the error text in open lists the
// extensions.
constexpr Container kContainers[] = {
    {".mkv", "matroska", "ffv1", "flac"},
    {".mp4", "mp4", "libx264", "aac"},
    {".webm", "webm", "libvpx-vp9", "libopus"},
};

// Only the last extension counts, lower-cased: "Run.MKV" gives ".mkv". A name that is nothing but
// ".mkv" has no extension for std::filesystem, so it gives an empty string and matches no
// container.
std::string lowerExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char outside ASCII can have.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

// The pointer leads into the static table, so it stays valid for the whole program and is not to
// be freed. Null means no row matched.
const Container* containerFor(const std::string& path) {
    const std::string extension = lowerExtension(path);
    for (const Container& container : kContainers) {
        if (extension == container.extension) return &container;
    }
    return nullptr;
}

std::string libavMessage(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// hardware_concurrency may return 0 when the count is unknown, which the clamp turns into 1; 6
// cores give 6 threads and 16 give 8.
int encoderThreads() {
    return int(
        std::clamp(std::thread::hardware_concurrency(), 1u, unsigned(kLargestEncoderThreads)));
}

// Owns the libav objects of one recording. No lock guards its state, so calls on one object must
// not overlap.
class LibavVideoFile final : public VideoFile {
public:
    LibavVideoFile(std::string finalPath, std::string temporaryPath)
        : finalPath_(std::move(finalPath)), temporaryPath_(std::move(temporaryPath)) {}

    // A recording dropped without finish() is still completed and renamed here, though its failure
    // text is lost. After abandon() only the release remains.
    ~LibavVideoFile() override {
        if (!finished_) finish();
        release();
    }

    // After a failed set-up: nothing to complete, only to release.
    void abandon() { finished_ = true; }

    // Everything up to the header; returns "" or the reason.
    std::string setUp(const Container& container, int width, int height, double framesPerSecond) {
        // The muxer is named explicitly because the temporary name ends in ".part", from which
        // libavformat could not guess it.
        int error = avformat_alloc_output_context2(&format_, nullptr, container.format, nullptr);
        if (error < 0 || !format_)
            return "the " + std::string(container.format) + " format is missing";

        if (std::string problem = setUpVideo(container, width, height, framesPerSecond);
            !problem.empty())
            return problem;
        if (std::string problem = setUpAudio(container); !problem.empty()) return problem;

        // The file is opened only after both encoders are ready, so an encoder that refuses
        // creates no file. The header comes last because it needs the parameters of both streams.
        error = avio_open(&format_->pb, temporaryPath_.c_str(), AVIO_FLAG_WRITE);
        if (error < 0) return libavMessage(error);
        opened_ = true;
        error = avformat_write_header(format_, nullptr);
        if (error < 0) return libavMessage(error);
        return {};
    }

    // The bitmap must be at least as wide and tall as the picture set up in setUpVideo, since that
    // many rows and pixels are read from it.
    bool addFrame(const platform::Bitmap& frame) override {
        if (!failure_.empty() || finished_) return false;
        // The encoder may still hold a reference to the buffer of an earlier frame; this call then
        // gives the frame a buffer of its own, so the new picture does not overwrite one still
        // being coded.
        int error = av_frame_make_writable(videoFrame_);
        if (error < 0) return fail(error);
        if (scaler_) {
            const std::uint8_t* source[1] = {reinterpret_cast<const std::uint8_t*>(frame.row(0))};
            const int sourceStride[1] = {frame.bytesPerRow()};
            sws_scale(scaler_, source, sourceStride, 0, video_->height, videoFrame_->data,
                      videoFrame_->linesize);
        } else {
            // Rows are copied one by one because libav may pad its rows for alignment, so linesize
            // can be larger than width * 4.
            for (int y = 0; y < video_->height; ++y) {
                std::memcpy(
                    videoFrame_->data[0] + std::size_t(y) * std::size_t(videoFrame_->linesize[0]),
                    frame.row(y), std::size_t(video_->width) * 4);
            }
        }
        // Timestamps count frames in units of the time base, 1 / framesPerSecond: at 60 frames per
        // second the picture with pts 60 is shown at one second.
        videoFrame_->pts = videoFrames_++;
        return send(video_, videoStream_, videoFrame_);
    }

    // Encoders take sound in blocks of audioFrameSize_, so input of any length is collected first.
    // With blocks of 1024, a first call with 800 frames sends nothing; a second makes 1600, sends
    // 1024 and leaves 576 for later.
    bool addSound(const float* interleaved, int frames) override {
        if (!failure_.empty() || finished_) return false;
        pendingSound_.insert(pendingSound_.end(), interleaved,
                             interleaved + std::size_t(frames) * kChannels);
        while (pendingSound_.size() >= std::size_t(audioFrameSize_) * kChannels) {
            if (!sendSound(audioFrameSize_)) return false;
        }
        return true;
    }

    std::string finish() override {
        if (finished_) return failure_;
        // Set before the work starts, so a second call, or the destructor, returns the same result
        // without draining or renaming again.
        finished_ = true;
        if (failure_.empty() && audio_) {
            // The tail: a short last frame where the encoder allows one, else
            // padded with silence.
            if (!pendingSound_.empty()) {
                // addSound leaves less than one block pending, so the tail fits in one frame. With
                // blocks of 1024 and two channels, 300 frames are 600 floats, padded to 2048 when
                // short frames are not allowed.
                const int frames = int(pendingSound_.size() / kChannels);
                const bool shortFrameAllowed =
                    audio_->codec->capabilities &
                    (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
                if (!shortFrameAllowed)
                    pendingSound_.resize(std::size_t(audioFrameSize_) * kChannels, 0.0f);
                sendSound(shortFrameAllowed ? frames : audioFrameSize_);
            }
        }
        // Both encoders are drained before the trailer, because the packets they still hold must
        // come before it.
        if (failure_.empty() && video_) send(video_, videoStream_, nullptr);
        if (failure_.empty() && audio_) send(audio_, audioStream_, nullptr);
        if (failure_.empty()) {
            const int error = av_write_trailer(format_);
            if (error < 0) fail(error);
        }
        if (opened_) {
            // The output's own error is read before closing, as avio_closep sets pb to null. The
            // close flushes the last buffered bytes and can fail too, so its result also counts.
            if (failure_.empty() && format_->pb->error < 0) fail(format_->pb->error);
            const int error = avio_closep(&format_->pb);
            if (error < 0) fail(error);
            opened_ = false;
        }
        // The rename comes after the close, so the final name appears only on a complete file; an
        // existing file of that name is replaced.
        if (failure_.empty() && std::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
            failure_ = finalPath_ + ": " + std::strerror(errno);
        }
        if (!failure_.empty()) ::unlink(temporaryPath_.c_str());
        return failure_;
    }

    const std::string& failure() const override { return failure_; }

private:
    // Options, pixel format and flags must be set before avcodec_open2, and the stream's
    // parameters are copied after it, since opening can fill in codec header data.
    std::string setUpVideo(const Container& container, int width, int height,
                           double framesPerSecond) {
        const AVCodec* codec = avcodec_find_encoder_by_name(container.videoEncoder);
        if (!codec)
            return "the video encoder " + std::string(container.videoEncoder) + " is missing";
        videoStream_ = avformat_new_stream(format_, nullptr);
        video_ = avcodec_alloc_context3(codec);
        if (!videoStream_ || !video_) return "out of memory";

        const bool rgb = std::strcmp(container.videoEncoder, "ffv1") == 0;
        // 4:2:0 needs even sides: an odd last column or row is left out.
        video_->width = rgb ? width : width & ~1;
        video_->height = rgb ? height : height & ~1;
        // The rate becomes a fraction with both terms at most 1048576: 60.0 gives 60/1 and 29.97
        // gives 2997/100. Its inverse is the time base, so one frame lasts exactly one tick.
        const AVRational rate = av_d2q(framesPerSecond, 1 << 20);
        video_->framerate = rate;
        video_->time_base = av_inv_q(rate);
        video_->thread_count = encoderThreads();
        if (rgb) {
            // Our ARGB words are B, G, R, A in memory; the alpha byte is ignored.
            video_->pix_fmt = AV_PIX_FMT_0RGB32;
            video_->level = 3;  // FFV1 version 3: slices, coded in parallel
            av_opt_set_int(video_->priv_data, "slicecrc", 1, 0);
        } else {
            video_->pix_fmt = AV_PIX_FMT_YUV420P;
            // These tags describe what swscale produces by default, BT.601 coefficients in limited
            // range; if they differed from the conversion, players would show shifted colours.
            video_->colorspace = AVCOL_SPC_SMPTE170M;
            video_->color_range = AVCOL_RANGE_MPEG;
            // A key frame at least about every two seconds, 120 frames at 60 per second; the lower
            // bound keeps very low rates from giving 0.
            video_->gop_size = std::max(1, int(framesPerSecond * 2));
            if (codec->id == AV_CODEC_ID_H264) {
                av_opt_set(video_->priv_data, "preset", "fast", 0);
                av_opt_set(video_->priv_data, "crf", "17", 0);
            } else {
                // VP9 in constant quality: no bit rate, a fast real-time deadline.
                video_->bit_rate = 0;
                av_opt_set(video_->priv_data, "crf", "24", 0);
                av_opt_set(video_->priv_data, "deadline", "realtime", 0);
                av_opt_set_int(video_->priv_data, "cpu-used", 8, 0);
                av_opt_set_int(video_->priv_data, "row-mt", 1, 0);
            }
            // Source and target sizes are equal, so this changes only the pixel format. A null
            // scaler_ is how addFrame knows to copy RGB rows directly.
            scaler_ = sws_getContext(video_->width, video_->height, AV_PIX_FMT_0RGB32,
                                     video_->width, video_->height, AV_PIX_FMT_YUV420P,
                                     SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
            if (!scaler_) return "the picture converter could not be set up";
        }
        // Some containers, MP4 among them, keep codec headers in the file header instead of in the
        // packets, and the encoder must know that before it is opened.
        if (format_->oformat->flags & AVFMT_GLOBALHEADER)
            video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        int error = avcodec_open2(video_, codec, nullptr);
        if (error < 0) return "the video encoder refused: " + libavMessage(error);
        error = avcodec_parameters_from_context(videoStream_->codecpar, video_);
        if (error < 0) return libavMessage(error);
        videoStream_->time_base = video_->time_base;
        videoStream_->avg_frame_rate = rate;

        videoFrame_ = av_frame_alloc();
        if (!videoFrame_) return "out of memory";
        videoFrame_->format = video_->pix_fmt;
        videoFrame_->width = video_->width;
        videoFrame_->height = video_->height;
        // The buffer's size follows from the format, width and height set just above, so they must
        // come first.
        error = av_frame_get_buffer(videoFrame_, 0);
        if (error < 0) return libavMessage(error);
        return {};
    }

    std::string setUpAudio(const Container& container) {
        const AVCodec* codec = avcodec_find_encoder_by_name(container.audioEncoder);
        if (!codec)
            return "the sound encoder " + std::string(container.audioEncoder) + " is missing";
        audioStream_ = avformat_new_stream(format_, nullptr);
        audio_ = avcodec_alloc_context3(codec);
        if (!audioStream_ || !audio_) return "out of memory";

        // The first format the encoder takes among those we convert to.
        audio_->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLT;
        audio_->sample_rate = kSampleRate;
        av_channel_layout_default(&audio_->ch_layout, kChannels);
        audio_->time_base = AVRational{1, kSampleRate};
        if (codec->id == AV_CODEC_ID_AAC || codec->id == AV_CODEC_ID_OPUS)
            audio_->bit_rate = 192000;
        if (format_->oformat->flags & AVFMT_GLOBALHEADER)
            audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        int error = avcodec_open2(audio_, codec, nullptr);
        if (error < 0) return "the sound encoder refused: " + libavMessage(error);
        error = avcodec_parameters_from_context(audioStream_->codecpar, audio_);
        if (error < 0) return libavMessage(error);
        audioStream_->time_base = audio_->time_base;
        // An encoder that accepts blocks of any size reports 0, and 1024 is used then.
        audioFrameSize_ = audio_->frame_size > 0 ? audio_->frame_size : 1024;

        AVChannelLayout stereo;
        av_channel_layout_default(&stereo, kChannels);
        error =
            swr_alloc_set_opts2(&resampler_, &audio_->ch_layout, audio_->sample_fmt, kSampleRate,
                                &stereo, AV_SAMPLE_FMT_FLT, kSampleRate, 0, nullptr);
        if (error < 0 || (error = swr_init(resampler_)) < 0) return libavMessage(error);

        audioFrame_ = av_frame_alloc();
        if (!audioFrame_) return "out of memory";
        audioFrame_->format = audio_->sample_fmt;
        audioFrame_->sample_rate = kSampleRate;
        av_channel_layout_copy(&audioFrame_->ch_layout, &audio_->ch_layout);
        // This sets the buffer's capacity, so sendSound must never be asked for more than
        // audioFrameSize_ frames.
        audioFrame_->nb_samples = audioFrameSize_;
        error = av_frame_get_buffer(audioFrame_, 0);
        if (error < 0) return libavMessage(error);
        return {};
    }

    // Converts and sends the first `frames` pending frames of sound.
    bool sendSound(int frames) {
        int error = av_frame_make_writable(audioFrame_);
        if (error < 0) return fail(error);
        const std::uint8_t* source[1] = {
            reinterpret_cast<const std::uint8_t*>(pendingSound_.data())};
        // Only the sample format changes, so nothing stays buffered inside.
        error = swr_convert(resampler_, audioFrame_->data, frames, source, frames);
        if (error < 0) return fail(error);
        audioFrame_->nb_samples = frames;
        // Sound timestamps count sample frames, matching the 1 / kSampleRate time base: with
        // blocks of 1024 they run 0, 1024, 2048.
        audioFrame_->pts = soundFrames_;
        soundFrames_ += frames;
        // Removed only after the conversion, which reads directly from this vector.
        pendingSound_.erase(pendingSound_.begin(),
                            pendingSound_.begin() + std::ptrdiff_t(frames) * kChannels);
        return send(audio_, audioStream_, audioFrame_);
    }

    // Sends a frame (null: drains) and writes every packet that comes out.
    bool send(AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
        int error = avcodec_send_frame(codec, frame);
        if (error < 0) return fail(error);
        AVPacket* packet = av_packet_alloc();
        if (!packet) return fail(AVERROR(ENOMEM));
        for (;;) {
            error = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants more input and EOF that it is fully drained; both are
            // normal ends of the loop and are not reported as failures.
            if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) break;
            if (error < 0) break;
            // The muxer may have replaced the stream's time base when it wrote the header. With
            // milliseconds, as in Matroska, pts 3 at 60 frames per second becomes 50.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            error = av_interleaved_write_frame(format_, packet);
            if (error < 0) break;
            // Output is buffered, so a failed write may show up only in the output's own error
            // field and not in the muxer's result.
            if (format_->pb->error < 0) {
                error = format_->pb->error;
                break;
            }
        }
        // Each way out of the loop is a break, so the packet is freed here in all cases.
        av_packet_free(&packet);
        if (error < 0 && error != AVERROR(EAGAIN) && error != AVERROR_EOF) return fail(error);
        return true;
    }

    // Keeps the first error only, since later ones usually follow from it. Returning false lets
    // callers write `return fail(error)`.
    bool fail(int error) {
        if (failure_.empty()) failure_ = finalPath_ + ": " + libavMessage(error);
        return false;
    }

    // Works after a set-up that stopped halfway, as these libav calls accept null pointers. The
    // output is closed first because freeing the format context does not close it.
    void release() {
        if (opened_) avio_closep(&format_->pb);
        av_frame_free(&videoFrame_);
        av_frame_free(&audioFrame_);
        avcodec_free_context(&video_);
        avcodec_free_context(&audio_);
        sws_freeContext(scaler_);
        swr_free(&resampler_);
        avformat_free_context(format_);
        format_ = nullptr;
    }

    const std::string finalPath_;
    const std::string temporaryPath_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* video_ = nullptr;
    AVCodecContext* audio_ = nullptr;
    // Both streams belong to format_ and are freed with it.
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    AVFrame* videoFrame_ = nullptr;
    AVFrame* audioFrame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    SwrContext* resampler_ = nullptr;
    int audioFrameSize_ = 1024;
    std::int64_t videoFrames_ = 0;
    std::int64_t soundFrames_ = 0;
    // Interleaved samples not yet encoded; its size is a multiple of kChannels.
    std::vector<float> pendingSound_;
    // True while format_->pb is an open file that this object must close.
    bool opened_ = false;
    bool finished_ = false;
    // Empty while all is well; once set, addFrame and addSound refuse further input.
    std::string failure_;
};

}  // namespace

bool VideoFile::isVideoPath(const std::string& path) { return containerFor(path) != nullptr; }

std::unique_ptr<VideoFile> VideoFile::open(const std::string& path, int width, int height,
                                           double framesPerSecond, std::string* error) {
    const Container* container = containerFor(path);
    if (!container) {
        *error = path + ": not a video file name (.mkv, .mp4 or .webm)";
        return nullptr;
    }
    // This level applies to the whole process, not just to this recording.
    av_log_set_level(AV_LOG_ERROR);
    const std::filesystem::path target(path);
    std::string hiddenName = ".";
    hiddenName += target.filename().string();
    hiddenName += ".part";
    // "clips/run.mkv" is written as "clips/.run.mkv.part". Staying in the same folder keeps the
    // final rename within one file system.
    const std::string temporary = (target.parent_path() / hiddenName).string();
    auto video = std::make_unique<LibavVideoFile>(path, temporary);
    // The encoders' own threads start when they are opened and take the niceness
    // of the thread that opens them: opened from a thread of lower priority, they
    // leave the cores to the run's compositor first (a band that waits for a
    // core holds up a whole frame).
    std::string problem;
    std::thread opener([&] {
        // On Linux a thread id here changes that thread alone, so the calling thread keeps its own
        // priority.
        setpriority(PRIO_PROCESS, id_t(gettid()), kEncoderNiceness);
        problem = video->setUp(*container, width, height, framesPerSecond);
    });
    // The lambda uses this function's locals by reference, so the thread must end before they are
    // read or go out of scope.
    opener.join();
    if (!problem.empty()) {
        *error = path + ": " + problem;
        // Without this, the destructor run by reset() would call finish() on a half-built
        // recording. The reset closes the file before its name is removed.
        video->abandon();
        video.reset();
        ::unlink(temporary.c_str());
        return nullptr;
    }
    return video;
}

}  // namespace app
