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
#include <system_error>
#include <thread>
#include <vector>

#include "app/recording_files.h"
#include "audio/openal_device.h"
#include "platform/png_frame_writer.h"
#include "platform/temporary_file.h"

namespace app {

namespace {

constexpr int kSampleRate = audio::OpenALDevice::kLoopbackSampleRate;
constexpr int kChannels = audio::OpenALDevice::kLoopbackChannels;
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

int encoderThreads() {
    return std::clamp(platform::usableProcessorCount(), 1, kLargestEncoderThreads);
}

// FFmpeg's objects, each freed by its own function.
struct FormatDeleter {
    void operator()(AVFormatContext* format) const { avformat_free_context(format); }
};
struct OutputDeleter {
    void operator()(AVIOContext* output) const { avio_closep(&output); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerDeleter {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
struct ResamplerDeleter {
    void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatDeleter>;
using OutputContext = std::unique_ptr<AVIOContext, OutputDeleter>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Scaler = std::unique_ptr<SwsContext, ScalerDeleter>;
using Resampler = std::unique_ptr<SwrContext, ResamplerDeleter>;

class LibavVideoFile final : public VideoFile {
public:
    explicit LibavVideoFile(std::string finalPath) : finalPath_(std::move(finalPath)) {}

    ~LibavVideoFile() override {
        if (!finished_) finish();
        // The output closes before the format context it belongs to is freed.
        if (output_) format_->pb = nullptr;
        output_.reset();
    }

    // After a failed set-up: nothing to complete, only to release.
    void abandon() {
        finished_ = true;
        if (output_) format_->pb = nullptr;
        output_.reset();
        file_.discard();
    }

    // Everything up to the header; returns "" or the reason.
    std::string setUp(const Container& container, int width, int height, double framesPerSecond) {
        if (std::string problem = file_.create(finalPath_); !problem.empty()) return problem;
        // libavformat writes (and, for the index first, reads back) by name.
        const std::string url = "file:" + file_.path();
        file_.close();

        AVFormatContext* format = nullptr;
        int error = avformat_alloc_output_context2(&format, nullptr, container.format, nullptr);
        format_.reset(format);
        if (error < 0 || !format_)
            return "the " + std::string(container.format) + " format is missing";
        format_->url = av_strdup(url.c_str());
        if (!format_->url) return "out of memory";

        if (std::string problem = setUpVideo(container, width, height, framesPerSecond);
            !problem.empty())
            return problem;
        if (std::string problem = setUpAudio(container); !problem.empty()) return problem;
        packet_.reset(av_packet_alloc());
        if (!packet_) return "out of memory";

        AVIOContext* output = nullptr;
        error = avio_open(&output, url.c_str(), AVIO_FLAG_WRITE);
        if (error < 0) return libavMessage(error);
        output_.reset(output);
        format_->pb = output;

        AVDictionary* options = nullptr;
        // The index (moov) before the data, so that playing can start while the
        // file is still arriving: rewritten once at the end of the recording.
        if (std::strcmp(container.format, "mp4") == 0)
            av_dict_set(&options, "movflags", "+faststart", 0);
        error = avformat_write_header(format_.get(), &options);
        av_dict_free(&options);
        if (error < 0) return libavMessage(error);
        return {};
    }

    bool addFrame(const platform::Bitmap& frame) override {
        if (!failure_.empty() || finished_) return false;
        int error = av_frame_make_writable(videoFrame_.get());
        if (error < 0) return fail(error);
        const std::uint8_t* source = reinterpret_cast<const std::uint8_t*>(frame.row(0));
        int sourceStride = frame.bytesPerRow();
        if (!padded_.empty()) {
            padFrame(frame);
            source = reinterpret_cast<const std::uint8_t*>(padded_.data());
            sourceStride = video_->width * 4;
        }
        if (scaler_) {
            sws_scale(scaler_.get(), &source, &sourceStride, 0, video_->height, videoFrame_->data,
                      videoFrame_->linesize);
        } else {
            for (int y = 0; y < video_->height; ++y) {
                std::memcpy(
                    videoFrame_->data[0] + std::size_t(y) * std::size_t(videoFrame_->linesize[0]),
                    source + std::size_t(y) * std::size_t(sourceStride),
                    std::size_t(video_->width) * 4);
            }
        }
        videoFrame_->pts = videoFrames_++;
        return send(video_.get(), videoStream_, videoFrame_.get());
    }

    bool addSound(const float* interleaved, int frames) override {
        if (!failure_.empty() || finished_) return false;
        pendingSound_.insert(pendingSound_.end(), interleaved,
                             interleaved + std::size_t(frames) * kChannels);
        while (pendingFrames() >= std::size_t(audioFrameSize_)) {
            if (!sendSound(audioFrameSize_)) return false;
        }
        // What was sent goes in one step, so that each sample is moved at most
        // once however long the frame's share of sound (a low frame rate).
        pendingSound_.erase(pendingSound_.begin(),
                            pendingSound_.begin() + std::ptrdiff_t(pendingStart_));
        pendingStart_ = 0;
        return true;
    }

    std::string finish() override {
        if (finished_) return failure_;
        finished_ = true;
        if (failure_.empty() && audio_) {
            // The tail: a short last frame where the encoder allows one, else
            // padded with silence.
            if (const std::size_t frames = pendingFrames(); frames > 0) {
                const bool shortFrameAllowed =
                    audio_->codec->capabilities &
                    (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
                if (!shortFrameAllowed)
                    pendingSound_.resize(pendingStart_ + std::size_t(audioFrameSize_) * kChannels,
                                         0.0f);
                sendSound(shortFrameAllowed ? int(frames) : audioFrameSize_);
            }
        }
        if (failure_.empty() && video_) send(video_.get(), videoStream_, nullptr);
        if (failure_.empty() && audio_) send(audio_.get(), audioStream_, nullptr);
        if (failure_.empty()) {
            const int error = av_write_trailer(format_.get());
            if (error < 0) fail(error);
        }
        if (output_) {
            if (failure_.empty() && output_->error < 0) fail(output_->error);
            format_->pb = nullptr;
            AVIOContext* output = output_.release();
            const int error = avio_closep(&output);
            if (error < 0) fail(error);
        }
        if (failure_.empty()) {
            if (std::string problem = file_.commit(); !problem.empty())
                failure_ = finalPath_ + ": " + problem;
        }
        file_.discard();
        return failure_;
    }

    const std::string& failure() const override { return failure_; }
    std::string note() const override { return note_; }

private:
    std::string setUpVideo(const Container& container, int width, int height,
                           double framesPerSecond) {
        const AVCodec* codec = avcodec_find_encoder_by_name(container.videoEncoder);
        if (!codec)
            return "the video encoder " + std::string(container.videoEncoder) + " is missing";
        videoStream_ = avformat_new_stream(format_.get(), nullptr);
        if (!videoStream_) return "out of memory";

        const bool rgb = std::strcmp(container.videoEncoder, "ffv1") == 0;
        const AVRational rate = av_d2q(framesPerSecond, 1 << 20);
        // Where the system refuses the encoder its threads, one thread does.
        int error = 0;
        for (const int threads : {encoderThreads(), 1}) {
            video_.reset(avcodec_alloc_context3(codec));
            if (!video_) return "out of memory";
            // 4:2:0 needs even sides: an odd last column or row is repeated
            // into the padding, so that every pixel of the run is kept.
            video_->width = rgb ? width : (width + 1) & ~1;
            video_->height = rgb ? height : (height + 1) & ~1;
            video_->framerate = rate;
            video_->time_base = av_inv_q(rate);
            video_->thread_count = threads;
            // The frames are sRGB: BT.709 primaries, the sRGB transfer curve.
            video_->color_primaries = AVCOL_PRI_BT709;
            video_->color_trc = AVCOL_TRC_IEC61966_2_1;
            if (rgb) {
                // Our ARGB words are B, G, R, A in memory; the alpha byte is ignored.
                video_->pix_fmt = AV_PIX_FMT_0RGB32;
                video_->colorspace = AVCOL_SPC_RGB;
                video_->color_range = AVCOL_RANGE_JPEG;
                video_->level = 3;  // FFV1 version 3: slices, coded in parallel
                av_opt_set_int(video_->priv_data, "slicecrc", 1, 0);
            } else {
                video_->pix_fmt = AV_PIX_FMT_YUV420P;
                video_->colorspace = AVCOL_SPC_SMPTE170M;
                video_->color_range = AVCOL_RANGE_MPEG;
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
            }
            if (format_->oformat->flags & AVFMT_GLOBALHEADER)
                video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            error = avcodec_open2(video_.get(), codec, nullptr);
            if (error >= 0) break;
        }
        if (error < 0) return "the video encoder refused: " + libavMessage(error);
        if (video_->width != width || video_->height != height) {
            padded_.resize(std::size_t(video_->width) * std::size_t(video_->height));
            note_ =
                "padded to " + std::to_string(video_->width) + "x" + std::to_string(video_->height);
        }
        if (!rgb) {
            scaler_.reset(sws_getContext(
                video_->width, video_->height, AV_PIX_FMT_0RGB32, video_->width, video_->height,
                AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
            if (!scaler_) return "the picture converter could not be set up";
        }
        error = avcodec_parameters_from_context(videoStream_->codecpar, video_.get());
        if (error < 0) return libavMessage(error);
        videoStream_->time_base = video_->time_base;
        videoStream_->avg_frame_rate = rate;

        videoFrame_.reset(av_frame_alloc());
        if (!videoFrame_) return "out of memory";
        videoFrame_->format = video_->pix_fmt;
        videoFrame_->width = video_->width;
        videoFrame_->height = video_->height;
        error = av_frame_get_buffer(videoFrame_.get(), 0);
        if (error < 0) return libavMessage(error);
        return {};
    }

    std::string setUpAudio(const Container& container) {
        const AVCodec* codec = avcodec_find_encoder_by_name(container.audioEncoder);
        if (!codec)
            return "the sound encoder " + std::string(container.audioEncoder) + " is missing";
        audioStream_ = avformat_new_stream(format_.get(), nullptr);
        audio_.reset(avcodec_alloc_context3(codec));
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

        int error = avcodec_open2(audio_.get(), codec, nullptr);
        if (error < 0) return "the sound encoder refused: " + libavMessage(error);
        error = avcodec_parameters_from_context(audioStream_->codecpar, audio_.get());
        if (error < 0) return libavMessage(error);
        audioStream_->time_base = audio_->time_base;
        audioFrameSize_ = audio_->frame_size > 0 ? audio_->frame_size : 1024;
        // Opus's encoder puts its pre-skip before the first sample (its first
        // packet at -312 samples) and Matroska stores that delay as the
        // track's CodecDelay, which players subtract. Left negative, the
        // muxer would also shift every stream forward by it, and the picture
        // would start that much after the sound: the sound's timestamps start
        // at the delay instead, so that its first sample plays at 0 with the
        // first frame. (MP4 keeps AAC's priming in an edit list of its own.)
        if (std::strcmp(container.format, "mp4") != 0) soundOffset_ = audio_->initial_padding;

        // 16-bit samples are rounded as the WAV's are; other formats are
        // converted by libswresample.
        if (audio_->sample_fmt != AV_SAMPLE_FMT_S16) {
            AVChannelLayout stereo;
            av_channel_layout_default(&stereo, kChannels);
            SwrContext* resampler = nullptr;
            error =
                swr_alloc_set_opts2(&resampler, &audio_->ch_layout, audio_->sample_fmt, kSampleRate,
                                    &stereo, AV_SAMPLE_FMT_FLT, kSampleRate, 0, nullptr);
            resampler_.reset(resampler);
            if (error < 0 || (error = swr_init(resampler_.get())) < 0) return libavMessage(error);
        }

        audioFrame_.reset(av_frame_alloc());
        if (!audioFrame_) return "out of memory";
        audioFrame_->format = audio_->sample_fmt;
        audioFrame_->sample_rate = kSampleRate;
        av_channel_layout_copy(&audioFrame_->ch_layout, &audio_->ch_layout);
        audioFrame_->nb_samples = audioFrameSize_;
        error = av_frame_get_buffer(audioFrame_.get(), 0);
        if (error < 0) return libavMessage(error);
        return {};
    }

    std::size_t pendingFrames() const { return (pendingSound_.size() - pendingStart_) / kChannels; }

    // The frame with its odd last column and row repeated to even sides.
    void padFrame(const platform::Bitmap& frame) {
        const std::size_t paddedWidth = std::size_t(video_->width);
        const int width = std::min(frame.width(), video_->width);
        const int height = std::min(frame.height(), video_->height);
        for (int y = 0; y < video_->height; ++y) {
            const std::uint32_t* row = frame.row(std::min(y, height - 1));
            std::uint32_t* out = padded_.data() + std::size_t(y) * paddedWidth;
            std::memcpy(out, row, std::size_t(width) * 4);
            std::fill(out + width, out + paddedWidth, row[width - 1]);
        }
    }

    // Converts and sends the first `frames` pending frames of sound.
    bool sendSound(int frames) {
        int error = av_frame_make_writable(audioFrame_.get());
        if (error < 0) return fail(error);
        const float* pending = pendingSound_.data() + pendingStart_;
        if (resampler_) {
            const std::uint8_t* source[1] = {reinterpret_cast<const std::uint8_t*>(pending)};
            // Only the sample format changes, so nothing stays buffered inside.
            error = swr_convert(resampler_.get(), audioFrame_->data, frames, source, frames);
            if (error < 0) return fail(error);
        } else {
            convertToPcm16(pending, std::size_t(frames) * kChannels,
                           reinterpret_cast<std::int16_t*>(audioFrame_->data[0]));
        }
        audioFrame_->nb_samples = frames;
        audioFrame_->pts = soundFrames_ + soundOffset_;
        soundFrames_ += frames;
        pendingStart_ += std::size_t(frames) * kChannels;
        return send(audio_.get(), audioStream_, audioFrame_.get());
    }

    // Sends a frame (null: drains) and writes every packet that comes out.
    bool send(AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
        int error = avcodec_send_frame(codec, frame);
        if (error < 0) return fail(error);
        AVPacket* packet = packet_.get();
        for (;;) {
            error = avcodec_receive_packet(codec, packet);
            if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) break;
            if (error < 0) break;
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            error = av_interleaved_write_frame(format_.get(), packet);
            if (error < 0) break;
            if (format_->pb->error < 0) {
                error = format_->pb->error;
                break;
            }
        }
        av_packet_unref(packet);
        if (error < 0 && error != AVERROR(EAGAIN) && error != AVERROR_EOF) return fail(error);
        return true;
    }

    // Keeps the first error only, since later ones usually follow from it. Returning false lets
    // callers write `return fail(error)`.
    bool fail(int error) {
        if (failure_.empty()) failure_ = finalPath_ + ": " + libavMessage(error);
        return false;
    }

    const std::string finalPath_;
    platform::TemporaryFile file_;
    // Freed in reverse: the converters, frames and encoders, then the output
    // (closed by hand before, see the destructor) and the format context.
    FormatContext format_;
    OutputContext output_;
    CodecContext video_;
    CodecContext audio_;
    AVStream* videoStream_ = nullptr;  // owned by format_
    AVStream* audioStream_ = nullptr;  // owned by format_
    Frame videoFrame_;
    Frame audioFrame_;
    Packet packet_;
    Scaler scaler_;
    Resampler resampler_;
    std::vector<std::uint32_t> padded_;  // odd sides: the frame padded to even ones
    std::string note_;
    int audioFrameSize_ = 1024;
    std::int64_t videoFrames_ = 0;
    std::int64_t soundFrames_ = 0;
    std::int64_t soundOffset_ = 0;  // added to the sound's timestamps, see setUpAudio
    std::vector<float> pendingSound_;
    std::size_t pendingStart_ = 0;  // samples of pendingSound_ already sent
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
    av_log_set_level(AV_LOG_ERROR);
    auto video = std::make_unique<LibavVideoFile>(path);
    // The encoders' own threads start when they are opened and take the niceness
    // of the thread that opens them: opened from a thread of lower priority, they
    // leave the cores to the run's compositor first (a band that waits for a
    // core holds up a whole frame). Where no thread can be started, they are
    // opened from this one.
    std::string problem;
    auto setUp = [&] { problem = video->setUp(*container, width, height, framesPerSecond); };
    try {
        std::thread opener([&] {
            setpriority(PRIO_PROCESS, id_t(gettid()), kEncoderNiceness);
            setUp();
        });
        opener.join();
    } catch (const std::system_error&) {
        setUp();
    }
    if (!problem.empty()) {
        *error = path + ": " + problem;
        video->abandon();
        return nullptr;
    }
    return video;
}

}  // namespace app
