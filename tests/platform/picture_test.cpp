/*
 * Checks PNG reading and writing in the platform layer against files whose pixels are worked out
 * here, independently of the decoder under test. For decoding, buildPicture fills a RawPng and the
 * matching ARGB words, writeRawPng stores it through libpng, and PictureFile has to open the file
 * and deliver the same words. Damaged and oversized files start from such bytes or from hand-built
 * chunks, and chunk edits need a fresh CRC unless a wrong CRC is the point. The order is always
 * open first, which may give null, then readPixels on what was opened. The writing tests go the
 * other way, from a Bitmap through writePng and back through PictureFile or the raw bytes.
 */
#include "platform/picture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "tests/support/blank_png.h"
#include "tests/support/special_files.h"
#include "tests/support/temporary_directory.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---- Writing test files with libpng ---------------------------------------

// A picture as the PNG stores it: one sample per channel per pixel, at the
// file's bit depth, plus palette and transparency.
struct RawPng {
    int width = 0;
    int height = 0;
    int colourType = PNG_COLOR_TYPE_GRAY;
    // Bits per sample, not per pixel. At most 16, since samples are held in 16 bits.
    int bitDepth = 8;
    bool interlaced = false;
    // Has to hold width × height × channels values, because packRows indexes it without a check.
    // In a palette picture each value is an index into the palette.
    std::vector<std::uint16_t> samples;  // row by row, channel by channel
    std::vector<png_color> palette;
    // May be shorter than the palette. Entries past its end count as opaque.
    std::vector<png_byte> paletteAlpha;  // tRNS of a palette picture
    bool hasTransparentColour = false;   // tRNS of a grey or RGB picture
    png_color_16 transparentColour{};
};

// Samples per pixel in the file. Grey and palette pictures both take the default, as a palette
// pixel is a single index.
int channelsOf(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            return 1;
    }
}

// Packs samples into PNG row bytes: below 8 bits most significant first, 16
// bits big-endian.
std::vector<Bytes> packRows(const RawPng& picture) {
    const int channels = channelsOf(picture.colourType);
    // Row length is counted in bits first and rounded up to whole bytes afterwards: 13 one-bit
    // pixels are 13 bits, so (13 + 7) / 8 gives 2 bytes, the last 3 bits staying zero.
    const std::size_t bits = std::size_t(picture.width) * channels * picture.bitDepth;
    std::vector<Bytes> rows(picture.height, Bytes((bits + 7) / 8, 0));
    for (int y = 0; y < picture.height; ++y) {
        for (int i = 0; i < picture.width * channels; ++i) {
            const std::uint16_t sample =
                picture.samples[std::size_t(y) * picture.width * channels + i];
            Bytes& row = rows[y];
            if (picture.bitDepth == 16) {
                // High byte first, as PNG stores 16-bit samples. The cast on the next line keeps
                // the low byte.
                row[2 * i] = png_byte(sample >> 8);
                row[2 * i + 1] = png_byte(sample);
            } else if (picture.bitDepth == 8) {
                row[i] = png_byte(sample);
            } else {
                // Position of the sample in the row, counted in bits. At depth 2 sample 5 starts
                // at bit 10, so it lies in byte 1 and is shifted left by 8 - 2 - 2 = 4. The OR
                // relies on rows starting out as zeros and on samples fitting the depth, otherwise
                // neighbours would be altered.
                const std::size_t bit = std::size_t(i) * picture.bitDepth;
                row[bit / 8] |= png_byte(sample << (8 - picture.bitDepth - bit % 8));
            }
        }
    }
    return rows;
}

// Holds the libpng calls that can fail. An error in libpng jumps back to the setjmp, which then
// returns non-zero, and the function answers false. The jump skips destructors, so this function
// creates no C++ objects of its own; the rows and their pointers belong to writeRawPng.
bool writeGuarded(png_structp png, png_infop info, std::FILE* file, const RawPng& picture,
                  png_bytepp rowPointers) {
    // Must come before the first call that may report an error, and this function must still be
    // running when the jump happens.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // The header comes first, since libpng checks palette and transparency against the colour
    // type. Both have to be set before png_write_info, which writes them ahead of the image data.
    png_set_IHDR(png, info, picture.width, picture.height, picture.bitDepth, picture.colourType,
                 picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!picture.palette.empty())
        png_set_PLTE(png, info, picture.palette.data(), int(picture.palette.size()));
    if (!picture.paletteAlpha.empty())
        png_set_tRNS(png, info, picture.paletteAlpha.data(), int(picture.paletteAlpha.size()),
                     nullptr);
    if (picture.hasTransparentColour)
        png_set_tRNS(png, info, nullptr, 0, &picture.transparentColour);
    png_write_info(png, info);
    // Takes whole rows even for an interlaced file: png_write_image makes the seven Adam7 passes
    // itself.
    png_write_image(png, rowPointers);
    png_write_end(png, nullptr);
    return true;
}

