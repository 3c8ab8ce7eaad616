#pragma once

// ZentTexture: a 32-bit ARGB bitmap (alpha in the top byte) with its size,
// made empty at a size or decoded from a picture file. Texture coordinates
// that address it are in texels.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/bitmap.h"

class ZentContext;

// The platform's number for the 32-bit ARGB pixel format; the only one we make.
inline constexpr int kZentPixelFormatARGB32 = 6;

class ZentTexture {
public:
    // An empty picture of width × height. The pixels start transparent black. A
    // failed allocation (or a size beyond the bitmap limits) leaves getBitMap()
    // null and is not reported. The context is not used.
    ZentTexture(ZentContext* context, int width, int height, int pixelFormat);
    // Decodes a picture file. Throws std::string:
    //  "ERROR: Could not open texture file: " + path  (missing, not a regular
    //      file, not a picture, too short for the size its header declares, or
    //      failing to decode part-way),
    //  "ERROR: Could not allocate a bitmap for texture file: " + path  (beyond
    //      the bitmap limits, or out of memory).
    ZentTexture(ZentContext* context, const char* path);
    virtual ~ZentTexture();

    ZentTexture(const ZentTexture&) = delete;
    ZentTexture& operator=(const ZentTexture&) = delete;

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    // May be null (see the empty constructor).
    platform::Bitmap* getBitMap() const { return bitmap.get(); }

private:
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::unique_ptr<platform::Bitmap> bitmap;
};

// Constructs a texture from the file; exceptions pass through.
std::shared_ptr<ZentTexture> loadTexture(ZentContext* context, const char* path);
inline std::shared_ptr<ZentTexture> loadTexture(ZentContext* context, const std::string& path) {
    return loadTexture(context, path.c_str());
}
// Constructs an empty texture.
std::shared_ptr<ZentTexture> createTexture(ZentContext* context, int width, int height,
                                           int pixelFormat);

// The picture decoder, set up on the first file load and kept until the
// process ends. Construction throws "ERROR: Could not open the datatypes library"
// when the PNG library cannot be used (a header/library version mismatch).
class DTLibraryHandle {
public:
    DTLibraryHandle();
    ~DTLibraryHandle();
    // The process-wide handle, created on first use (exceptions pass through and
    // leave it unset). Returns an opaque token that is never null.
    static const void* getInterface();
    // How many handles were ever constructed (tests: one per process).
    static int constructionCount();

private:
    const void* interface;
};
