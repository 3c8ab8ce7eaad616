/*
 * Puts a recording compositor between the demo and the reference compositor: a request is copied
 * first and drawn second, and the finish() that closes a frame lends the collected Frame to a
 * callback before clearing it. recordDemoFrame() owns the clock, the screen and the demo, and uses
 * virtual time to let one of those frames through to its caller. The Frame still points at live
 * source bitmaps, so it is valid only during that callback. replay() draws the copied requests
 * into another bitmap by exchanging the destination pointer.
 */
#include "demo_frame_recording.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "demo/demo.h"
#include "engine/context.h"
#include "platform/clock.h"
#include "platform/headless_screen.h"
#include "platform/input.h"
#include "platform/input_window.h"
#include "platform/screen.h"
#include "raster/reference_compositor.h"

namespace bench {

using platform::Bitmap;
using platform::PictureRectangle;
using platform::TriangleBatch;
using Clock = std::chrono::steady_clock;

namespace {

// Draws with the reference and records the frame in progress; at the end of
// every frame (the screen's finish()) hands it to onFrame while its bitmaps
// are still alive.
class FrameRecorder final : public platform::Compositor {
public:
    std::function<void(const Frame&)> onFrame;

    platform::composite::Result drawTriangles(const TriangleBatch& batch) override {
        Request request;
        request.triangles = true;
        request.batch = batch;
        if (batch.vertices)
            request.vertices.assign(batch.vertices, batch.vertices + batch.vertexCount);
        if (batch.indices)
            request.indices.assign(batch.indices,
                                   batch.indices + 3 * std::size_t(batch.triangleCount));
        // The request points into its own vectors. Moving it keeps their heap blocks, so the
        // pointers survive keep() and the growth of the list; a copied Request would still point
        // at the original's arrays.
        request.batch.vertices = request.vertices.empty() ? nullptr : request.vertices.data();
        request.batch.indices = batch.indices ? request.indices.data() : nullptr;
        keep(std::move(request), batch.destination);
        return reference_.drawTriangles(batch);
    }

    platform::composite::Result drawRectangle(const PictureRectangle& rectangle) override {
        Request request;
        request.rectangle = rectangle;
        keep(std::move(request), rectangle.destination);
        return reference_.drawRectangle(rectangle);
    }

    void finish() override {
        if (!frame_.requests.empty() && onFrame) onFrame(frame_);
        frame_ = Frame{};
    }

private:
    // Has to run before the reference draws: the first request of a frame triggers the copy of the
    // destination, which must not yet contain that request's pixels.
    void keep(Request request, Bitmap* destination) {
        if (frame_.requests.empty() && destination) {
            frame_.before = copyOf(*destination);
            frame_.destination = destination;
        }
        frame_.requests.push_back(std::move(request));
    }

    raster::ReferenceCompositor reference_;
    Frame frame_;
};

}  // namespace

std::size_t Frame::triangleCount() const {
    std::size_t triangles = 0;
    for (const Request& request : requests)
        triangles += request.triangles ? request.batch.triangleCount : 0;
    return triangles;
}

std::unique_ptr<Bitmap> copyOf(const Bitmap& bitmap) {
    auto copy = Bitmap::allocate(bitmap.width(), bitmap.height());
    for (int y = 0; y < bitmap.height(); ++y)
        std::copy_n(bitmap.row(y), bitmap.stride(), copy->row(y));
    return copy;
}

// Compares the visible width of each row, so padding beyond it does not count. Both bitmaps must
// have the same size.
bool sameBytes(const Bitmap& a, const Bitmap& b) {
    for (int y = 0; y < a.height(); ++y)
        if (!std::equal(a.row(y), a.row(y) + a.width(), b.row(y))) return false;
    return true;
}

// Work done by a compositor's other threads is not counted here. For example, 2 s and 500,000,000
// ns give 2500 ms.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

Times replay(const Frame& frame, platform::Compositor& compositor, Bitmap& target) {
    for (int y = 0; y < target.height(); ++y)
        std::copy_n(frame.before->row(y), target.stride(), target.row(y));
    const auto start = Clock::now();
    const double cpuStart = threadCpuMs();
    for (const Request& request : frame.requests) {
        if (request.triangles) {
            // A shallow copy is enough to redirect the destination: the arrays stay those of the
            // frame, which remains unchanged for the next replay.
            TriangleBatch batch = request.batch;
            if (batch.destination == frame.destination) batch.destination = &target;
            compositor.drawTriangles(batch);
        } else {
            PictureRectangle rectangle = request.rectangle;
            if (rectangle.destination == frame.destination) rectangle.destination = &target;
            compositor.drawRectangle(rectangle);
        }
    }
    compositor.finish();
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
            threadCpuMs() - cpuStart};
}

int recordDemoFrame(int width, int height, const char* dataFolder,
                    const std::function<void(const Frame&)>& onFrame) {
    // This moves the whole process and is not undone, so a caller must make its relative paths
    // absolute beforehand.
    if (chdir(dataFolder) != 0) {
        std::fprintf(stderr, "%s: no data folder at %s\n", program_invocation_short_name,
                     dataFolder);
        return 10;
    }
    // Selects OpenAL Soft's null output, so that no sound device is needed; it must be set before
    // the demo opens its audio.
    setenv("ALSOFT_DRIVERS", "null", 1);

    // The wanted time must stay below the scripted escape at 6.8 s. The gap of 0.2 s is six frames
    // at 30 a second; with a later wanted time the demo would quit first and the result would be
    // 20.
    constexpr double kFramesPerSecond = 30.0, kWantedSeconds = 6.6;
    platform::VirtualClock clock(kFramesPerSecond);
    const std::uint64_t origin = clock.currentTime();
    std::vector<platform::ScriptedEvent> script = platform::parseKeyScript("6.8:escape");
    const platform::InputWindowFactory openInputWindow = [&](platform::Screen&) {
        return std::make_unique<platform::ScriptedEventSource>(script, clock, origin, nullptr,
                                                               [&] { clock.advanceFrame(); });
    };

    auto recorder = std::make_unique<FrameRecorder>();
    // Taken before the screen receives ownership, because the callback can be set only once the
    // clock and the caller's function are tied together below.
    FrameRecorder& recording = *recorder;
    auto front = Bitmap::allocate(width, height);
    auto back = Bitmap::allocate(width, height);
    platform::ScreenBuffer frontBuffer(*front), backBuffer(*back);
    platform::HeadlessScreen screen(*front, 32, std::move(recorder));
    Bitmap* bitmaps[2] = {front.get(), back.get()};
    platform::ScreenBuffer* buffers[2] = {&frontBuffer, &backBuffer};
    auto context = std::make_shared<engine::ZentContext>(&screen, bitmaps, buffers, 2);

    bool done = false;
    recording.onFrame = [&](const Frame& frame) {
        // The clock counts microseconds, hence 1e6. Frames that come after the chosen one are
        // ignored until the demo ends.
        if (done || double(clock.currentTime() - origin) / 1e6 < kWantedSeconds) return;
        done = true;
        onFrame(frame);
    };
    {
        demo::Demo demo(context, demo::DemoServices{clock, openInputWindow});
        demo.run();
    }
    if (!done) {
        std::fprintf(stderr, "%s: the demo ended before the main loop\n",
                     program_invocation_short_name);
        return 20;
    }
    return 0;
}

}  // namespace bench
