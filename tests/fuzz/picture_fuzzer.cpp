// The PNG loader: any bytes are refused with the loader's message or decoded;
// a decoded picture written out and loaded again gives the same pixels.

#include <cstdint>
#include <string>

#include "engine/texture.h"
#include "platform/bitmap.h"
#include "platform/picture.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Larger pictures decode correctly too, but slowly; the fuzzer's time is
// better spent on many small ones.
constexpr std::int64_t kLargestFuzzedPixels = std::int64_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both files are static, so one pair serves every call in the process, and each call puts its
    // own bytes into input before anything opens the path.
    static fuzz::MemoryFile input("picture");
    static fuzz::MemoryFile output("rewritten");
    input.assign(data, size);
    const std::string& path = input.path();
    const std::string cannotOpen = "ERROR: Could not open texture file: " + path;

    // Opening the picture directly first gives a width and height that do not come from the
    // texture under test, so the two can be compared further down.
    const auto picture = platform::PictureFile::open(path);
    if (!picture) {
        try {
            // A refusal has to arrive as a std::string with exactly the expected text; an
            // exception of another type is not caught here.
            ZentTexture texture(nullptr, path.c_str());
        } catch (const std::string& message) {
            FUZZ_REQUIRE(message == cannotOpen, "%s", message.c_str());
            return 0;
        }
        FUZZ_REQUIRE(false, "a file the decoder cannot open made a texture");
    }
    const std::int64_t width = picture->width();
    const std::int64_t height = picture->height();
    // The size check stands first, so the product is computed only for sizes it accepts. 4096 x
    // 1024 is exactly the limit and goes on, 4096 x 1025 returns.
    if (!platform::isAllocatableSize(width, height) || width * height > kLargestFuzzedPixels)
        return 0;

    std::unique_ptr<ZentTexture> texture;
    try {
        // A picture that opened may still fail while its pixels are decoded, so a refusal is
        // accepted here too, with the same message.
        texture = std::make_unique<ZentTexture>(nullptr, path.c_str());
    } catch (const std::string& message) {
        FUZZ_REQUIRE(message == cannotOpen, "%s", message.c_str());
        return 0;
    }
    FUZZ_REQUIRE(texture->getWidth() == width && texture->getHeight() == height,
                 "texture %d x %d, header %lld x %lld", texture->getWidth(), texture->getHeight(),
                 (long long)width, (long long)height);
    const platform::Bitmap& bitmap = *texture->getBitMap();

    FUZZ_REQUIRE(platform::writePng(output.path(), bitmap.row(0), bitmap.width(), bitmap.height(),
                                    bitmap.bytesPerRow()),
                 "writing the decoded picture failed");
    std::unique_ptr<ZentTexture> again;
    try {
        again = std::make_unique<ZentTexture>(nullptr, output.path().c_str());
    } catch (const std::string& message) {
        // Here a refusal is a failure, because writePng has just reported success for this file.
        FUZZ_REQUIRE(false, "the written picture does not load: %s", message.c_str());
    }
    FUZZ_REQUIRE(again->getWidth() == width && again->getHeight() == height, "size changed");
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            FUZZ_REQUIRE(again->getBitMap()->pixel(x, y) == bitmap.pixel(x, y),
                         "pixel (%d, %d): %08x written, %08x read back", x, y, bitmap.pixel(x, y),
                         again->getBitMap()->pixel(x, y));
        }
    }
    return 0;
}
