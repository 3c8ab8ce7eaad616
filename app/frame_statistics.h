#pragma once

// Main-loop frame timing by the wall clock: the frame-rate line of --stats and
// the BENCH line of --bench.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "gl/gl_compositor.h"
#include "raster/timing_compositor.h"

namespace app {

class FrameStatistics {
public:
    // `compositor` (may be null) measures the compositing share of each frame,
    // and both lines end with its name; after `frameLimit` frames (0: none)
    // the observer asks the demo to quit; `printRate` prints a frame-rate line
    // every 5 seconds. Only a run with a frame limit (the benchmark) keeps
    // per-frame times, at most frameLimit of each; the frame-rate line needs
    // two counters, however long the run.
    FrameStatistics(raster::TimingCompositor* compositor, std::string compositorName,
                    int frameLimit, bool printRate);

    demo::MainLoopObserver observer();

    // With gl drawing (not owned; outlives the statistics): the frame-rate
    // line adds its own counts per frame (client waits, texture uploads,
    // buffer re-allocations) and the BENCH line the median calling-thread
    // time handing work to the GPU, submit_ms.
    void observeGl(gl::GlCompositor* compositor);

    // "BENCH mode=WxH frames=N fps=F median_ms=M p99_ms=P cpu_ms=C composite_ms=K
    // compositor=NAME" (with gl, "submit_ms=S" before the name):
    // fps over the timed frames, the median and 99th percentile frame time, and
    // the medians of the time outside the compositor (transforming, lighting,
    // queuing) and inside it.
    std::string benchLine(int width, int height) const;

    // Per-frame times held for the BENCH line (tests).
    std::size_t keptFrameTimes() const { return frameMilliseconds_.size(); }

private:
    using Clock = std::chrono::steady_clock;

    void frameBegins();
    bool frameEnded();

    raster::TimingCompositor* compositor_;
    std::string compositorName_;
    int frameLimit_;
    bool printRate_;
    Clock::time_point frameStart_{};
    std::uint64_t framesEnded_ = 0;
    std::vector<double> frameMilliseconds_;
    std::vector<double> compositeMilliseconds_;
    gl::GlCompositor* gl_ = nullptr;
    std::vector<double> submitMilliseconds_;
    gl::Statistics glAtReport_;
    Clock::time_point reportStart_{};
    int framesSinceReport_ = 0;
};

}  // namespace app
