#include "app/headless_session.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "audio/openal_device.h"

namespace app {

namespace {

// The demo's phases around its main loop, for the progress estimate: a black
// pause without shown frames, title and cross-fade before it, the fade-out after.
constexpr double kPauseSeconds = 0.5;
constexpr double kIntroSeconds = 6.0;
constexpr double kFadeOutSeconds = 1.0;

volatile std::sig_atomic_t receivedSignal = 0;

extern "C" void onTerminationSignal(int number) { receivedSignal = number; }

// Each ends a headless run like Escape without the fade-out, with everything
// recorded so far whole: the terminal's interrupt, a polite kill, the terminal
// going away, and its quit key (a core dump of a recording helps nobody).
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[std::size(kEndingSignals)] = {};

// A frame's share of sound is rendered and recorded this much at a time, so
// that at low frame rates (minutes of sound a frame) memory stays small.
constexpr int kSoundChunkFrames = 48000;

// Passes the demo's input through and adds one interrupt after a signal.
class InterruptibleEventSource final : public platform::EventSource {
public:
    InterruptibleEventSource(std::unique_ptr<platform::EventSource> inner,
                             std::function<void()> onFirstPoll)
        : inner_(std::move(inner)), onFirstPoll_(std::move(onFirstPoll)) {}

    bool pending() override {
        if (onFirstPoll_) std::exchange(onFirstPoll_, nullptr)();
        // The inner source is polled every time: a headless run's clock moves there.
        const bool innerPending = inner_ && inner_->pending();
        return innerPending || interruptWaiting();
    }

    std::optional<platform::InputEvent> next() override {
        if (interruptWaiting()) {
            delivered_ = true;
            platform::InputEvent event;
            event.kind = platform::InputEvent::Kind::Interrupt;
            return event;
        }
        return inner_ ? inner_->next() : std::nullopt;
    }

private:
    bool interruptWaiting() const { return receivedSignal != 0 && !delivered_; }

