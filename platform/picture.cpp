#include "platform/picture.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// libpng reports errors by longjmp back to the setjmp of the function that
// called it. Every function here that calls setjmp is written so that nothing
// with a destructor is alive between the setjmp and the libpng calls it guards,
// and it reads no local changed after the setjmp once the jump has landed: the
// jump simply turns into `return false`. The C++ objects (the picture, the row
// buffer) live in the callers' frames, which the jump never crosses.

namespace platform {
namespace {

// PNG allows sides up to 2^31 − 1. libpng's own default limit would refuse some
// headers our callers must still be able to read the size of; our real limits
// are applied by the callers before any pixel memory is allocated.
constexpr png_uint_32 kLargestPngSide = 0x7fffffff;

// Deflate spends at least two bits on a match of at most 258 bytes, so no
// stream expands more than 258 × 8 / 2 = 1032-fold.
constexpr std::uint64_t kLargestDeflateExpansion = 1032;

// Whether a file of fileBytes can hold the compressed rows of its header's
// picture. Uncompressed, the rows take at least height × ⌈width × bits per
// pixel / 8⌉ bytes: exactly that plus a filter byte per row when not
// interlaced; interlaced, the seven passes hold the same bits, and every row of
// the picture lies in at least one pass row, whose filter byte makes up for the
// rounding. All of them come out of the one deflate stream inside the file.
bool fileCanHoldRows(png_structp png, png_infop info, std::uint64_t fileBytes) {
    const std::uint64_t width = png_get_image_width(png, info);
    const std::uint64_t height = png_get_image_height(png, info);
    const std::uint64_t bitsPerPixel =
        std::uint64_t(png_get_channels(png, info)) * png_get_bit_depth(png, info);
    const std::uint64_t rowBytes = (width * bitsPerPixel + 7) / 8;  // below 2^37
    if (rowBytes == 0) return true;
    return height <= fileBytes * kLargestDeflateExpansion / rowBytes;
}

[[noreturn]] void onPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The stream as libpng sees it: the file with every ancillary chunk we do not
// use left out before a byte of it is read. libpng would otherwise allocate
// (and zero) a text, profile or unknown chunk's declared length, up to 2^31 − 1
// bytes, before finding that the file holds far less; limiting its chunk
// allocations did not stop that in every libpng. With these chunks gone, what
// a picture takes is bounded by its declared image size. tRNS is the one
// ancillary chunk decoding uses; the critical ones libpng reads in pieces or
// bounds itself.
class ChunkFilter {
public:
    explicit ChunkFilter(std::FILE* file) : file_(file) {}

    static void read(png_structp png, png_bytep out, png_size_t length) {
        static_cast<ChunkFilter*>(png_get_io_ptr(png))->readInto(png, out, length);
    }

private:
    void readInto(png_structp png, png_bytep out, png_size_t length) {
        while (length > 0) {
            if (headerLeft_ == 0 && chunkLeft_ == 0) nextKeptChunk(png);
            std::size_t count = 0;
            if (headerLeft_ > 0) {
                count = std::min<std::size_t>(headerLeft_, length);
                std::memcpy(out, header_ + (sizeof header_ - headerLeft_), count);
                headerLeft_ -= count;
            } else {
                count = std::size_t(std::min<std::uint64_t>(chunkLeft_, length));
                if (std::fread(out, 1, count, file_) != count) png_error(png, "file cut short");
                chunkLeft_ -= count;
            }
            out += count;
            length -= count;
        }
    }

    // Reads chunk headers, seeking past the chunks left out, up to the next
    // chunk libpng is to see.
    void nextKeptChunk(png_structp png) {
        for (;;) {
            if (std::fread(header_, 1, sizeof header_, file_) != sizeof header_)
                png_error(png, "file cut short");
            const std::uint32_t length = png_get_uint_32(header_);
            if (length > PNG_UINT_31_MAX) png_error(png, "chunk length too large");
            const png_byte* type = header_ + 4;
            const bool ancillary = (type[0] & 0x20) != 0;
            const bool transparency = std::memcmp(type, "tRNS", 4) == 0;
            const std::uint64_t withCrc = std::uint64_t(length) + 4;
            if (!ancillary || transparency) {
                headerLeft_ = sizeof header_;
                chunkLeft_ = withCrc;
                return;
            }
            if (fseeko(file_, off_t(withCrc), SEEK_CUR) != 0) png_error(png, "seek failed");
        }
    }