bool writeRawPng(const std::string& path, const RawPng& picture) {
    std::vector<Bytes> rows = packRows(picture);
    // Points into the buffers of rows, so rows must neither change nor go away until writing is
    // done.
    std::vector<png_bytep> rowPointers;
    for (Bytes& row : rows) rowPointers.push_back(row.data());

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Returns normally after a libpng error as well, so the write structures are freed and the
    // file is closed on both outcomes.
    const bool written = writeGuarded(png, info, file, picture, rowPointers.data());
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return written;
}

// Gives an empty vector when the file cannot be opened.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The CRC-32 that PNG uses, computed bit by bit without a table. It lets the tests build and
// repair chunks without help from libpng.
std::uint32_t crc32(const unsigned char* data, std::size_t size) {
    std::uint32_t crc = 0xffffffff;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The term 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Overwrites four bytes in place, so at + 4 must not exceed the size. The value 13 becomes 00 00
// 00 0d.
void putBigEndian(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

std::uint32_t getBigEndian(const Bytes& bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
           std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Appends length, type, data and CRC. Only the data counts towards the length field, while the
// other three fields add 12 bytes: a 13-byte header takes 25. The first four characters of type
// are used.
void appendChunk(Bytes& file, const char* type, const Bytes& data) {
    const std::size_t start = file.size();
    file.resize(start + 12 + data.size());
    putBigEndian(file, start, std::uint32_t(data.size()));
    std::copy(type, type + 4, file.begin() + std::ptrdiff_t(start) + 4);
    std::copy(data.begin(), data.end(), file.begin() + std::ptrdiff_t(start) + 8);
    // The CRC covers type and data but not the length field. A test can therefore change the
    // length afterwards and leave the CRC as it is.
    putBigEndian(file, start + 8 + data.size(), crc32(&file[start + 4], 4 + data.size()));
}

// Offset of the first chunk of that type (its length field), or npos.
std::size_t findChunk(const Bytes& file, const char* type) {
    // Starts behind the 8-byte signature and steps from chunk to chunk by the declared lengths.
    // The IHDR at 8 holds 13 bytes, so the next chunk is looked for at 8 + 12 + 13 = 33. A type
    // name that happens to occur inside chunk data is not mistaken for a chunk.
    for (std::size_t at = 8; at + 12 <= file.size(); at += 12 + getBigEndian(file, at)) {
        if (std::equal(type, type + 4, file.begin() + std::ptrdiff_t(at) + 4)) return at;
    }
    return std::string::npos;
}

const Bytes kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// A file with a valid header of any claimed size and a token IDAT: enough to
// open, never enough to decode.
Bytes headerOnlyPng(std::uint32_t width, std::uint32_t height) {
    Bytes file = kSignature;
    // The three bytes not set below stay zero: the standard compression and filter methods, and no
    // interlacing.
    Bytes header(13, 0);
    putBigEndian(header, 0, width);
    putBigEndian(header, 4, height);
    header[8] = 8;                         // bit depth
    header[9] = PNG_COLOR_TYPE_RGB_ALPHA;  // colour type
    appendChunk(file, "IHDR", header);
    appendChunk(file, "IDAT", Bytes{0x78, 0x9c, 0x03, 0x00});
    // The file is 49 bytes long whatever size it claims: 8 for the signature, 25 for the header
    // chunk and 16 for the image data chunk. There is no IEND.
    return file;
}

// ---- Expected pixels -------------------------------------------------------

std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    // Each part must be at most 255, or it would spill into the part above it.
    return a << 24 | r << 16 | g << 8 | b;
}

// The 8-bit value of a sample: low depths stretched to 0–255, 16 bits rounded
// to nearest (v × 255 / 65535).
std::uint32_t to8Bits(std::uint32_t sample, int bitDepth) {
    // The same as v × 255 / 65535 + 1/2 in whole numbers: 128 gives 130815 / 131070 = 0, and 129
    // gives 131325 / 131070 = 1. The largest product, 65535 × 510, still fits in 32 bits.
    if (bitDepth == 16) return (sample * 510 + 65535) / 131070;
    // The division leaves no remainder at depths 1, 2, 4 and 8, where one step is worth 255, 85,
    // 17 and 1. Sample 2 at depth 2 gives 170.
    return sample * 255 / ((1u << bitDepth) - 1);
}

// Samples that change from pixel to pixel and channel to channel over the full
// range of the depth, with values repeating (so that tRNS keys hit several
// pixels). At 16 bits the low byte varies too, so rounding shows.
std::uint16_t sampleAt(int x, int y, int channel, int bitDepth) {
    // One of 16 levels. The step between channels is 5, so a decoder that swaps channels gives
    // different pixels.
    const int level = (x * 7 + y * 13 + channel * 5) % 16;
    switch (bitDepth) {
        case 16:
            // The low-byte variation would push level 15 past 16 bits: 65535 + 155 = 65690. Taking
            // 200 off gives 65490. Level 14 reaches 61284 and needs no correction.
            return std::uint16_t(level * 4369 + (level * 37) % 200 - (level == 15 ? 200 : 0));
        case 8:
            return std::uint16_t(level * 17);
        default:
            return std::uint16_t(level % (1 << bitDepth));
    }
}

// Products wrap to a byte: entry 7 has red 259 - 256 = 3. Blue is different for every index up to
// 255, so no two entries share a colour and a wrong index shows.
png_color paletteEntry(int i) { return {png_byte(i * 37), png_byte(i * 91), png_byte(255 - i)}; }

// Wraps as well: entry 5 gives 272 - 256 = 16. Entry 0 gives 7, so even a two-colour palette gets
// an alpha that is not opaque.
png_byte paletteAlphaOf(int i) { return png_byte(i * 53 + 7); }

struct PictureCase {
    // Not owned. The text must live as long as the test cases do, which allPictureCases ensures
    // with a static vector.
    const char* name;
    int colourType;
    int bitDepth;
    bool transparency;  // tRNS chunk
    bool interlaced;
};

// GoogleTest finds this by argument type and prints the name in messages instead of the raw bytes
// of the struct.
void PrintTo(const PictureCase& c, std::ostream* out) { *out << c.name; }

std::string caseName(const ::testing::TestParamInfo<PictureCase>& info) { return info.param.name; }

// Builds the file's samples and the ARGB words a decoder must produce for them.
void buildPicture(const PictureCase& c, RawPng* picture, std::vector<std::uint32_t>* expected) {
    // Both outputs are appended to further down, so callers pass an empty picture and an empty
    // vector.
    picture->width = 13;  // odd sizes: partial bytes at low depths, partial Adam7 blocks
    picture->height = 11;
    picture->colourType = c.colourType;
    picture->bitDepth = c.bitDepth;
    picture->interlaced = c.interlaced;
    const int channels = channelsOf(c.colourType);
    // Used for palette pictures only, where the depth is at most 8 and the size at most 256.
    const int paletteSize = 1 << c.bitDepth;
    if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < paletteSize; ++i) picture->palette.push_back(paletteEntry(i));
        // Fewer alpha entries than colours: the rest are opaque.
        if (c.transparency)
            for (int i = 0; i < std::max(1, paletteSize / 2); ++i)
                picture->paletteAlpha.push_back(paletteAlphaOf(i));
    }
    // The key is the sample of pixel (0, 0), so at least that pixel turns clear. For RGB at 8 bits
    // it is (0, 85, 170), and pixel (5, 1) has the same level, (35 + 13) % 16 = 0, and matches
    // too.
    if (c.transparency && c.colourType != PNG_COLOR_TYPE_PALETTE) {
        picture->hasTransparentColour = true;
        picture->transparentColour.gray = sampleAt(0, 0, 0, c.bitDepth);
        picture->transparentColour.red = sampleAt(0, 0, 0, c.bitDepth);
        picture->transparentColour.green = sampleAt(0, 0, 1, c.bitDepth);
        picture->transparentColour.blue = sampleAt(0, 0, 2, c.bitDepth);
    }

    for (int y = 0; y < picture->height; ++y) {
        for (int x = 0; x < picture->width; ++x) {
            std::uint16_t s[4];
            for (int ch = 0; ch < channels; ++ch) {
                // At 8 bits the index runs up to 12 × 7 + 10 × 13 = 214. As only the first 128
                // entries have an alpha, the picture uses entries with and without one.
                s[ch] = c.colourType == PNG_COLOR_TYPE_PALETTE
                            ? std::uint16_t((x * 7 + y * 13) % paletteSize)
                            : sampleAt(x, y, ch, c.bitDepth);
                picture->samples.push_back(s[ch]);
            }
            // Converts for the expected word only. The transparent colour is compared with the raw
            // samples, because at 16 bits different samples can round to the same 8-bit value.
            const auto v = [&](int ch) { return to8Bits(s[ch], c.bitDepth); };
            std::uint32_t word = 0;
            switch (c.colourType) {
                case PNG_COLOR_TYPE_GRAY: {
                    const bool clear = c.transparency && s[0] == picture->transparentColour.gray;
                    // A clear pixel loses its alpha but keeps its colour, so the decoder must not
                    // zero the whole word.
                    word = argb(clear ? 0 : 255, v(0), v(0), v(0));
                    break;
                }
                case PNG_COLOR_TYPE_GRAY_ALPHA:
                    word = argb(v(1), v(0), v(0), v(0));
                    break;
                case PNG_COLOR_TYPE_RGB: {
                    const png_color_16& key = picture->transparentColour;
                    const bool clear =
                        c.transparency && s[0] == key.red && s[1] == key.green && s[2] == key.blue;
                    word = argb(clear ? 0 : 255, v(0), v(1), v(2));
                    break;
                }
                case PNG_COLOR_TYPE_RGB_ALPHA:
                    word = argb(v(3), v(0), v(1), v(2));
                    break;
                case PNG_COLOR_TYPE_PALETTE: {
                    const png_color colour = paletteEntry(s[0]);
                    // An index past the end of paletteAlpha is opaque, which also covers a picture
                    // with no alpha entries at all.
                    const std::uint32_t alpha =
                        s[0] < picture->paletteAlpha.size() ? picture->paletteAlpha[s[0]] : 255;
                    word = argb(alpha, colour.red, colour.green, colour.blue);
                    break;
                }
            }
            expected->push_back(word);
        }
    }
}

