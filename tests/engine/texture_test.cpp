// ZentTexture (empty and from picture files) and ZentVertexArray.

#include "engine/texture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/vertex_array.h"
#include "platform/picture.h"
#include "tests/support/blank_png.h"
#include "tests/support/special_files.h"
#include "tests/support/temporary_directory.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Binary mode keeps every byte as it is. A file that cannot be opened gives an empty vector and no
// error, so callers check the size.
Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Opening truncates, so a path can be written again for the next case. The stream closes on
// return, and the bytes are on file before the texture loader opens it.
void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The CRC-32 of PNG chunks (ISO 3309, reflected, polynomial 0xEDB88320).
std::uint32_t crc32(const unsigned char* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // A branch-free step: 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise,
        // so the polynomial is applied only for a set bit.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

void appendBigEndian(Bytes& bytes, std::uint32_t value) {
    // Highest byte first, as PNG stores its numbers: 16384, or 0x4000, becomes 00 00 40 00.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<unsigned char>(value >> shift));
}

void appendChunk(Bytes& bytes, const char* type, const Bytes& data) {
    // The length counts the data alone, while the checksum covers type and data but not the
    // length. That is why start is taken only after the length is written. An empty chunk still
    // gets a checksum over its four type bytes.
    appendBigEndian(bytes, std::uint32_t(data.size()));
    const std::size_t start = bytes.size();
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    appendBigEndian(bytes, crc32(bytes.data() + start, bytes.size() - start));
}

// A well-formed PNG header claiming width × height 8-bit RGBA pixels, followed
// by image data that holds no rows at all (a complete empty zlib stream).
Bytes pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    Bytes bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    // Completes the 13 bytes of the header: 8 bits per channel, colour type 6 for RGBA, then the
    // default compression and filter methods and no interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    appendChunk(bytes, "IHDR", header);
    appendChunk(bytes, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    appendChunk(bytes, "IEND", {});
    return bytes;
}

// The constructor reports failure by throwing a std::string. Another exception type would pass
// through and fail the test, and the fallback text matches none of the expected messages.
std::string thrownBy(const std::string& path) {
    try {
        ZentTexture texture(nullptr, path.c_str());
    } catch (const std::string& message) {
        return message;
    }
    return "(nothing thrown)";
}

// Every pixel different, alpha included.
std::uint32_t patternPixel(int x, int y) {
    // For x = 2 and y = 1 the alpha is 14 + 3 = 17, red 2, green 1 and blue 2 ^ 1 = 3, together
    // 0x11020103. Swapped channels or swapped axes therefore show up.
    return std::uint32_t((x * 7 + y * 3) & 0xFF) << 24 | std::uint32_t(x & 0xFF) << 16 |
           std::uint32_t(y & 0xFF) << 8 | std::uint32_t((x ^ y) & 0xFF);
}

std::filesystem::path writePattern(const test_support::TemporaryDirectory& folder,
                                   const std::string& name, int width, int height) {
    std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = patternPixel(x, y);
    const auto path = folder / name;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. The row stride is given in bytes, four per pixel.
    EXPECT_TRUE(platform::writePng(path.string(), pixels.data(), width, height, width * 4));
    return path;
}

TEST(Texture, EmptyTexturesHaveTheirSizeOrNoBitmap) {
    struct Case {
        int width, height;
        bool bitmap;
    };
    // Two separate limits are probed: 32769 exceeds the longest side, while 16384 x 16385 has
    // permitted sides but 2^28 + 16384 pixels.
    const Case cases[] = {
        {256, 1, true}, {1, 1, true},      {0, 0, false},
        {-4, 8, false}, {32769, 1, false}, {16384, 16385, false},  // one row past 2^28 pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        auto texture = createTexture(nullptr, c.width, c.height, kZentPixelFormatARGB32);
        ASSERT_NE(texture, nullptr);
        // The texture reports the size it was asked for even when there is no bitmap behind it, so
        // a caller must test getBitMap() and not the size.
        EXPECT_EQ(texture->getWidth(), c.width);
        EXPECT_EQ(texture->getHeight(), c.height);
        ASSERT_EQ(texture->getBitMap() != nullptr, c.bitmap);
        if (c.bitmap) {
            EXPECT_EQ(texture->getBitMap()->width(), c.width);
            EXPECT_EQ(texture->getBitMap()->height(), c.height);
        }
    }
}

TEST(Texture, LoadsAPictureWithItsSizeAndPixels) {
    test_support::TemporaryDirectory folder;
    const auto path = writePattern(folder, "ball_512x256.png", 512, 256);
    auto texture = loadTexture(nullptr, path.string());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getWidth(), 512);
    EXPECT_EQ(texture->getHeight(), 256);
    const platform::Bitmap* bitmap = texture->getBitMap();
    ASSERT_NE(bitmap, nullptr);
    // Both sizes are fatal checks because the loop below reads pixels up to them. Unequal sides
    // also reveal a swap of width and height.
    ASSERT_EQ(bitmap->width(), 512);
    ASSERT_EQ(bitmap->height(), 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 512; ++x)
            ASSERT_EQ(bitmap->pixel(x, y), patternPixel(x, y)) << x << ", " << y;
}

TEST(Texture, OpensTheDecoderOnce) {
    test_support::TemporaryDirectory folder;
    const auto first = writePattern(folder, "a.png", 3, 2);
    const auto second = writePattern(folder, "b.png", 2, 3);
    // Taken before the first load, so the comparison at the end proves that two loads neither
    // replaced the decoder nor built another.
    const void* handle = DTLibraryHandle::getInterface();
    EXPECT_NE(handle, nullptr);
    loadTexture(nullptr, first.string());
    loadTexture(nullptr, second.string());
    EXPECT_EQ(DTLibraryHandle::constructionCount(), 1);
    EXPECT_EQ(DTLibraryHandle::getInterface(), handle);
}

