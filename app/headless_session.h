#pragma once

// What a headless run does around the demo: after every shown frame it renders
// that frame's share of the sound from OpenAL's loopback device (48000 / fps
// samples, the fractions carried), records frame and sound when asked, keeps
// the progress line, and turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into an
// interrupt of the run.
//
//     HeadlessSession session(options, width, height);
//     if (!session.open(&error)) ...                     // before the first frame
//     session.attach(screen);                             // its shown frames recorded
//     ... the demo runs, its input passed through session.interruptible(...)
//     return session.finish(result);

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/exit_code.h"
#include "app/options.h"
#include "app/progress_line.h"
#include "app/recording.h"
#include "platform/headless_screen.h"
#include "platform/input.h"

namespace app {

class HeadlessSession {
public:
    HeadlessSession(const Options& options, int width, int height);
    ~HeadlessSession();

    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;

    // Selects the loopback device, opens the recording (when one is asked for)
    // and catches SIGINT, SIGTERM, SIGHUP and SIGQUIT. False with `error` ("PATH: reason") when
    // the recording target cannot be created or written.
    bool open(std::string* error);

    // Takes the screen's shown frames: a recorded frame (every frame of a
    // benchmark) is read back through the screen's compositor (readBackLater)
    // and recorded when its copy is in memory, with its sound after it;
    // otherwise the pixels are not read at all. finish() records what is
    // still on its way.
    void attach(platform::HeadlessScreen& screen);
    // The same for a screen that finishes its work before each call (its
    // default), frames recorded from the shown bitmap at once.
    platform::HeadlessScreen::ShownCallback shownCallback();

    // The demo's input, with an interrupt added once a signal has arrived.
    std::unique_ptr<platform::EventSource> interruptible(
        std::unique_ptr<platform::EventSource> input);

    // Completes the recording, reports its failure (once, on standard output)
    // and restores the signals. Returns the exit code: 128 + N after signal N,
    // kExitRecordingIncomplete when the recording could not be written completely,
    // else `result`.
    int finish(int result);

    // Takes the progress line off the terminal before a line on standard output.
    void clearProgress();

    // The sound frames that follow shown frame `index` at `framesPerSecond`.
    static int soundFramesAfter(std::uint64_t index, double framesPerSecond);

private:
    // A shown frame waiting for its pixels, or behind one that does, with the
    // sound that follows it.
    struct PendingFrame {
        std::uint64_t index = 0;
        bool waiting = false;      // for its pixels
        std::vector<float> sound;  // interleaved, kLoopbackChannels a sound frame
    };

    void frameShown(const platform::Bitmap& shown, std::uint64_t index);
    // Frame `index`'s pixels (null: lost) are in memory: it is recorded with its
    // sound, then the frames behind it that wait for nothing.
    void pixelsArrived(std::uint64_t index, const platform::Bitmap* pixels);
    // The frames at the front that wait for nothing.
    void recordReady();
    void recordPending(const PendingFrame& frame, const platform::Bitmap* pixels);
    // A recording is open and neither failed nor lost a frame.
    bool keepsRecording() const;
    // Frame `index`'s pixels never came: the first such frame fails the recording.
    void noteLost(std::uint64_t index);
    void reportFailureOnce(const std::string& failure);

    const Options options_;
    const int width_;
    const int height_;
    std::unique_ptr<Recording> recording_;
    std::unique_ptr<ProgressLine> progress_;
    std::vector<float> sound_;
    platform::Compositor* compositor_ = nullptr;  // the attached screen's
    std::deque<PendingFrame> pending_;
    std::string lostFrame_;  // the first frame whose copy was lost
    bool failureReported_ = false;
    bool running_ = false;  // the demo's run has begun
    bool signalsCaught_ = false;
};

}  // namespace app