std::vector<PictureCase> allPictureCases() {
    struct Format {
        const char* name;
        int colourType;
        std::vector<int> depths;
        bool transparencyAllowed;
    };
    const Format formats[] = {
        {"Grey", PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}, true},
        {"GreyAlpha", PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}, false},
        {"Rgb", PNG_COLOR_TYPE_RGB, {8, 16}, true},
        {"Rgba", PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}, false},
        {"Palette", PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}, true},
    };
    static std::vector<std::string> names;  // the cases keep pointers into it
    // The cases point at the characters of these strings, and short strings keep them inside the
    // string object. Growing the vector would move the objects and leave the pointers dangling.
    // One call adds 52 names, so 100 places are enough.
    names.reserve(100);
    std::vector<PictureCase> cases;
    for (const Format& format : formats)
        for (int depth : format.depths)
            for (bool transparency : {false, true})
                for (bool interlaced : {false, true}) {
                    // PNG does not allow tRNS where the pixels already have an alpha channel.
                    if (transparency && !format.transparencyAllowed) continue;
                    // GoogleTest needs names that are unique and made of letters and digits, for
                    // example Grey1TrnsAdam7.
                    names.push_back(std::string(format.name) + std::to_string(depth) +
                                    (transparency ? "Trns" : "") + (interlaced ? "Adam7" : ""));
                    cases.push_back(
                        {names.back().c_str(), format.colourType, depth, transparency, interlaced});
                }
    return cases;
}

