#pragma once

// Picture files: PNG decoding into 32-bit ARGB words (with the file's alpha)
// and PNG writing of ARGB bitmaps (for recorded frames and image tests).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class PictureFile {
public:
    // Opens a PNG and reads its header. Null when the file is missing, unreadable,
    // not a regular file (never waited for: a named pipe is refused at once), not
    // a PNG, or too short to hold the rows its header declares.
    static std::unique_ptr<PictureFile> open(const std::string& path);

    virtual ~PictureFile() = default;

    // Size from the header, checked against the file's length only, not yet
    // against any bitmap limit.
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;

    // Decodes the whole picture into `destination`, rows `bytesPerRow` apart,
    // as ARGB words (alpha in the top byte; opaque where the file has no alpha).
    // Every colour type, bit depth, palette, tRNS and interlacing is handled.
    // Returns false when decoding fails part-way (truncated or corrupt data);
    // the destination's content is then unspecified. Call at most once.
    virtual bool readPixels(std::uint32_t* destination, int bytesPerRow) = 0;
};

// How a PNG is written. The same pixels and the same settings always give the
// same bytes (no time or text chunks).
struct PngEncoding {
    // RGB without alpha (every pixel taken as opaque) instead of RGBA.
    bool opaque = false;
    // 0 (stored), 1 (fastest: Huffman coding only) to 9 (smallest), as zlib's levels.
    int compressionLevel = 6;
};

// Encodes ARGB words as an 8-bit PNG into `out` (replacing its content).
// Returns false for bad arguments or when libpng fails.
bool encodePng(const std::uint32_t* pixels, int width, int height, int bytesPerRow,
               const PngEncoding& encoding, std::vector<unsigned char>& out);

// Writes an 8-bit PNG (RGBA unless the encoding says opaque) of ARGB words.
// Returns false on any failure, leaving no file behind.
bool writePng(const std::string& path, const std::uint32_t* pixels, int width, int height,
              int bytesPerRow, const PngEncoding& encoding = {});

}  // namespace platform
