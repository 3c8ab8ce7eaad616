#include "gl/gl_surfaces.h"

namespace gl {

using platform::Bitmap;

namespace {

// The bitmaps' words are ARGB, so their bytes in memory are B, G, R, A. They
// go to the GPU and come back as the bytes of GL_RGBA / GL_UNSIGNED_BYTE
// unchanged: GL's "red" holds blue and its "blue" red, which blending (channel
// by channel, alpha in its own place) never notices.
constexpr GLenum kPixelFormat = GL_RGBA;
constexpr GLenum kPixelType = GL_UNSIGNED_BYTE;

}  // namespace

SurfaceCache::SurfaceCache(Statistics& statistics) : statistics_(statistics) {
    glGenBuffers(1, &uploadBuffer_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

SurfaceCache::~SurfaceCache() {
    for (auto& [bitmap, surface] : surfaces_) release(surface);
    if (uploadBuffer_) glDeleteBuffers(1, &uploadBuffer_);
}

void SurfaceCache::release(Surface& surface) {
    if (surface.framebuffer) glDeleteFramebuffers(1, &surface.framebuffer);
    if (surface.texture) glDeleteTextures(1, &surface.texture);
    surface = {};
}

Surface* SurfaceCache::find(const Bitmap& bitmap) {
    const auto found = surfaces_.find(const_cast<Bitmap*>(&bitmap));
    return found == surfaces_.end() ? nullptr : &found->second;
}

Surface& SurfaceCache::surfaceOf(Bitmap& bitmap) {
    Surface& surface = surfaces_[&bitmap];
    if (surface.texture == 0) {
        surface.width = bitmap.width();
        surface.height = bitmap.height();
        glGenTextures(1, &surface.texture);
        glBindTexture(GL_TEXTURE_2D, surface.texture);
        // The shader fetches texels itself: no mipmaps, no filtering.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, surface.width, surface.height, 0, kPixelFormat,
                     kPixelType, nullptr);
    }
    return surface;
}

bool SurfaceCache::makeDrawTarget(Surface& surface) {
    if (surface.framebuffer) return surface.framebufferComplete;
    glGenFramebuffers(1, &surface.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, surface.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, surface.texture, 0);
    surface.framebufferComplete =
        glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    return surface.framebufferComplete;
}

void SurfaceCache::erase(Bitmap& bitmap) {
    const auto found = surfaces_.find(&bitmap);
    if (found == surfaces_.end()) return;
    release(found->second);
    surfaces_.erase(found);
}

void SurfaceCache::upload(Bitmap& bitmap, Surface& surface) {
    // Through a pixel buffer: the copy into it is the only wait on the
    // calling thread; the texture is filled from it when the GPU gets there.
    const std::size_t bytes = std::size_t(bitmap.bytesPerRow()) * std::size_t(bitmap.height());
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, uploadBuffer_);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(bytes), bitmap.row(0), GL_STREAM_DRAW);
    glBindTexture(GL_TEXTURE_2D, surface.texture);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, bitmap.stride());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, surface.width, surface.height, kPixelFormat, kPixelType,
                    nullptr);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    ++statistics_.uploads;
    surface.uploaded = true;
    surface.uploadedChange = bitmap.changeCount();
    surface.gpuNewer = false;
}

void SurfaceCache::readBack(Bitmap& bitmap, Surface& surface) {
    if (surface.framebufferComplete) {
        glBindFramebuffer(GL_FRAMEBUFFER, surface.framebuffer);
        glPixelStorei(GL_PACK_ROW_LENGTH, bitmap.stride());
        glReadPixels(0, 0, surface.width, surface.height, kPixelFormat, kPixelType, bitmap.row(0));
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        ++statistics_.readBacks;
    }
    surface.gpuNewer = false;
}

void SurfaceCache::clear(Surface& surface, int x0, int y0, int x1, int y1, std::uint32_t argb) {
    glBindFramebuffer(GL_FRAMEBUFFER, surface.framebuffer);
    const bool whole = x0 == 0 && y0 == 0 && x1 == surface.width - 1 && y1 == surface.height - 1;
    if (!whole) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(x0, y0, x1 - x0 + 1, y1 - y0 + 1);  // rows as in memory: no flip
    }
    glClearColor(float(argb & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                 float((argb >> 16) & 0xFF) / 255.0f, float(argb >> 24) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!whole) glDisable(GL_SCISSOR_TEST);
    surface.gpuNewer = true;
    ++statistics_.clears;
}

}  // namespace gl
