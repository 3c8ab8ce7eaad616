// A headless session recording through a compositor whose copies of the shown
// frames arrive late (as the gl compositor's read-back ring hands them over) or
// not at all: the frames are recorded in order with their own pixels, and a
// lost copy makes the recording incomplete instead of silently short.

#include "app/headless_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/exit_code.h"
#include "platform/bitmap.h"
#include "platform/compositor.h"
#include "platform/headless_screen.h"
#include "platform/picture.h"
#include "platform/screen.h"
#include "tests/support/temporary_directory.h"

namespace {

constexpr int kWidth = 8, kHeight = 6;

// Draws nothing; copies a bitmap when asked and hands the copy over only when
// the next one is asked for or at a drain, or hands over "lost" (null).
class LateCopies final : public platform::Compositor {
public:
    explicit LateCopies(bool loses) : loses_(loses) {}

    platform::composite::Result drawTriangles(const platform::TriangleBatch&) override {
        return platform::composite::Result::kSuccess;
    }
    platform::composite::Result drawRectangle(const platform::PictureRectangle&) override {
        return platform::composite::Result::kSuccess;
    }
    void finish() override {}

    void readBackLater(platform::Bitmap& bitmap, const ReadBackReady& ready) override {
        drainReadBacks();
        auto copy = platform::Bitmap::allocate(bitmap.width(), bitmap.height());
        for (int y = 0; y < bitmap.height(); ++y)
            std::copy_n(bitmap.row(y), bitmap.width(), copy->row(y));
        pending_.emplace_back(std::move(copy), ready);
    }
    void drainReadBacks() override {
        while (!pending_.empty()) {
            auto [copy, ready] = std::move(pending_.front());
            pending_.pop_front();
            ready(loses_ ? nullptr : copy.get());
        }
    }

private:
    bool loses_;
    std::deque<std::pair<std::unique_ptr<platform::Bitmap>, ReadBackReady>> pending_;
};

std::uint32_t frameColour(int index) { return 0xFF000000u | std::uint32_t(0x103050 * (index + 1)); }

// The colour of the recorded frame's top-left pixel, or 0 when it cannot be read.
std::uint32_t recordedColour(const std::string& path) {
    auto picture = platform::PictureFile::open(path);
    if (!picture || picture->width() != kWidth || picture->height() != kHeight) return 0;
    std::vector<std::uint32_t> pixels(kWidth * kHeight);
    return picture->readPixels(pixels.data(), kWidth * 4) ? pixels[0] : 0;
}

TEST(HeadlessSession, FramesReadBackLaterAreRecordedInOrderAndALostOneIsReported) {
    const struct {
        const char* name;
        bool loses;
        int exitCode;
    } cases[] = {
        {"copies arrive a frame late", false, 0},
        {"copies are lost", true, app::kExitRecordingIncomplete},
    };
    constexpr int kFrames = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TemporaryDirectory folder;
        app::Options options;
        options.headless = true;
        options.framesPerSecond = 30;
        options.recordDirectory = (folder / "run").string();

        auto front = platform::Bitmap::allocate(kWidth, kHeight);
        auto back = platform::Bitmap::allocate(kWidth, kHeight);
        ASSERT_TRUE(front && back);
        platform::HeadlessScreen screen(*front, 24, std::make_unique<LateCopies>(c.loses));
        app::HeadlessSession session(options, kWidth, kHeight);
        std::string error;
        ASSERT_TRUE(session.open(&error)) << error;
        session.attach(screen);

        platform::MessagePort safe, shown;
        platform::ScreenBuffer buffers[] = {platform::ScreenBuffer(*back),
                                            platform::ScreenBuffer(*front)};
        for (auto& buffer : buffers) {
            buffer.safePort = &safe;
            buffer.displayPort = &shown;
        }
        for (int n = 0; n < kFrames; ++n) {
            platform::ScreenBuffer& buffer = buffers[n % 2];
            platform::fillRectangle(buffer.bitmap(), 0, 0, kWidth - 1, kHeight - 1, frameColour(n));
            ASSERT_TRUE(screen.changeScreenBuffer(buffer));
        }
        EXPECT_EQ(session.finish(0), c.exitCode);

        if (c.loses) continue;
        for (int n = 0; n < kFrames; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%05d.png", n);
            EXPECT_EQ(recordedColour((folder / "run" / name).string()), frameColour(n)) << name;
        }
    }
}

}  // namespace
