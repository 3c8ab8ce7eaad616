// The peer that soft is measured against: one main-loop demo frame (recorded
// as demo_frame_bench records it) replayed the lean way through EGL and OpenGL
// ES on Mesa's llvmpipe (llvmpipe_peer.h), and through the tiled compositor at
// the same thread count.
//
//     build/bench/llvmpipe_replay [--mode WxH] [--threads 1,2,4,8,15] [--runs N] [--frames N]
//                                 [--omit-request I]
//
// For each thread count a child process, forked after the recording, loads
// Mesa with LP_NUM_THREADS set to it (Mesa reads it once, when the driver
// loads). Before any timing it draws the frame once, reads it back and
// compares it with the reference's picture; out of tolerance, the program
// fails. Then llvmpipe and soft take turns, --runs times each, every run
// --frames frames, each frame from its clear to glFinish (llvmpipe) or to
// finish() (soft); a run's figure is the median of its frames. Printed: the
// median over the runs of each, and the median of the runs' ratios
// (llvmpipe / soft, each pair of runs side by side in time). --omit-request I
// leaves request I out of llvmpipe's frame, which the check must catch (the
// suite runs it so).
//
// Exit codes: 0 done; 1 a picture out of tolerance (llvmpipe) or not the
// reference's bytes (soft); 2 a bad command line; 10, 20 the recording failed
// (no data folder, the demo ended early); 77 no EGL context here (skipped).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "demo_frame_recording.h"
#include "llvmpipe_peer.h"
#include "platform/bitmap.h"
#include "raster/reference_compositor.h"
#include "raster/tiled_compositor.h"
#include "raster/tiled_spans.h"

namespace {

using bench::Frame;
using platform::Bitmap;

constexpr int kSkipped = 77;

// How far llvmpipe's picture may be from the reference's. GL covers edge
// pixels by its own rule, filters with its own weights on premultiplied texels
// and rounds its blender its own way; the reference is exact fixed point.
// Measured on the demo frame (Mesa 22.3): largest channel difference 2 to 72
// (one pixel on an edge between two surfaces, which GL may give to either),
// mean 0.046 to 0.059, at most 0.0001 of the pixels more than 2 levels off,
// at 320 × 200, 640 × 480, 1280 × 720, 1920 × 1080 and 3840 × 2160. A request
// left out that changes the picture at all (the ball's specular pass, the
// lighting of one wall) moves the mean or the fraction past these.
struct Tolerance {
    int largest;
    double mean;
    double farOff;  // fraction of pixels with a channel more than kFarOffLevels off
};
constexpr Tolerance kTolerance{128, 0.1, 0.001};
constexpr int kFarOffLevels = 2;

struct Difference {
    int largest = 0;
    double mean = 0.0;
    double farOff = 0.0;
};

Difference compare(const std::vector<std::uint32_t>& actual, const Bitmap& expected) {
    Difference difference;
    std::uint64_t sum = 0, farOff = 0;
    const int width = expected.width(), height = expected.height();
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* row = expected.row(y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t a = actual[std::size_t(y) * width + x], b = row[x];
            int pixelLargest = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const int d = std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
                sum += std::uint64_t(d);
                pixelLargest = std::max(pixelLargest, d);
            }
            difference.largest = std::max(difference.largest, pixelLargest);
            farOff += pixelLargest > kFarOffLevels ? 1 : 0;
        }
    }
    const double pixels = double(width) * double(height);
    difference.mean = double(sum) / (4.0 * pixels);
    difference.farOff = double(farOff) / pixels;
    return difference;
}

bool within(const Difference& d, const Tolerance& t) {
    return d.largest <= t.largest && d.mean <= t.mean && d.farOff <= t.farOff;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

struct Settings {
    int width = 1920, height = 1080;
    std::vector<unsigned> threads{1, 2, 4, 8, 15};
    int runs = 7;
    int frames = 10;
    int omittedRequest = -1;  // a request llvmpipe leaves out, to see the check fail
};

bool parse(int argc, char** argv, Settings& settings) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) return false;
        if (argument == "--mode") {
            if (std::sscanf(value, "%dx%d", &settings.width, &settings.height) != 2 ||
                !platform::isAllocatableSize(settings.width, settings.height))
                return false;
        } else if (argument == "--runs") {
            settings.runs = std::atoi(value);
            if (settings.runs < 1) return false;
        } else if (argument == "--frames") {
            settings.frames = std::atoi(value);
            if (settings.frames < 1) return false;
        } else if (argument == "--omit-request") {
            settings.omittedRequest = std::atoi(value);
            if (settings.omittedRequest < 0) return false;
        } else if (argument == "--threads") {
            settings.threads.clear();
            for (const char* p = value; *p;) {
                const int count = std::atoi(p);
                if (count < 1 || count > 1024) return false;
                settings.threads.push_back(unsigned(count));
                p = std::strchr(p, ',');
                if (!p) break;
                ++p;
            }
        } else {
            return false;
        }
        ++i;
    }
    return !settings.threads.empty();
}