// ---- Decoding --------------------------------------------------------------

class PictureDecoding : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureDecoding, GivesTheFilesPixelsAsArgbWords) {
    test_support::TemporaryDirectory folder;
    RawPng raw;
    std::vector<std::uint32_t> expected;
    buildPicture(GetParam(), &raw, &expected);
    const std::string path = (folder / "picture.png").string();
    ASSERT_TRUE(writeRawPng(path, raw));

    auto picture = platform::PictureFile::open(path);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width(), std::uint32_t(raw.width));
    EXPECT_EQ(picture->height(), std::uint32_t(raw.height));

    // Rows three words longer than the picture: the padding must stay untouched.
    constexpr std::uint32_t kPadding = 0xDEADBEEF;
    // In words, while readPixels takes bytes: 13 + 3 = 16 words, passed as 64 bytes.
    const int stride = raw.width + 3;
    std::vector<std::uint32_t> pixels(std::size_t(stride) * raw.height, kPadding);
    ASSERT_TRUE(picture->readPixels(pixels.data(), stride * 4));

    for (int y = 0; y < raw.height; ++y) {
        for (int x = 0; x < stride; ++x) {
            const std::uint32_t actual = pixels[std::size_t(y) * stride + x];
            // Columns 13 to 15 must still hold the padding value, so a decoder writing past the
            // end of a row fails here.
            const std::uint32_t want =
                x < raw.width ? expected[std::size_t(y) * raw.width + x] : kPadding;
            ASSERT_EQ(actual, want) << std::hex << "at (" << std::dec << x << ", " << y << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, PictureDecoding, ::testing::ValuesIn(allPictureCases()),
                         caseName);

// ---- Files that are not (whole) PNGs -----------------------------------------

// A valid 13 × 11 RGB picture to cut and corrupt.
Bytes validPngBytes(const test_support::TemporaryDirectory& folder) {
    RawPng raw;
    std::vector<std::uint32_t> expected;
    buildPicture({"Rgb8", PNG_COLOR_TYPE_RGB, 8, false, false}, &raw, &expected);
    const std::string path = (folder / "valid.png").string();
    // EXPECT and not ASSERT, because an ASSERT can only be used in a function returning void.
    EXPECT_TRUE(writeRawPng(path, raw));
    return readFile(path);
}

// The stage at which a damaged file has to be noticed: PictureFile::open returns null, or it
// succeeds and readPixels returns false.
enum class Outcome { DoesNotOpen, OpensButFailsToDecode };

// One way to damage the valid file. The damage member is a plain function pointer, so the lambdas
// in the table cannot capture anything.
struct DamagedCase {
    const char* name;
    Outcome outcome;
    // Turns the valid file into the damaged one.
    Bytes (*damage)(Bytes file);
};

void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.name; }

