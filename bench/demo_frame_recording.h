#pragma once

// One main-loop frame of the demo, recorded from a scripted headless run (a
// virtual clock at 30 frames a second, the frame shown 6.6 s in), kept with
// copies of its requests' arrays and of the destination as it was before the
// first request, and replayed through any compositor. Shared by the benchmarks
// that replay the frame (demo_frame_bench, llvmpipe_replay).
//
//     bench::recordDemoFrame(1920, 1080, [](const bench::Frame& frame) {
//         bench::replay(frame, compositor, *target);   // the frame's bytes in target
//     });
//
// The demo runs inside the build's data folder (the generated pictures).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/bitmap.h"
#include "platform/compositor.h"

namespace bench {

// A request kept with copies of its arrays.
struct Request {
    bool triangles = false;
    platform::TriangleBatch batch;
    platform::PictureRectangle rectangle;
    std::vector<platform::CompositeVertex> vertices;
    std::vector<std::uint16_t> indices;
};

struct Frame {
    std::vector<Request> requests;
    std::unique_ptr<platform::Bitmap> before;  // the destination before the first request
    platform::Bitmap* destination = nullptr;   // the source bitmaps live while onFrame runs

    std::size_t triangleCount() const;
};

// Runs the demo headless at width × height from the data folder `dataFolder`
// and calls onFrame once, with the first main-loop frame shown at 6.6 s or
// later, while its bitmaps are alive. Returns 0, or an exit code after one
// line on standard error: 10 without the data folder, 20 when the demo ended
// before that frame.
int recordDemoFrame(int width, int height, const char* dataFolder,
                    const std::function<void(const Frame&)>& onFrame);

std::unique_ptr<platform::Bitmap> copyOf(const platform::Bitmap& bitmap);
bool sameBytes(const platform::Bitmap& a, const platform::Bitmap& b);

double threadCpuMs();

struct Times {
    double wallMs, cpuMs;  // cpuMs: the calling thread's processor time
};

// The frame's requests drawn into `target` (starting from the frame's first
// destination contents, copied before the clock starts) by one compositor,
// finish() included; the time of the drawing alone.
Times replay(const Frame& frame, platform::Compositor& compositor, platform::Bitmap& target);

}  // namespace bench