// Exact writes and reads of one value over a pipe.
template <typename T>
bool send(int fd, const T& value) {
    return write(fd, &value, sizeof value) == ssize_t(sizeof value);
}
template <typename T>
bool receive(int fd, T& value) {
    std::size_t done = 0;
    while (done < sizeof value) {
        const ssize_t got = read(fd, reinterpret_cast<char*>(&value) + done, sizeof value - done);
        if (got <= 0) return false;
        done += std::size_t(got);
    }
    return true;
}

// What the child tells the parent once it is set up.
enum class PeerStatus : std::int32_t {
    kReady = 0,
    kOutOfTolerance = 1,
    kFailed = 2,
    kNoDevice = 3
};

// The child: llvmpipe on `threads` threads. Answers each frame count it is sent
// with the median time of that many frames; 0 ends it.
[[noreturn]] void runPeer(const Frame& frame, const Bitmap& expected, unsigned threads,
                          int omittedRequest, int commands, int replies) {
    setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    std::string reason;
    bool noDevice = false;
    std::unique_ptr<bench::LlvmpipePeer> peer =
        bench::LlvmpipePeer::create(frame, &reason, &noDevice, omittedRequest);
    if (!peer) {
        std::printf("%s: %s\n", noDevice ? "SKIPPED: no EGL context here" : "llvmpipe_replay",
                    reason.c_str());
        std::fflush(stdout);
        send(replies, noDevice ? PeerStatus::kNoDevice : PeerStatus::kFailed);
        _exit(0);
    }
    if (peer->renderer().find("llvmpipe") == std::string::npos) {
        std::printf("llvmpipe_replay: the renderer is %s, not llvmpipe\n",
                    peer->renderer().c_str());
        std::fflush(stdout);
        send(replies, PeerStatus::kFailed);
        _exit(0);
    }

    peer->drawFrame();
    std::vector<std::uint32_t> pixels;
    peer->readBack(pixels);
    const Difference d = compare(pixels, expected);
    const bool good = within(d, kTolerance);
    std::printf(
        "check, llvmpipe at %2u threads against the reference: largest channel difference %d, "
        "mean %.3f, %.5f of pixels more than %d levels off (tolerance %d, %.2f, %.4f): %s\n",
        threads, d.largest, d.mean, d.farOff, kFarOffLevels, kTolerance.largest, kTolerance.mean,
        kTolerance.farOff, good ? "within" : "OUT OF TOLERANCE");
    std::fflush(stdout);
    send(replies, good ? PeerStatus::kReady : PeerStatus::kOutOfTolerance);

    std::int32_t frames = 0;
    while (receive(commands, frames) && frames > 0) {
        std::vector<double> times;
        for (int k = 0; k < frames; ++k) times.push_back(peer->drawFrame());
        send(replies, median(times));
    }
    peer.reset();
    _exit(0);
}

