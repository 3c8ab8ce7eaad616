#pragma once

// What a headless run records: every K-th shown frame and all of its sound,
// into a folder (DIR/frame-NNNNN.png and DIR/sound.wav) or into one video file
// (by the target's extension, see VideoFile).
//
//     std::string error;
//     auto recording = Recording::open(settings, &error);   // before the first frame
//     recording->addFrame(shown, index);                     // for every shown frame
//     recording->addSound(samples, count);                   // that frame's share of the sound
//     std::string failure = recording->finish();
//
// Every file is written under a hidden temporary name in its folder and renamed
// into place once whole. After a failure nothing more is written; what was
// written before it stays whole.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/bitmap.h"

namespace app {

struct RecordingSettings {
    std::string target;  // a folder, or a video file by its extension
    int every = 1;       // records shown frames 0, K, 2K, …
    int compressionLevel = 1;
    int threads = 0;  // PNG encoder threads; 0: the writer's default
    double framesPerSecond = 60.0;
    int width = 0;
    int height = 0;
};

class Recording {
public:
    // Creates the folder (or the video file's temporary file), takes the
    // target for this run and makes sure it can be written. On failure returns
    // null with `error` naming the target and the reason, as "PATH: reason":
    // a target another run is recording into, a video target that is a folder,
    // a name with the extension of a video or picture file not written here.
    static std::unique_ptr<Recording> open(const RecordingSettings& settings, std::string* error);

    virtual ~Recording() = default;

    // The index counts shown frames from 0; only every K-th is recorded.
    virtual void addFrame(const platform::Bitmap& frame, std::uint64_t index) = 0;
    // 48 kHz stereo float, interleaved, following the sound given before.
    virtual void addSound(const float* interleaved, int frames) = 0;

    // The first failure so far as "PATH: reason", or "".
    virtual std::string failure() = 0;
    // What the file keeps differently from the frames shown, for the progress
    // line (a video padded to even sides: "padded to 322x202"), or "".
    virtual std::string note() const { return {}; }

    // Waits for everything queued, completes and renames the files; returns the
    // first failure, or "".
    virtual std::string finish() = 0;
};

}  // namespace app
