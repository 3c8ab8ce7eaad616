/*
 * Compares a rendered bitmap with a stored PNG and, when they differ by more than the tolerance,
 * writes the actual image and a difference image to look at. matchesGolden settles the pixels
 * first, then either rewrites the reference and stops, or decodes it and measures the differences
 * over the whole picture. The small helpers above it derive the paths, write the images and take
 * pixels apart by channel.
 */
#include "tests/support/golden.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/picture.h"
#include "tests/support/test_compositor.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Unset, empty and "0" mean no; any other text, even "false", means yes.
bool updateRequested() {
    const char* value = std::getenv("VELMORA_UPDATE_GOLDEN");
    return value && *value && std::string_view(value) != "0";
}

// A name may contain folders, as "scene/0001_lit_sphere_above_floor" does, and they become
// subfolders.
fs::path referencePath(const std::string& name) {
    return (fs::path(VELMORA_GOLDEN_DIR) / (name + ".png")).lexically_normal();
}

fs::path outputPath(const std::string& name, const char* suffix) {
    // Another compositor's images go beside the reference's, not over them.
    const std::string compositor = testCompositorName();
    const std::string folder = compositor == "reference" ? "golden" : "golden-" + compositor;
    return (fs::path(VELMORA_TEST_OUTPUT_DIR) / folder / (name + suffix)).lexically_normal();
}

// The folders are made first because a name may hold subfolders. An error there is ignored, since
// the write then fails and returns false.
bool writeImage(const fs::path& path, const std::uint32_t* pixels, int width, int height,
                int bytesPerRow) {
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    return platform::writePng(path.string(), pixels, width, height, bytesPerRow);
}

bool writeBitmap(const fs::path& path, const platform::Bitmap& bitmap) {
    return writeImage(path, bitmap.row(0), bitmap.width(), bitmap.height(), bitmap.bytesPerRow());
}

// Index 0 is blue, 1 green, 2 red and 3 alpha.
int channel(std::uint32_t argb, int index) { return int(argb >> (8 * index)) & 0xFF; }

// The difference image: where the pixels agree, the expected image dimmed to a
// quarter of its grey level; where they differ, red whose brightness grows with
// the largest channel difference (at least 96, so a difference of 1 still shows).
std::uint32_t differencePixel(std::uint32_t actual, std::uint32_t expected) {
    int largest = 0;
    // Alpha is compared too, so a pixel that differs in alpha alone still shows red.
    for (int index = 0; index < 4; ++index)
        largest = std::max(largest, std::abs(channel(actual, index) - channel(expected, index)));
    if (largest == 0) {
        // Dividing the sum of three channels by 12 gives a quarter of their mean: white becomes
        // 765 / 12 = 63. Multiplying by 0x010101 copies that level into red, green and blue.
        const int grey = (channel(expected, 0) + channel(expected, 1) + channel(expected, 2)) / 12;
        return 0xFF000000u | std::uint32_t(grey) * 0x010101u;
    }
    // A difference of 1 gives 96 + 159 / 255 = 96 in whole numbers, and 255 gives 96 + 159 = 255,
    // so the result fits one byte.
    const int red = 96 + largest * 159 / 255;
    return 0xFF000000u | (std::uint32_t(red) << 16);
}

}  // namespace