// One soft frame as the main loop has it: the clear (a request of the tiled
// compositor once the bitmap is its own), the requests, finish().
double drawSoftFrame(const Frame& frame, platform::Compositor& soft, Bitmap& target) {
    const auto start = std::chrono::steady_clock::now();
    platform::fillRectangle(target, 0, 0, target.width() - 1, target.height() - 1,
                            frame.before->pixel(0, 0));
    for (const bench::Request& request : frame.requests) {
        if (request.triangles) {
            platform::TriangleBatch batch = request.batch;
            if (batch.destination == frame.destination) batch.destination = &target;
            soft.drawTriangles(batch);
        } else {
            platform::PictureRectangle rectangle = request.rectangle;
            if (rectangle.destination == frame.destination) rectangle.destination = &target;
            soft.drawRectangle(rectangle);
        }
    }
    soft.finish();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

const char* operatorName(platform::composite::Operator op) {
    static const char* const names[] = {"clear",
                                        "source",
                                        "destination",
                                        "source over",
                                        "destination over",
                                        "source in",
                                        "destination in",
                                        "source out",
                                        "destination out",
                                        "source atop",
                                        "destination atop",
                                        "xor",
                                        "plus"};
    return platform::composite::isKnownOperator(op) ? names[int(op)] : "unknown";
}

void describe(const Frame& frame) {
    std::printf("requests:");
    for (const bench::Request& request : frame.requests) {
        const platform::TriangleBatch& b = request.batch;
        const platform::PictureRectangle& r = request.rectangle;
        const auto op = request.triangles ? b.op : r.op;
        const auto flags = request.triangles ? b.flags : r.flags;
        const auto opacity = request.triangles ? b.sourceOpacity : r.sourceOpacity;
        const Bitmap* source = request.triangles ? b.source : r.source;
        std::printf(" [%s, %s", operatorName(op),
                    hasFlag(flags, platform::composite::Flags::kBilinear) ? "bilinear" : "nearest");
        if (opacity) std::printf(", opacity %.3f", double(*opacity) / 65536.0);
        if (source) std::printf(", %dx%d", source->width(), source->height());
        if (request.triangles)
            std::printf(", %u triangles]", b.triangleCount);
        else
            std::printf(", picture]");
    }
    std::printf("\n");
}

// Measures one thread count and adds its row to `table`; false when the
// process should fail (with the exit code in `status`).
bool measure(const Frame& frame, const Bitmap& expected, const Settings& settings, unsigned threads,
             std::string& table, int& status) {
    int commandPipe[2], replyPipe[2];
    if (pipe(commandPipe) != 0 || pipe(replyPipe) != 0) {
        std::perror("llvmpipe_replay: pipe");
        status = 1;
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("llvmpipe_replay: fork");
        status = 1;
        return false;
    }
    if (child == 0) {
        close(commandPipe[1]);
        close(replyPipe[0]);
        runPeer(frame, expected, threads, settings.omittedRequest, commandPipe[0], replyPipe[1]);
    }
    close(commandPipe[0]);
    close(replyPipe[1]);
    auto endChild = [&] {
        send(commandPipe[1], std::int32_t{0});
        close(commandPipe[1]);
        close(replyPipe[0]);
        int childStatus = 0;
        waitpid(child, &childStatus, 0);
    };

    PeerStatus peerStatus = PeerStatus::kFailed;
    if (!receive(replyPipe[0], peerStatus) || peerStatus != PeerStatus::kReady) {
        endChild();
        status = peerStatus == PeerStatus::kNoDevice ? kSkipped : 1;
        return false;
    }

    auto soft = std::make_unique<raster::TiledCompositor>(threads);
    auto target = Bitmap::allocate(expected.width(), expected.height());
    drawSoftFrame(frame, *soft, *target);
    if (!bench::sameBytes(*target, expected)) {
        std::printf("soft at %u threads: NOT THE REFERENCE'S BYTES\n", threads);
        endChild();
        status = 1;
        return false;
    }

    std::vector<double> llvmpipeTimes, softTimes, ratios;
    for (int run = 0; run < settings.runs; ++run) {
        double llvmpipeMs = 0.0;
        if (!send(commandPipe[1], std::int32_t(settings.frames)) ||
            !receive(replyPipe[0], llvmpipeMs)) {
            std::printf("llvmpipe_replay: the llvmpipe process at %u threads ended\n", threads);
            endChild();
            status = 1;
            return false;
        }
        std::vector<double> times;
        for (int k = 0; k < settings.frames; ++k)
            times.push_back(drawSoftFrame(frame, *soft, *target));
        const double softMs = median(times);
        llvmpipeTimes.push_back(llvmpipeMs);
        softTimes.push_back(softMs);
        ratios.push_back(llvmpipeMs / softMs);
    }
    endChild();
    const auto [fewest, most] = std::minmax_element(ratios.begin(), ratios.end());
    char row[128];
    std::snprintf(row, sizeof row, "%7u %13.2f %9.2f %8.2f   (%.2f–%.2f)\n", threads,
                  median(llvmpipeTimes), median(softTimes), median(ratios), *fewest, *most);
    table += row;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parse(argc, argv, settings)) {
        std::fprintf(stderr,
                     "usage: llvmpipe_replay [--mode WxH] [--threads 1,2,4,8,15] [--runs N] "
                     "[--frames N]\n"
                     "                       [--omit-request I]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);  // a child that ended shows as a failed write
    int status = 0;
    const int recorded = bench::recordDemoFrame(
        settings.width, settings.height, VELMORA_DATA_DIR, [&](const Frame& frame) {
            std::printf("demo frame %dx%d: %zu requests, %zu triangles; soft SIMD: %s\n",
                        settings.width, settings.height, frame.requests.size(),
                        frame.triangleCount(), raster::tiled::simdTargetName());
            describe(frame);
            auto expected = Bitmap::allocate(settings.width, settings.height);
            raster::ReferenceCompositor reference;
            bench::replay(frame, reference, *expected);

            std::string table;
            for (unsigned threads : settings.threads)
                if (!measure(frame, *expected, settings, threads, table, status)) break;
            if (table.empty()) return;
            std::printf(
                "%dx%d, time per frame, medians of %d alternating runs of %d frames, each frame "
                "from its clear to glFinish / finish():\n"
                "threads   llvmpipe ms   soft ms   llvmpipe/soft (range of the runs)\n%s",
                settings.width, settings.height, settings.runs, settings.frames, table.c_str());
        });
    std::fflush(stdout);
    return recorded != 0 ? recorded : status;
}