Bytes cutAt(Bytes file, std::size_t size) {
    // The minimum keeps resize from lengthening a short file with zeros.
    file.resize(std::min(size, file.size()));
    return file;
}

Bytes flipByte(Bytes file, std::size_t at) {
    // XOR with a non-zero value always changes the byte, and the stored CRC is left as it was, so
    // it no longer fits. The at call throws if the position is outside the file.
    file.at(at) ^= 0x40;
    return file;
}

// Rewrites a chunk's CRC after its data was changed, so only the data is wrong.
Bytes fixCrc(Bytes file, std::size_t chunk) {
    // The length field must still be right, as it tells where the CRC lies: 8 bytes of length and
    // type, then the data.
    const std::uint32_t length = getBigEndian(file, chunk);
    putBigEndian(file, chunk + 8 + length, crc32(&file[chunk + 4], 4 + length));
    return file;
}

// Offsets count from the start of the file: the signature takes 8 bytes, length and type of IHDR
// another 8, so width is at 16, height at 20 and bit depth at 24. A cut at 20 keeps the width and
// loses the height.
const DamagedCase kDamagedCases[] = {
    {"Empty", Outcome::DoesNotOpen, [](Bytes) { return Bytes{}; }},
    {"NotAPng", Outcome::DoesNotOpen,
     [](Bytes) {
         const std::string text = "P6\n8 8\n255\nnot a png at all, just some text";
         return Bytes(text.begin(), text.end());
     }},
    {"SignatureOnly", Outcome::DoesNotOpen, [](Bytes file) { return cutAt(file, 8); }},
    {"CutInsideTheSignature", Outcome::DoesNotOpen, [](Bytes file) { return cutAt(file, 5); }},
    {"CutInsideTheHeader", Outcome::DoesNotOpen, [](Bytes file) { return cutAt(file, 20); }},
    {"HeaderCrcWrong", Outcome::DoesNotOpen, [](Bytes file) { return flipByte(file, 8 + 8 + 2); }},
    {"HeaderBitDepthInvalid", Outcome::DoesNotOpen,
     [](Bytes file) {
         file[8 + 8 + 8] = 3;
         // With a matching CRC the file can only be refused for the bit depth itself, not for its
         // checksum.
         return fixCrc(file, 8);
     }},
    {"ZeroWidth", Outcome::DoesNotOpen,
     [](Bytes file) {
         putBigEndian(file, 8 + 8, 0);
         return fixCrc(file, 8);
     }},
    {"CutRightAfterTheImageDataHeader", Outcome::OpensButFailsToDecode,
     [](Bytes file) { return cutAt(file, findChunk(file, "IDAT") + 8); }},
    {"CutInTheMiddleOfTheImageData", Outcome::OpensButFailsToDecode,
     [](Bytes file) {
         const std::size_t idat = findChunk(file, "IDAT");
         // Half of the declared data length, so the chunk header promises more than the file
         // holds.
         return cutAt(file, idat + 8 + getBigEndian(file, idat) / 2);
     }},
    {"CutBeforeTheEndChunk", Outcome::OpensButFailsToDecode,
     [](Bytes file) { return cutAt(file, findChunk(file, "IEND")); }},
    {"ImageDataCrcWrong", Outcome::OpensButFailsToDecode,
     [](Bytes file) { return flipByte(file, findChunk(file, "IDAT") + 8 + 5); }},
    {"ImageDataNotZlib", Outcome::OpensButFailsToDecode,
     [](Bytes file) {
         const std::size_t idat = findChunk(file, "IDAT");
         file[idat + 8] = 0xff;  // the zlib header's compression method byte
         // The chunk passes its CRC check again, so the error has to come from decompressing the
         // data.
         return fixCrc(file, idat);
     }},
};

