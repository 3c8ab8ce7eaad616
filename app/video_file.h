#pragma once

// A recording as one video file with its sound, written through FFmpeg's
// libraries. The container follows the file's extension:
//
//   .mkv   FFV1 (RGB, lossless) with FLAC
//   .mp4   H.264 (yuv420p, near visually lossless) with AAC, its index first
//   .webm  VP9 (yuv420p) with Opus
//
// 4:2:0 needs even sides: odd ones are padded by repeating the last column or
// row (note() says so). The frames are tagged as sRGB (BT.709 primaries, the
// IEC 61966-2-1 transfer); the .mkv's FLAC holds the 16-bit samples the WAV of
// a folder recording holds.
//
//     std::string error;
//     auto video = VideoFile::open("run.mkv", 1280, 720, 60.0, &error);
//     video->addFrame(shown);                 // one frame of 1 / framesPerSecond
//     video->addSound(samples, count);        // 48 kHz stereo float, interleaved
//     std::string failure = video->finish();  // empty when the whole file was written
//
// The file is written under a hidden temporary name of this run in its folder
// (TemporaryFile) and renamed into place by a successful finish(), so a file
// with the final name is whole.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/bitmap.h"

namespace app {

class VideoFile {
public:
    // True for the extensions above (compared without regard to case).
    static bool isVideoPath(const std::string& path);

    // Creates the temporary file and sets up both encoders; on failure returns
    // null with `error` saying why (the path and the reason, one line).
    static std::unique_ptr<VideoFile> open(const std::string& path, int width, int height,
                                           double framesPerSecond, std::string* error);

    virtual ~VideoFile() = default;

    // Each returns false once writing has failed (failure() says why); later
    // calls do nothing.
    virtual bool addFrame(const platform::Bitmap& frame) = 0;
    virtual bool addSound(const float* interleaved, int frames) = 0;

    // Drains the encoders, completes the file and renames it into place; on any
    // failure removes the temporary file. Returns the first failure, or "".
    virtual std::string finish() = 0;
    virtual const std::string& failure() const = 0;
    // "padded to WxH" when the sides were made even, else "".
    virtual std::string note() const = 0;
};

}  // namespace app
