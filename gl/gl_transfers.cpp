#include "gl/gl_transfers.h"

namespace gl {

using platform::Bitmap;

Transfers::Transfers(Statistics& statistics) : statistics_(statistics) {
    glGenBuffers(1, &uploadBuffer_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

Transfers::~Transfers() {
    if (uploadBuffer_) glDeleteBuffers(1, &uploadBuffer_);
}

void Transfers::upload(Bitmap& bitmap, Surface& surface) {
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

void Transfers::readBack(Bitmap& bitmap, Surface& surface) {
    if (surface.framebufferComplete) {
        glBindFramebuffer(GL_FRAMEBUFFER, surface.framebuffer);
        glPixelStorei(GL_PACK_ROW_LENGTH, bitmap.stride());
        glReadPixels(0, 0, surface.width, surface.height, kPixelFormat, kPixelType, bitmap.row(0));
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        ++statistics_.readBacks;
    }
    surface.gpuNewer = false;
}

void Transfers::clear(Surface& surface, int x0, int y0, int x1, int y1, std::uint32_t argb) {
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