class DamagedPicture : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedPicture, IsRefusedWithoutCrashing) {
    test_support::TemporaryDirectory folder;
    const std::string path = (folder / "damaged.png").string();
    writeFile(path, GetParam().damage(validPngBytes(folder)));

    auto picture = platform::PictureFile::open(path);
    if (GetParam().outcome == Outcome::DoesNotOpen) {
        EXPECT_EQ(picture, nullptr);
        return;
    }
    ASSERT_NE(picture, nullptr);
    // Damage in or after the image data leaves the header readable, so the size is still reported.
    EXPECT_EQ(picture->width(), 13u);
    std::vector<std::uint32_t> pixels(13 * 11);
    // The case cut before IEND still has its complete image data and must fail too: decoding
    // succeeds only if the file is read to its end.
    EXPECT_FALSE(picture->readPixels(pixels.data(), 13 * 4));
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedPicture, ::testing::ValuesIn(kDamagedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PictureFile, MissingFileDoesNotOpen) {
    test_support::TemporaryDirectory folder;
    EXPECT_EQ(platform::PictureFile::open((folder / "missing.png").string()), nullptr);
    // On Linux a folder can be opened for reading and only the reads fail, so a successful fopen
    // alone does not prove there is a file.
    EXPECT_EQ(platform::PictureFile::open(folder.path().string()), nullptr);  // a folder
}

// Named pipes, devices and folders are refused at once: opening a pipe for
// reading would wait for a writer.
TEST(PictureFile, FilesThatAreNotRegularDoNotOpenAndAreNotWaitedOn) {
    test_support::TemporaryDirectory folder;
    for (const test_support::SpecialFile& file : test_support::makeSpecialFiles(folder.path())) {
        const std::string message = test_support::messageWithoutWaiting(
            [&] {
                // Turns a null result into a message that the check below can compare. If the file
                // did open, nothing would be thrown here.
                if (!platform::PictureFile::open(file.path.string())) throw std::string("refused");
            },
            file.path);
        EXPECT_EQ(message, "refused") << file.kind;
    }
}

// Deflate expands at most 1032-fold, so a file of a few dozen bytes cannot hold
// the rows of a large picture: such a header is refused before anyone
// allocates for it, whatever its size.
TEST(PictureFile, AHeaderTheFileCannotBackDoesNotOpen) {
    test_support::TemporaryDirectory folder;
    // Even the smallest, 400 × 400, needs 400 × (1 + 1600) = 640400 bytes of rows, while 49 bytes
    // can expand to at most 49 × 1032 = 50568. The 100000 × 100000 picture needs about 40 billion
    // bytes, more than 32 bits can count.
    const struct {
        std::uint32_t width, height;
    } sizes[] = {{16384, 16384}, {100000, 100000}, {3000000, 2}, {1, 0x7fffffff}, {400, 400}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const std::string path = (folder / "huge.png").string();
        writeFile(path, headerOnlyPng(size.width, size.height));
        EXPECT_EQ(platform::PictureFile::open(path), nullptr);
    }
}

// The weighing never refuses a real file: pictures packed by zlib at its best,
// close to the 1032:1 limit, still open with their size, also beyond what a
// bitmap may hold (the caller's limit, not the decoder's).
TEST(PictureFile, PicturesAtDeflatesBestRatioOpen) {
    test_support::TemporaryDirectory folder;
    const struct {
        std::uint32_t width, height;
    } sizes[] = {{16384, 4096}, {65536, 64}, {8, 200000}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const auto path = folder / "blank.png";
        ASSERT_TRUE(test_support::writeBlankPng(path, size.width, size.height));
        auto picture = platform::PictureFile::open(path.string());
        ASSERT_NE(picture, nullptr) << std::filesystem::file_size(path) << " bytes";
        // Only the size is checked and no pixels are read: 16384 × 4096 words would need a buffer
        // of 256 MB.
        EXPECT_EQ(picture->width(), size.width);
        EXPECT_EQ(picture->height(), size.height);
    }
}

// A chunk we do not use that declares 2^31 − 1 bytes in a file of 56: a 1 × 1
// header, then the chunk's header, the few bytes there are and a CRC over
// them. libpng used to allocate and zero the declared length before reading
// it (2.1 GB for this file). Opening and decoding it, in a child process so
// that its peak memory is its own, must stay within a few megabytes.
TEST(PictureFile, AHugeChunkWeDoNotUseTakesNoMemory) {
    test_support::TemporaryDirectory folder;
    for (const char* type : {"tEXt", "zTXt", "iCCP", "iTXt", "prVt"}) {
        SCOPED_TRACE(type);
        Bytes file = kSignature;
        Bytes header(13, 0);
        putBigEndian(header, 0, 1);
        putBigEndian(header, 4, 1);
        header[8] = 8;
        header[9] = PNG_COLOR_TYPE_RGB_ALPHA;
        appendChunk(file, "IHDR", header);
        const std::size_t chunk = file.size();
        // Eleven bytes laid out like a tEXt chunk, a keyword, a zero and a value. All five types
        // get the same ones.
        const Bytes present{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x', 'y', 'z'};
        appendChunk(file, type, present);
        // Done after appendChunk, so the CRC still belongs to the 11 bytes present and only the
        // length is false.
        putBigEndian(file, chunk, 0x7fffffff);
        // Signature 8, header chunk 25, and 12 + 11 = 23 for the last chunk.
        ASSERT_EQ(file.size(), 56u);
        const std::string path = (folder / "huge-chunk.png").string();
        writeFile(path, file);

        // Empties the output buffers so that the child does not start with a copy of pending text.
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rusage before{};
            // The peak so far, taken in the child before opening, so that memory used by earlier
            // tests is not counted.
            getrusage(RUSAGE_SELF, &before);
            auto picture = platform::PictureFile::open(path);
            std::uint32_t pixel = 0;
            if (picture) picture->readPixels(&pixel, 4);
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            // Linux gives ru_maxrss in kilobytes. Touching the declared 2^31 − 1 bytes would add
            // about two million, against a limit of 16384.
            const long grownKilobytes = after.ru_maxrss - before.ru_maxrss;
            // Ends the child at once: no destructors run, so it does not clean up the folder the
            // parent still uses, and it does not go on to the remaining tests. The exit status
            // carries the result.
            _exit(grownKilobytes < 16 * 1024 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // WIFEXITED comes first because a child killed by a signal has no exit status to look at.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "opening and decoding took more than 16 MB";
        // Checked in the parent: the chunk claims more bytes than the file has, and no image data
        // follows it.
        EXPECT_EQ(platform::PictureFile::open(path), nullptr) << "a file cut short opened";
    }
}

// Leaving those chunks out changes nothing of the picture: text, a profile and
// a private chunk before and after the image data, around a tRNS that is used.
TEST(PictureFile, ChunksWeDoNotUseAreSkippedAndThePictureIsWhole) {
    test_support::TemporaryDirectory folder;
    RawPng raw;
    std::vector<std::uint32_t> expected;
    buildPicture({"Palette8", PNG_COLOR_TYPE_PALETTE, 8, true, false}, &raw, &expected);
    const std::string plainPath = (folder / "plain.png").string();
    ASSERT_TRUE(writeRawPng(plainPath, raw));
    const Bytes plain = readFile(plainPath);

    const std::size_t idat = findChunk(plain, "IDAT");
    const std::size_t iend = findChunk(plain, "IEND");
    // Without a tRNS in the file, the comparison at the end would not show whether transparency
    // survives the skipped chunks.
    ASSERT_NE(findChunk(plain, "tRNS"), std::string::npos);
    // Everything ahead of the image data: signature, header, palette and tRNS.
    Bytes file(plain.begin(), plain.begin() + std::ptrdiff_t(idat));
    for (const char* type : {"tEXt", "iCCP", "prVt"}) appendChunk(file, type, Bytes(300, 'x'));
    // The image data is copied as one piece, since PNG requires IDAT chunks to follow one another
    // directly.
    file.insert(file.end(), plain.begin() + std::ptrdiff_t(idat),
                plain.begin() + std::ptrdiff_t(iend));
    appendChunk(file, "zTXt", Bytes(5, 'z'));
    file.insert(file.end(), plain.begin() + std::ptrdiff_t(iend), plain.end());
    const std::string path = (folder / "with-chunks.png").string();
    writeFile(path, file);

    auto picture = platform::PictureFile::open(path);
    ASSERT_NE(picture, nullptr);
    std::vector<std::uint32_t> pixels(std::size_t(raw.width) * std::size_t(raw.height));
    ASSERT_TRUE(picture->readPixels(pixels.data(), raw.width * 4));
    EXPECT_EQ(pixels, expected);
}

TEST(PictureFile, DestinationRowsShorterThanThePictureAreRefused) {
    test_support::TemporaryDirectory folder;
    const std::string path = (folder / "picture.png").string();
    writeFile(path, validPngBytes(folder));
    auto picture = platform::PictureFile::open(path);
    ASSERT_NE(picture, nullptr);
    std::vector<std::uint32_t> pixels(13 * 11);
    // A row needs 13 × 4 = 52 bytes and 48 are offered. The buffer itself is large enough, so the
    // row length is the only thing wrong.
    EXPECT_FALSE(picture->readPixels(pixels.data(), 12 * 4));
}

// ---- Writing ---------------------------------------------------------------

class WritePng : public ::testing::Test {
protected:
    void SetUp() override {
        // Rows padded to 64 bytes; every alpha from clear to opaque, colour
        // kept under full transparency (PNG alpha is not premultiplied).
        bitmap = platform::Bitmap::allocate(5, 3);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // bitmap without checking it.
        ASSERT_NE(bitmap, nullptr);
        // All parts stay within a byte, as argb requires; the largest alpha is 4 × 60 + 2 = 242.
        // Pixel (0, 0) becomes 0x000700FF, fully clear but with a colour.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                bitmap->row(y)[x] = argb(std::uint32_t(x * 60 + y), std::uint32_t(y * 100 + 7),
                                         std::uint32_t(x * 51), std::uint32_t(255 - x * y * 9));
        // Index 5 is still inside the row, as 64 bytes hold 16 words.
        bitmap->row(0)[5] = 0xFFFF00FF;  // padding beyond the width: never written
    }

    // GoogleTest builds a new fixture for each test, so neither the bitmap nor the folder is
    // shared between them.
    std::unique_ptr<platform::Bitmap> bitmap;
    test_support::TemporaryDirectory folder;
};

TEST_F(WritePng, RoundTripsEveryWordExactly) {
    const std::string path = (folder / "out.png").string();
    ASSERT_TRUE(platform::writePng(path, bitmap->row(0), 5, 3, bitmap->bytesPerRow()));

    auto picture = platform::PictureFile::open(path);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->width(), 5u);
    ASSERT_EQ(picture->height(), 3u);
    std::vector<std::uint32_t> pixels(5 * 3);
    // Reads into rows of 20 bytes without padding, while the bitmap was written from padded ones.
    // A writer that ignored bytesPerRow would give shifted rows from the second on.
    ASSERT_TRUE(picture->readPixels(pixels.data(), 5 * 4));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(pixels[y * 5 + x], bitmap->pixel(x, y)) << "at (" << x << ", " << y << ")";
}

TEST_F(WritePng, WritesEightBitRgbaWithTheSameBytesEveryTime) {
    const std::string first = (folder / "first.png").string();
    const std::string second = (folder / "second.png").string();
    ASSERT_TRUE(platform::writePng(first, bitmap->row(0), 5, 3, bitmap->bytesPerRow()));
    ASSERT_TRUE(platform::writePng(second, bitmap->row(0), 5, 3, bitmap->bytesPerRow()));
    const Bytes bytes = readFile(first);
    EXPECT_EQ(bytes, readFile(second));

    // Makes sure the header is there before its bytes are read; the last one looked at is at 8 + 8
    // + 12 = 28.
    ASSERT_GT(bytes.size(), 8u + 8 + 13);
    EXPECT_EQ(bytes[8 + 8 + 8], 8);                         // bit depth
    EXPECT_EQ(bytes[8 + 8 + 9], PNG_COLOR_TYPE_RGB_ALPHA);  // colour type
    EXPECT_EQ(bytes[8 + 8 + 12], PNG_INTERLACE_NONE);
    // A tIME chunk would store the time of writing, and files written at different times would
    // then differ.
    EXPECT_EQ(findChunk(bytes, "tIME"), std::string::npos);
}

TEST_F(WritePng, RefusesBadArgumentsAndUnwritablePaths) {
    const std::string path = (folder / "out.png").string();
    const int bytesPerRow = bitmap->bytesPerRow();
    EXPECT_FALSE(platform::writePng(path, nullptr, 5, 3, bytesPerRow));
    EXPECT_FALSE(platform::writePng(path, bitmap->row(0), 0, 3, bytesPerRow));
    EXPECT_FALSE(platform::writePng(path, bitmap->row(0), 5, 0, bytesPerRow));
    EXPECT_FALSE(platform::writePng(path, bitmap->row(0), 5, 3, 4 * 4));  // rows too short
    // The four refused calls above must not leave even an empty file behind, so arguments have to
    // be checked before the file is created.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(platform::writePng((folder / "no-such-folder" / "out.png").string(),
                                    bitmap->row(0), 5, 3, bytesPerRow));
}

}  // namespace