    std::FILE* file_;
    png_byte header_[8] = {};
    std::size_t headerLeft_ = 0;   // header bytes still to hand over
    std::uint64_t chunkLeft_ = 0;  // data and CRC bytes still to hand over
};

void onPngWarning(png_structp, png_const_charp) {}

bool readHeaderGuarded(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    return true;
}

// Sets up the transformations that turn any PNG into 8-bit RGBA with alpha
// (opaque where the file has none), laid out in memory as our native ARGB
// words, then decodes every row (every pass, when interlaced) straight into
// the destination.
bool decodeRowsGuarded(png_structp png, png_infop info, unsigned char* destination,
                       std::size_t bytesPerRow) {
    if (setjmp(png_jmpbuf(png))) return false;

    const png_byte colourType = png_get_color_type(png, info);
    const png_byte bitDepth = png_get_bit_depth(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);

    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // A tRNS chunk becomes a real alpha channel: per palette entry, or the one
    // transparent grey level / RGB colour.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    // Rounds v × 255 / 65535 to nearest rather than keeping the high byte.
    if (bitDepth == 16) png_set_scale_16(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // Only applies where no alpha channel exists (after the tRNS expansion).
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    // The rows are now R, G, B, A bytes; an ARGB word keeps A in its top byte.
    if constexpr (std::endian::native == std::endian::little)
        png_set_bgr(png);
    else
        png_set_swap_alpha(png);

    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(width) * 4)
        png_error(png, "unexpected row size");

    // With interlace handling each pass writes only its own pixels into the
    // rows, at their final places, so after the last pass every row is whole.
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, destination + std::size_t(y) * bytesPerRow, nullptr);
    }
    // Reads the chunks after the image data, so that a file cut short or
    // corrupt after its last row is still reported.
    png_read_end(png, nullptr);
    return true;
}

class PngPictureFile final : public PictureFile {
public:
    PngPictureFile(std::FILE* file, png_structp png, png_infop info)
        : file_(file), png_(png), info_(info), filter_(file) {}

    ~PngPictureFile() override {
        png_destroy_read_struct(&png_, &info_, nullptr);
        std::fclose(file_);
    }

    PngPictureFile(const PngPictureFile&) = delete;
    PngPictureFile& operator=(const PngPictureFile&) = delete;

    ChunkFilter* filter() { return &filter_; }

    std::uint32_t width() const override { return png_get_image_width(png_, info_); }
    std::uint32_t height() const override { return png_get_image_height(png_, info_); }

    bool readPixels(std::uint32_t* destination, int bytesPerRow) override {
        if (used_ || !destination || bytesPerRow < 0 ||
            std::uint64_t(bytesPerRow) < std::uint64_t(width()) * 4)
            return false;
        used_ = true;
        return decodeRowsGuarded(png_, info_, reinterpret_cast<unsigned char*>(destination),
                                 std::size_t(bytesPerRow));
    }

private:
    std::FILE* file_;
    png_structp png_;
    png_infop info_;
    ChunkFilter filter_;
    bool used_ = false;
};

// The RGBA (or, opaque, RGB) bytes of one row of ARGB words.
void packRow(const std::uint32_t* argb, int width, bool opaque, unsigned char* out) {
    if (opaque) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = argb[x];
            out[3 * x + 0] = static_cast<unsigned char>(pixel >> 16);
            out[3 * x + 1] = static_cast<unsigned char>(pixel >> 8);
            out[3 * x + 2] = static_cast<unsigned char>(pixel);
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        const std::uint32_t pixel = argb[x];
        out[4 * x + 0] = static_cast<unsigned char>(pixel >> 16);
        out[4 * x + 1] = static_cast<unsigned char>(pixel >> 8);
        out[4 * x + 2] = static_cast<unsigned char>(pixel);
        out[4 * x + 3] = static_cast<unsigned char>(pixel >> 24);
    }
}