::testing::AssertionResult matchesGolden(const platform::Bitmap& actual, const std::string& name,
                                         ImageTolerance exactTolerance) {
    const ImageTolerance tolerance = toleranceFor(name, exactTolerance);
    // A compositor may hold the pixels elsewhere (on a GPU): a lock brings them.
    platform::Bitmap& settled = const_cast<platform::Bitmap&>(actual);
    settled.lock();
    settled.unlock();
    const fs::path reference = referencePath(name);
    const fs::path actualOutput = outputPath(name, ".actual.png");
    const fs::path differenceOutput = outputPath(name, ".diff.png");

    // Only the reference writes references.
    if (updateRequested() && testCompositorName() == "reference") {
        // An update run ends here without comparing, so its success says only that the file was
        // written.
        if (!writeBitmap(reference, actual))
            return ::testing::AssertionFailure() << "matchesGolden: could not write " << reference;
        return ::testing::AssertionSuccess() << "updated " << reference;
    }

    auto file = platform::PictureFile::open(reference.string());
    if (!file) {
        // The result of this write is not checked, because the test fails either way.
        writeBitmap(actualOutput, actual);
        return ::testing::AssertionFailure()
               << "matchesGolden: no reference image " << reference
               << " (run with VELMORA_UPDATE_GOLDEN=1 to create it); actual image written to "
               << actualOutput;
    }
    // The loops below use one width and height for both images, so the sizes must agree first.
    if (file->width() != std::uint32_t(actual.width()) ||
        file->height() != std::uint32_t(actual.height())) {
        writeBitmap(actualOutput, actual);
        return ::testing::AssertionFailure()
               << "matchesGolden: " << name << " is " << actual.width() << " x " << actual.height()
               << " but the reference is " << file->width() << " x " << file->height()
               << "; actual image written to " << actualOutput;
    }

    const int width = actual.width();
    const int height = actual.height();
    // The expected pixels are packed without padding, width × 4 bytes a row, while the actual
    // bitmap may have longer rows and is read through row().
    std::vector<std::uint32_t> expected(std::size_t(width) * std::size_t(height));
    if (!file->readPixels(expected.data(), width * 4))
        return ::testing::AssertionFailure()
               << "matchesGolden: could not decode the reference image " << reference;

    int largest = 0;
    std::uint64_t total = 0;
    std::uint64_t differingPixels = 0;
    std::uint64_t beyondTwo = 0;
    // −1 means that no differing pixel has been found; later these hold the first one in reading
    // order.
    int firstX = -1, firstY = -1;
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* actualRow = actual.row(y);
        const std::uint32_t* expectedRow = expected.data() + std::size_t(y) * width;
        for (int x = 0; x < width; ++x) {
            if (actualRow[x] == expectedRow[x]) continue;
            if (firstX < 0) firstX = x, firstY = y;
            ++differingPixels;
            int pixelLargest = 0;
            for (int index = 0; index < 4; ++index) {
                const int difference =
                    std::abs(channel(actualRow[x], index) - channel(expectedRow[x], index));
                pixelLargest = std::max(pixelLargest, difference);
                total += std::uint64_t(difference);
            }
            largest = std::max(largest, pixelLargest);
            if (pixelLargest > 2) ++beyondTwo;
        }
    }
    // The mean is taken over channels and counts equal pixels as zero, while the fraction is taken
    // over pixels. In a 64 × 64 picture, one pixel off by 8 in one channel gives 8 / 16384 ≈
    // 0.0005 and 1 / 4096 ≈ 0.0002.
    const double mean = double(total) / (double(width) * double(height) * 4.0);
    const double fraction = double(beyondTwo) / (double(width) * double(height));
    // Printed before the verdict, so passing images are reported too. The variable only has to
    // exist; even "0" turns this on.
    if (std::getenv("VELMORA_GOLDEN_REPORT"))
        std::printf("GOLDEN %s differing=%llu beyond2=%.5f mean=%.4f max=%d\n", name.c_str(),
                    static_cast<unsigned long long>(differingPixels), fraction, mean, largest);
    // The limits must hold together: the maximum catches a single bad pixel, the mean a slight
    // shift across the picture, and the fraction a spread of visible changes.
    if (largest <= tolerance.maxChannelDifference && mean <= tolerance.meanChannelDifference &&
        fraction <= tolerance.beyondTwoLevels) {
        // Images of an earlier failure would only mislead now.
        std::error_code ignored;
        fs::remove(actualOutput, ignored);
        fs::remove(differenceOutput, ignored);
        return ::testing::AssertionSuccess();
    }

    std::vector<std::uint32_t> difference(expected.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            difference[std::size_t(y) * width + x] =
                differencePixel(actual.pixel(x, y), expected[std::size_t(y) * width + x]);
    writeBitmap(actualOutput, actual);
    writeImage(differenceOutput, difference.data(), width, height, width * 4);

    // A stream of its own keeps std::hex away from the decimal numbers in the message. Equal
    // images have passed above with limits of zero or more, so firstX and firstY are set by now.
    std::ostringstream first;
    first << std::hex << "0x" << actual.pixel(firstX, firstY) << " instead of 0x"
          << expected[std::size_t(firstY) * width + firstX];
    return ::testing::AssertionFailure()
           << "matchesGolden: " << name << " differs in " << differingPixels
           << " pixels (max channel difference " << largest << ", allowed "
           << tolerance.maxChannelDifference << "; mean " << mean << ", allowed "
           << tolerance.meanChannelDifference << "; beyond 2 levels " << fraction
           << " of the pixels, allowed " << tolerance.beyondTwoLevels << "); first at (" << firstX
           << ", " << firstY << "): " << first.str() << ". Wrote " << actualOutput << " and "
           << differenceOutput;
}

}  // namespace test_support