TEST(Texture, AMissingFileNamesThePathAsGiven) {
    test_support::TemporaryDirectory folder;
    const std::string prefix = "ERROR: Could not open texture file: ";
    // A relative path, an absolute one and an empty one: the message must repeat the text exactly
    // as passed, without resolving it.
    for (const std::string& path : {std::string("Textures/no-such-picture.png"),
                                    (folder / "missing.png").string(), std::string("")}) {
        EXPECT_EQ(thrownBy(path), prefix + path);
    }
    for (const test_support::SpecialFile& file : test_support::makeSpecialFiles(folder.path())) {
        const std::string message = test_support::messageWithoutWaiting(
            [&] { ZentTexture texture(nullptr, file.path.c_str()); }, file.path);
        EXPECT_EQ(message, prefix + file.path.string()) << file.kind;
    }
}

TEST(Texture, BadPictureFilesAreRefused) {
    test_support::TemporaryDirectory folder;
    const Bytes good = readFile(writePattern(folder, "good.png", 16, 16));
    // Makes sure that the cuts and flipped bytes below land inside the file, and catches a picture
    // that was not written or not read.
    ASSERT_GT(good.size(), 100u);
    const std::string cannotOpen = "ERROR: Could not open texture file: ";

    const auto cut = [&](std::size_t size) {
        return Bytes(good.begin(), good.begin() + std::ptrdiff_t(size));
    };
    const auto flipped = [&](std::size_t at) {
        Bytes bytes = good;
        // XOR with a nonzero value changes the byte whatever it was, so the chunk's checksum no
        // longer fits. At offset 18, inside the width, 16 turns into 0x5A10 = 23056. The end chunk
        // that another case cuts off is 12 bytes: length, type and checksum, with no data.
        bytes[at] ^= 0x5A;
        return bytes;
    };
    // Offsets: 8 signature, IHDR chunk 25 (data from 16), then the image data
    // chunk, whose data starts at 41. A header whose file is far too short for
    // its rows is as undecodable as a cut file, whatever size it claims.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"not a picture", Bytes{'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd'}},
        {"signature only", cut(8)},
        {"cut inside the header", cut(20)},
        {"cut inside the image data", cut(good.size() / 2)},
        {"cut before the end chunk", cut(good.size() - 12)},
        {"corrupt header", flipped(18)},
        {"corrupt image data", flipped(50)},
        {"header only, 16384 x 16384", pngHeaderOnly(16384, 16384)},
        {"header only, 100000 x 100000", pngHeaderOnly(100000, 100000)},
        {"header only, 2^31 - 1 wide", pngHeaderOnly(0x7FFFFFFFu, 1)},
        {"header only, 32768 x 1", pngHeaderOnly(32768, 1)},
        {"header only, 0 x 0", pngHeaderOnly(0, 0)},
    };
    // All cases must give the same "could not open" message, including those whose header claims a
    // size beyond the bitmap limits. The missing rows decide, not the claimed size.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / "bad.png";
        writeFile(path, c.bytes);
        EXPECT_EQ(thrownBy(path.string()), cannotOpen + path.string());
    }
}

// Real pictures beyond the bitmap limits (their files hold every row) are
// refused before any pixel memory is allocated, naming the file.
TEST(Texture, PicturesBeyondTheBitmapLimitsAreRefusedNamingTheFile) {
    test_support::TemporaryDirectory folder;
    const struct {
        std::uint32_t width, height;
    } sizes[] = {{16384, 16385}, {32769, 1}};  // one row past 2^28 pixels; one column past 32768
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const auto path = folder / "large.png";
        // Fatal, because without the file the load would fail with the message for a missing file
        // and hide the real cause.
        ASSERT_TRUE(test_support::writeBlankPng(path, size.width, size.height));
        EXPECT_EQ(thrownBy(path.string()),
                  "ERROR: Could not allocate a bitmap for texture file: " + path.string());
    }
}

// --- Vertex arrays ---------------------------------------------------------------------------

TEST(VertexArray, HoldsThreeVectorsPerVertex) {
    ZentVertexArray array(nullptr, 4);
    EXPECT_EQ(array.getVectorsPerVertex(), 3);
    EXPECT_EQ(array.getVertexCount(), 4u);
    const auto vectors = array.getVertices();
    EXPECT_EQ(vectors.get(), array.data());
    // Four vertices of three vectors make twelve entries. They are written through the shared
    // pointer and read back through data(), which shows that both reach the same memory.
    for (int i = 0; i < 12; ++i) vectors[std::size_t(i)] = {float(i), float(-i), 0.5f};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(array.data()[i], ZentVector3D(float(i), float(-i), 0.5f));

    // An array without vertices can be created. Only its count is looked at, since it has no
    // element to read.
    ZentVertexArray empty(nullptr, 0);
    EXPECT_EQ(empty.getVertexCount(), 0u);
}

TEST(VertexArray, VectorsOutliveTheArray) {
    auto array = std::make_shared<ZentVertexArray>(nullptr, 2);
    // A second owner of the storage. Index 5 is the last of the 2 · 3 vectors, so the write
    // reaches the end of the block.
    std::shared_ptr<ZentVector3D[]> vectors = array->getVertices();
    vectors[5] = {1.0f, 2.0f, 3.0f};
    array.reset();
    EXPECT_EQ(vectors[5], ZentVector3D(1.0f, 2.0f, 3.0f));
    // The array has given up its share, so the vectors now live exactly as long as this pointer.
    EXPECT_EQ(vectors.use_count(), 1);
}

}  // namespace
