#include "engine/texture.h"

#include <string>

#include "platform/picture.h"

namespace {
int handlesConstructed = 0;
std::shared_ptr<DTLibraryHandle> sharedDecoderHandle;
}  // namespace

DTLibraryHandle::DTLibraryHandle() : interface(this) {
    // The PNG decoder is linked into the program: there is no library to open,
    // so nothing here can fail. The handle marks the decoder as set up.
    ++handlesConstructed;
}

DTLibraryHandle::~DTLibraryHandle() = default;

const void* DTLibraryHandle::getInterface() {
    if (!sharedDecoderHandle) sharedDecoderHandle = std::make_shared<DTLibraryHandle>();
    return sharedDecoderHandle->interface;
}

int DTLibraryHandle::constructionCount() { return handlesConstructed; }

ZentTexture::ZentTexture(ZentContext*, int w, int h, int /*pixelFormat: always 32-bit ARGB*/)
    : width(w), height(h), bitmap(platform::Bitmap::allocate(w, h)) {}

ZentTexture::ZentTexture(ZentContext*, const char* path) {
    DTLibraryHandle::getInterface();
    const std::string openFailure =
        std::string("ERROR: Could not open texture file: ") + (path ? path : "");
    if (!path) throw openFailure;

    std::unique_ptr<platform::PictureFile> picture = platform::PictureFile::open(path);
    if (!picture) throw openFailure;

    // The decoder has weighed the header's size against the file; what we would
    // not allocate is refused before touching any pixel memory. The decoder
    // writes every pixel, so none is cleared first.
    const std::string allocationFailure =
        std::string("ERROR: Could not allocate a bitmap for texture file: ") + path;
    if (!platform::isAllocatableSize(picture->width(), picture->height())) throw allocationFailure;
    width = std::int32_t(picture->width());
    height = std::int32_t(picture->height());
    bitmap = platform::Bitmap::allocateForOverwrite(width, height);
    if (!bitmap) throw allocationFailure;

    std::uint32_t* pixels = bitmap->lock();
    const bool decoded = picture->readPixels(pixels, bitmap->bytesPerRow());
    bitmap->unlock();
    // A picture that fails part-way is not a picture: no texture with
    // undefined pixels.
    if (!decoded) throw openFailure;
}

ZentTexture::~ZentTexture() = default;

std::shared_ptr<ZentTexture> loadTexture(ZentContext* context, const char* path) {
    return std::make_shared<ZentTexture>(context, path);
}

std::shared_ptr<ZentTexture> createTexture(ZentContext* context, int width, int height,
                                           int pixelFormat) {
    return std::make_shared<ZentTexture>(context, width, height, pixelFormat);
}
