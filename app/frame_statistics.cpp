/*
 * Times the main loop through two callbacks handed to the demo, one at the start and one at the
 * end of a frame. The start callback sets the clock and empties the compositors' time counters, so
 * the end callback reads just that frame's share. The end callback stores times up to the frame
 * limit, prints the periodic rate line and tells the demo when to quit. The stored times are
 * reduced to one summary line after the run.
 */
#include "app/frame_statistics.h"

#include <algorithm>
#include <cstdio>

namespace app {

namespace {

constexpr double kReportSeconds = 5.0;

// The value below which `fraction` of the samples lie (nearest rank).
double percentile(std::vector<double> samples, double fraction) {
    // The copy is sorted, so the caller's samples keep their frame order. With 4 samples and
    // fraction 0.5 the rank is 2, the third smallest; the clamp keeps a fraction of 1.0 inside the
    // vector.
    if (samples.empty()) return 0.0;
    std::sort(samples.begin(), samples.end());
    const std::size_t rank =
        std::min(samples.size() - 1, std::size_t(fraction * double(samples.size())));
    return samples[rank];
}

}  // namespace

FrameStatistics::FrameStatistics(raster::TimingCompositor* compositor, std::string compositorName,
                                 int frameLimit, bool printRate)
    : compositor_(compositor),
      compositorName_(std::move(compositorName)),
      frameLimit_(frameLimit),
      printRate_(printRate) {
    if (frameLimit_ > 0) {
        frameMilliseconds_.reserve(std::size_t(frameLimit_));
        compositeMilliseconds_.reserve(std::size_t(frameLimit_));
    }
}

void FrameStatistics::observeGl(gl::GlCompositor* compositor) {
    gl_ = compositor;
    if (gl_ && frameLimit_ > 0) submitMilliseconds_.reserve(std::size_t(frameLimit_));
    if (gl_) glAtReport_ = gl_->statistics();
}

demo::MainLoopObserver FrameStatistics::observer() {
    // Both callbacks capture this object, so it must stay in place and outlive the observer.
    return {[this] { frameBegins(); }, [this] { return frameEnded(); }};
}

void FrameStatistics::frameBegins() {
    frameStart_ = Clock::now();
    // The epoch value means no frame has begun yet; set-up time before the first frame stays out
    // of the first rate.
    if (reportStart_ == Clock::time_point{}) reportStart_ = frameStart_;
    if (compositor_) compositor_->takeSpent();
    if (gl_) gl_->takeSubmitTime();
}

bool FrameStatistics::frameEnded() {
    const Clock::time_point end = Clock::now();
    const double compositeMilliseconds =
        compositor_ ? std::chrono::duration<double, std::milli>(compositor_->takeSpent()).count()
                    : 0.0;
    ++framesEnded_;
    // Clamped before the cast, since a negative limit would become a huge unsigned number and keep
    // every frame.
    if (framesEnded_ <= std::uint64_t(std::max(frameLimit_, 0))) {
        frameMilliseconds_.push_back(
            std::chrono::duration<double, std::milli>(end - frameStart_).count());
        compositeMilliseconds_.push_back(compositeMilliseconds);
        if (gl_)
            submitMilliseconds_.push_back(
                std::chrono::duration<double, std::milli>(gl_->takeSubmitTime()).count());
    }

    ++framesSinceReport_;
    const double sinceReport = std::chrono::duration<double>(end - reportStart_).count();
    if (printRate_ && sinceReport >= kReportSeconds) {
        std::string counts;
        if (gl_) {
            // The compositor's own counts, per frame since the last line.
            const gl::Statistics& now = gl_->statistics();
            const double frames = framesSinceReport_;
            char text[160];
            std::snprintf(
                text, sizeof text, " per frame: client_waits=%.2f uploads=%.2f reallocations=%.2f",
                double(now.clientWaits - glAtReport_.clientWaits) / frames,
                double(now.uploads - glAtReport_.uploads) / frames,
                double(now.bufferReallocations - glAtReport_.bufferReallocations) / frames);
            counts = text;
            glAtReport_ = now;
        }
        std::printf("Frame rate: %.1f fps (%d frames in %.1f s)%s compositor=%s\n",
                    framesSinceReport_ / sinceReport, framesSinceReport_, sinceReport,
                    counts.c_str(), compositorName_.c_str());
        // The next interval starts where this one ended, so time between frames counts in the
        // rate.
        reportStart_ = end;
        framesSinceReport_ = 0;
    }
    return frameLimit_ > 0 && framesEnded_ >= std::uint64_t(frameLimit_);
}

std::string FrameStatistics::benchLine(int width, int height) const {
    double total = 0.0;
    for (double ms : frameMilliseconds_) total += ms;
    // The vectors grow together in frameEnded, so equal indexes mean the same frame: 16 ms with 10
    // ms of compositing leaves 6.
    std::vector<double> outside(frameMilliseconds_.size());
    for (std::size_t i = 0; i < outside.size(); ++i)
        outside[i] = frameMilliseconds_[i] - compositeMilliseconds_[i];
    // Total frames over total time, not a mean of rates: 10 ms and 30 ms give 50 fps.
    const double fps = total > 0.0 ? double(frameMilliseconds_.size()) * 1000.0 / total : 0.0;
    char submit[48] = "";
    if (gl_)
        std::snprintf(submit, sizeof submit, " submit_ms=%.3f",
                      percentile(submitMilliseconds_, 0.5));
    char text[320];
    // Each median is taken on its own, so cpu_ms and composite_ms need not add up to median_ms.
    std::snprintf(text, sizeof text,
                  "BENCH mode=%dx%d frames=%zu fps=%.2f median_ms=%.3f p99_ms=%.3f cpu_ms=%.3f "
                  "composite_ms=%.3f%s compositor=%s",
                  width, height, frameMilliseconds_.size(), fps,
                  percentile(frameMilliseconds_, 0.5), percentile(frameMilliseconds_, 0.99),
                  percentile(outside, 0.5), percentile(compositeMilliseconds_, 0.5), submit,
                  compositorName_.c_str());
    return text;
}

}  // namespace app