    std::unique_ptr<platform::EventSource> inner_;
    std::function<void()> onFirstPoll_;
    bool delivered_ = false;
};

}  // namespace

HeadlessSession::HeadlessSession(const Options& options, int width, int height)
    : options_(options), width_(width), height_(height) {}

HeadlessSession::~HeadlessSession() {
    if (signalsCaught_) {
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            sigaction(kEndingSignals[i], &previousActions[i], nullptr);
    }
}

bool HeadlessSession::open(std::string* error) {
    if (!options_.recordDirectory.empty()) {
        RecordingSettings settings;
        settings.target = options_.recordDirectory;
        settings.every = options_.recordEvery;
        settings.compressionLevel = options_.recordLevel;
        settings.threads = options_.recordThreads;
        settings.framesPerSecond = options_.framesPerSecond;
        settings.width = width_;
        settings.height = height_;
        recording_ = Recording::open(settings, error);
        if (!recording_) return false;
    }

    // The sound is rendered in step with the virtual clock rather than played.
    audio::OpenALDevice::useLoopback();

    const double fps = options_.framesPerSecond;
    const double seconds = options_.bench
                               ? kIntroSeconds + kFadeOutSeconds - kPauseSeconds
                               : options_.durationSeconds.value_or(kDefaultHeadlessSeconds) +
                                     kFadeOutSeconds - kPauseSeconds;
    const std::uint64_t expected = std::uint64_t(std::max(0.0, seconds) * fps) +
                                   (options_.bench ? std::uint64_t(options_.benchFrames) : 0);
    progress_ = std::make_unique<ProgressLine>(
        expected, (recording_ || options_.bench) && ProgressLine::standardErrorIsTerminal());
    if (recording_) progress_->setNote(recording_->note());

    receivedSignal = 0;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
        sigaction(kEndingSignals[i], &action, &previousActions[i]);
    signalsCaught_ = true;
    return true;
}

int HeadlessSession::soundFramesAfter(std::uint64_t index, double framesPerSecond) {
    // Frame n begins at sample floor(n × 48000 / fps): no sample lost or doubled.
    const double rate = double(audio::OpenALDevice::kLoopbackSampleRate) / framesPerSecond;
    return int(std::floor(double(index + 1) * rate) - std::floor(double(index) * rate));
}

platform::HeadlessScreen::ShownCallback HeadlessSession::shownCallback() {
    return [this](const platform::Bitmap& shown, std::uint64_t index) { frameShown(shown, index); };
}

void HeadlessSession::attach(platform::HeadlessScreen& screen) {
    using Pixels = platform::HeadlessScreen::ShownPixels;
    // A benchmark reads every frame back as a recording would, and drops it.
    const bool readsFrames = recording_ || options_.bench;
    compositor_ = readsFrames ? &screen.compositor() : nullptr;
    screen.setShownCallback(shownCallback(), readsFrames ? Pixels::kReadLater : Pixels::kNotRead);
}

void HeadlessSession::frameShown(const platform::Bitmap& shown, std::uint64_t index) {
    const int soundFrames = soundFramesAfter(index, options_.framesPerSecond);
    // The sound is rendered now, in step with the clock, and recorded after
    // its frame; a share too long to keep is recorded as it is rendered,
    // once every frame up to this one is.
    const bool keepSound = compositor_ && soundFrames <= kSoundChunkFrames;
    if (compositor_) {
        PendingFrame& frame = pending_.emplace_back();
        frame.index = index;
        frame.waiting = index % std::uint64_t(std::max(1, options_.recordEvery)) == 0;
        if (keepSound && soundFrames > 0) {
            frame.sound.resize(std::size_t(soundFrames) * audio::OpenALDevice::kLoopbackChannels);
            audio::OpenALDevice::renderLoopback(frame.sound.data(), soundFrames);
        }
        if (frame.waiting) {
            compositor_->readBackLater(
                const_cast<platform::Bitmap&>(shown),
                [this, index](const platform::Bitmap* pixels) { pixelsArrived(index, pixels); });
        } else {
            // Not recorded: drawn all the same, as every shown frame is.
            compositor_->complete();
            recordReady();
        }
        if (!keepSound) compositor_->drainReadBacks();
    }

    if (!keepSound) {
        const bool recording = keepsRecording();
        if (recording && !compositor_) recording_->addFrame(shown, index);

        // Rendered whether or not it is kept, so that every headless run does the same work.
        for (int left = soundFrames; left > 0;) {
            const int frames = std::min(left, kSoundChunkFrames);
            sound_.resize(std::size_t(frames) * audio::OpenALDevice::kLoopbackChannels);
            audio::OpenALDevice::renderLoopback(sound_.data(), frames);
            if (recording) recording_->addSound(sound_.data(), frames);
            left -= frames;
        }
    }

    if (recording_) {
        if (std::string failure = recording_->failure(); !failure.empty())
            reportFailureOnce(failure);
    }
    progress_->frameDone(running_);
}

void HeadlessSession::pixelsArrived(std::uint64_t index, const platform::Bitmap* pixels) {
    // Copies come in the order asked: the frames before this one wait for nothing.
    while (!pending_.empty() && pending_.front().index <= index) {
        PendingFrame& frame = pending_.front();
        const bool mine = frame.index == index;
        if (mine && !pixels) noteLost(index);
        recordPending(frame, mine ? pixels : nullptr);
        pending_.pop_front();
    }
    recordReady();
}

void HeadlessSession::recordReady() {
    while (!pending_.empty() && !pending_.front().waiting) {
        recordPending(pending_.front(), nullptr);
        pending_.pop_front();
    }
}

void HeadlessSession::recordPending(const PendingFrame& frame, const platform::Bitmap* pixels) {
    if (!keepsRecording()) return;
    if (pixels) recording_->addFrame(*pixels, frame.index);
    if (!frame.sound.empty())
        recording_->addSound(frame.sound.data(),
                             int(frame.sound.size() / audio::OpenALDevice::kLoopbackChannels));
}

bool HeadlessSession::keepsRecording() const {
    return recording_ && recording_->failure().empty() && lostFrame_.empty();
}

void HeadlessSession::noteLost(std::uint64_t index) {
    if (lostFrame_.empty())
        lostFrame_ = "the pixels of frame " + std::to_string(index) + " were lost";
}

void HeadlessSession::reportFailureOnce(const std::string& failure) {
    if (failureReported_) return;
    failureReported_ = true;
    progress_->clear();
    std::printf("ERROR: Could not write the recording: %s\n", failure.c_str());
}

std::unique_ptr<platform::EventSource> HeadlessSession::interruptible(
    std::unique_ptr<platform::EventSource> input) {
    // The demo polls first when it starts to run, after its last line before the
    // run: only from then on may the progress line take the terminal's last line.
    return std::make_unique<InterruptibleEventSource>(std::move(input),
                                                      [this] { running_ = true; });
}

void HeadlessSession::clearProgress() {
    if (progress_) progress_->clear();
}

int HeadlessSession::finish(int result) {
    // The frames still on their way are recorded first; one whose copy
    // never came (the compositor's context gone) is lost.
    if (compositor_) compositor_->drainReadBacks();
    for (const PendingFrame& frame : pending_)
        if (frame.waiting) noteLost(frame.index);
    if (progress_) progress_->clear();
    bool incomplete = false;
    if (recording_) {
        std::string failure = recording_->finish();
        if (failure.empty()) failure = lostFrame_;
        if (!failure.empty()) {
            reportFailureOnce(failure);
            incomplete = true;
        }
    }
    if (receivedSignal != 0) return exitCodeAfterSignal(int(receivedSignal));
    return incomplete ? kExitRecordingIncomplete : result;
}

}  // namespace app
