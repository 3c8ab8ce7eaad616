/*
 * Keeps one GL texture per bitmap, keyed by the bitmap's address, so an entry must be erased
 * before another bitmap can take that address. An entry grows in steps: surfaceOf() adds it with
 * an empty texture, and makeDrawTarget() later attaches a framebuffer to that texture. Both leave
 * their new object bound, and both need the context current.
 */
#include "gl/gl_surfaces.h"

namespace gl {

using platform::Bitmap;

SurfaceCache::~SurfaceCache() {
    for (auto& [bitmap, surface] : surfaces_) release(surface);
}

void SurfaceCache::release(Surface& surface) {
    if (surface.framebuffer) glDeleteFramebuffers(1, &surface.framebuffer);
    if (surface.texture) glDeleteTextures(1, &surface.texture);
    surface = {};
}

Surface* SurfaceCache::find(const Bitmap& bitmap) {
    // The cast only forms the key; the lookup writes nothing to the bitmap.
    const auto found = surfaces_.find(const_cast<Bitmap*>(&bitmap));
    return found == surfaces_.end() ? nullptr : &found->second;
}

Surface& SurfaceCache::surfaceOf(Bitmap& bitmap) {
    // A first request inserts an empty Surface. Later insertions leave the reference valid, since
    // unordered_map does not move its elements.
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
    // A refused framebuffer is remembered too, so the driver is asked once per surface.
    if (surface.framebuffer) return surface.framebufferComplete;
    glGenFramebuffers(1, &surface.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, surface.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, surface.texture, 0);
    surface.framebufferComplete =
        glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    return surface.framebufferComplete;
}

void SurfaceCache::erase(Bitmap& bitmap, bool current) {
    const auto found = surfaces_.find(&bitmap);
    if (found == surfaces_.end()) return;
    if (current) release(found->second);
    surfaces_.erase(found);
}

}  // namespace gl