// No exception may cross libpng's C frames: running out of memory becomes
// libpng's own error, which jumps back to the guarded caller.
void appendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

void flushNothing(png_structp) {}

bool encodeRowsGuarded(png_structp png, png_infop info, std::vector<unsigned char>* out,
                       const std::uint32_t* pixels, int width, int height, int wordsPerRow,
                       const PngEncoding* encoding, unsigned char* rowBuffer) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, appendToVector, flushNothing);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 encoding->opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Same pixels, same bytes: fixed settings, and no tIME or text chunks.
    png_set_compression_level(png, encoding->compressionLevel);
    // Stored data gains nothing from filtering. At the fast levels one cheap
    // filter keeps most of the gain of trying all five for a fraction of the
    // time; level 1 also leaves out deflate's string matching: on rendered
    // frames, Huffman coding of the Up-filtered rows alone is about a quarter
    // faster than zlib's level 1 for a file of about the same size.
    if (encoding->compressionLevel == 0) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    } else if (encoding->compressionLevel <= 3) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
        if (encoding->compressionLevel == 1) png_set_compression_strategy(png, Z_HUFFMAN_ONLY);
    }
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        packRow(pixels + std::size_t(y) * std::size_t(wordsPerRow), width, encoding->opaque,
                rowBuffer);
        png_write_row(png, rowBuffer);
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

std::unique_ptr<PictureFile> PictureFile::open(const std::string& path) {
    // Without O_NONBLOCK, opening a named pipe waits for a writer forever; only a
    // regular file is a picture file.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat status {};
    std::FILE* file = nullptr;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        !(file = fdopen(descriptor, "rb"))) {
        close(descriptor);
        return nullptr;
    }
    const auto fileBytes = static_cast<std::uint64_t>(status.st_size);

    png_byte signature[8];
    if (std::fread(signature, 1, sizeof signature, file) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0) {
        std::fclose(file);
        return nullptr;
    }

    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(file);
        return nullptr;
    }
    // From here the picture owns the file and both libpng structures.
    auto picture = std::make_unique<PngPictureFile>(file, png, info);

    png_set_read_fn(png, picture->filter(), &ChunkFilter::read);
    png_set_sig_bytes(png, sizeof signature);
    // Nothing of the chunks the filter lets through is kept beyond what libpng
    // needs itself.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_user_limits(png, kLargestPngSide, kLargestPngSide);
    if (!readHeaderGuarded(png, info)) return nullptr;
    // A header may claim any size; one the file cannot back is refused here,
    // before a caller allocates for it.
    if (!fileCanHoldRows(png, info, fileBytes)) return nullptr;
    return picture;
}

bool encodePng(const std::uint32_t* pixels, int width, int height, int bytesPerRow,
               const PngEncoding& encoding, std::vector<unsigned char>& out) {
    out.clear();
    if (!pixels || width <= 0 || height <= 0 || bytesPerRow % 4 != 0 ||
        std::int64_t(bytesPerRow) < std::int64_t(width) * 4 || encoding.compressionLevel < 0 ||
        encoding.compressionLevel > 9)
        return false;

    std::vector<unsigned char> rowBuffer;
    try {
        rowBuffer.resize(std::size_t(width) * 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool encoded = info && encodeRowsGuarded(png, info, &out, pixels, width, height,
                                                   bytesPerRow / 4, &encoding, rowBuffer.data());
    png_destroy_write_struct(&png, &info);
    if (!encoded) out.clear();
    return encoded;
}

bool writePng(const std::string& path, const std::uint32_t* pixels, int width, int height,
              int bytesPerRow, const PngEncoding& encoding) {
    std::vector<unsigned char> bytes;
    if (!encodePng(pixels, width, height, bytesPerRow, encoding, bytes)) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0) written = false;
    if (!written) std::remove(path.c_str());
    return written;
}

}  // namespace platform
