// Recorded frames on a pool of encoder threads: in order, opaque RGB, the same
// bytes whatever the thread count, and a failure reported once with nothing
// written after it.

#include "platform/png_frame_writer.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/picture.h"
#include "tests/support/temporary_directory.h"

namespace {

// A frame whose pixels differ from frame to frame, with an alpha that is not
// opaque (recorded frames ignore it).
std::unique_ptr<platform::Bitmap> frameNumber(int n) {
    // Frame 0 holds 0x40000000 at (0, 0) and frame 1 holds 0x40010301, so a frame stored under
    // another's name fails the pixel comparison. The 37 x 21 size is repeated where the test
    // decodes.
    auto bitmap = platform::Bitmap::allocate(37, 21);
    for (int y = 0; y < bitmap->height(); ++y) {
        for (int x = 0; x < bitmap->width(); ++x) {
            bitmap->row(y)[x] = 0x40000000u | std::uint32_t((x * 7 + n) & 0xff) << 16 |
                                std::uint32_t((y * 11 + n * 3) & 0xff) << 8 |
                                std::uint32_t((x ^ y ^ n) & 0xff);
        }
    }
    return bitmap;
}

std::string frameName(int n) { return "frame-" + std::to_string(n) + ".png"; }

std::string bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr int kFrames = 12;

void writeFrames(const std::filesystem::path& folder, int threads) {
    platform::PngFrameWriter writer(folder.string(), {threads, 1, 2});
    // The bitmap is a temporary destroyed at the end of this statement, so the writer cannot go on
    // reading it once write returns. ASSERT_TRUE leaves only this helper, not the calling test.
    for (int n = 0; n < kFrames; ++n) ASSERT_TRUE(writer.write(*frameNumber(n), frameName(n)));
    // Encoding runs on other threads, so the files can be relied on only after finish, which gives
    // an empty string when no frame failed.
    EXPECT_EQ(writer.finish(), "");
}

TEST(PngFrameWriter, WritesOpaqueFramesWithTheSameBytesForAnyThreadCount) {
    test_support::TemporaryDirectory one, many;
    writeFrames(one.path(), 1);
    writeFrames(many.path(), 5);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(one.path()), {}), kFrames)
        << "only the frames, no temporary files";
    for (int n = 0; n < kFrames; ++n) {
        const std::filesystem::path path = one / frameName(n);
        EXPECT_EQ(bytesOf(path), bytesOf(many / frameName(n))) << frameName(n);

        auto picture = platform::PictureFile::open(path.string());
        ASSERT_TRUE(picture) << frameName(n);
        auto decoded = platform::Bitmap::allocate(37, 21);
        ASSERT_TRUE(picture->readPixels(decoded->row(0), decoded->bytesPerRow()));
        const auto expected = frameNumber(n);
        for (int y = 0; y < 21; ++y) {
            for (int x = 0; x < 37; ++x) {
                // The alpha of 0x40 comes back as 0xff with the colour untouched: 0x40010301 is
                // read as 0xff010301.
                ASSERT_EQ(decoded->pixel(x, y), expected->pixel(x, y) | 0xff000000u)
                    << frameName(n);
            }
        }
    }
}

TEST(PngFrameWriter, AFailureIsKeptAndNothingIsWrittenAfterIt) {
    test_support::TemporaryDirectory folder;
    const std::filesystem::path missing = folder / "missing";
    platform::PngFrameWriter writer(missing.string(), {3, 1, 0});
    // The result is left unchecked: the folder does not exist, but the error may surface on an
    // encoder thread after write has returned. finish is what reports it.
    writer.write(*frameNumber(0), frameName(0));
    const std::string failure = writer.finish();
    EXPECT_EQ(failure, (missing / frameName(0)).string() + ": No such file or directory");
    EXPECT_FALSE(writer.write(*frameNumber(1), frameName(1)));
    EXPECT_EQ(writer.failure(), failure);

    // A failure part-way: the frames before it are there, none after it.
    std::filesystem::create_directory(missing);
    platform::PngFrameWriter partly(missing.string(), {3, 1, 0});
    std::filesystem::create_directory(missing / frameName(3));  // cannot be renamed over
    // The refusal may come some frames after frame 3, since a write can be accepted before earlier
    // frames are encoded. Frames taken in between must still not reach the folder, which the last
    // loop checks.
    bool refused = false;
    for (int n = 0; n < kFrames && !refused; ++n)
        refused = !partly.write(*frameNumber(n), frameName(n));
    EXPECT_NE(partly.finish(), "");
    for (int n = 0; n < 3; ++n)
        EXPECT_TRUE(std::filesystem::is_regular_file(missing / frameName(n))) << n;
    // Starts at 4 because frame-3.png exists in any case, as the directory made above.
    for (int n = 4; n < kFrames; ++n)
        EXPECT_FALSE(std::filesystem::exists(missing / frameName(n))) << n;
}

// The processors are those the program may run on (taskset, a cpuset), not
// all the machine has: pinned to one or two, the pool and the encoders get as
// many, and never more threads than that, whatever is asked for.
TEST(PngFrameWriter, ThreadsFollowTheAffinityMask) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
    }
    test_support::TemporaryDirectory folder;
    for (const std::size_t pinned : {std::size_t(1), std::size_t(2)}) {
        if (allowed.size() < pinned) continue;
        cpu_set_t mask;
        CPU_ZERO(&mask);
        for (std::size_t i = 0; i < pinned; ++i) CPU_SET(allowed[i], &mask);
        ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
        EXPECT_EQ(platform::usableProcessorCount(), int(pinned));
        EXPECT_EQ(platform::PngFrameWriter::defaultThreadCount(), std::max(1, int(pinned) - 1));
        platform::PngFrameWriter writer(folder.path().string(), {64, 1, 0});
        EXPECT_EQ(writer.threadCount(), int(pinned)) << "64 asked for on " << pinned;
        writer.finish();
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}

}  // namespace
