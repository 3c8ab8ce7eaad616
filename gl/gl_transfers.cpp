/*
 * Moves pixels between bitmaps and textures, at once through Transfers or delayed through
 * ReadBackRing. An upload or read-back clears gpuNewer and a clear sets it. The ring queues copies
 * into pixel buffers, each with a fence and a callback, and hands them over oldest first, either
 * on request or when a new copy finds it full. Buffer bindings and row lengths are put back after
 * use, because other GL calls here depend on the defaults.
 */
#include "gl/gl_transfers.h"

#include <cstring>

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
    // GL counts the row length in pixels: with a width of 5 and a stride of 8 it takes 5 texels
    // and skips 3.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, bitmap.stride());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, surface.width, surface.height, kPixelFormat, kPixelType,
                    nullptr);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // While a buffer stays bound here, GL reads a null pixel pointer as offset 0 into it, and
    // surfaceOf() passes null to mean no data.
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
        // With no pack buffer bound this writes straight into the bitmap, so the call returns only
        // after the GPU has finished drawing into the surface.
        glReadPixels(0, 0, surface.width, surface.height, kPixelFormat, kPixelType, bitmap.row(0));
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        ++statistics_.readBacks;
    }
    surface.gpuNewer = false;
}

void Transfers::clear(Surface& surface, int x0, int y0, int x1, int y1, std::uint32_t argb) {
    glBindFramebuffer(GL_FRAMEBUFFER, surface.framebuffer);
    // The corners are inclusive: x0 = 2 and x1 = 5 clear 4 columns.
    const bool whole = x0 == 0 && y0 == 0 && x1 == surface.width - 1 && y1 == surface.height - 1;
    if (!whole) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(x0, y0, x1 - x0 + 1, y1 - y0 + 1);  // rows as in memory: no flip
    }
    // Blue goes in as GL's red, to match the uploaded byte order: 0xFF102030 clears with red 0x30,
    // green 0x20, blue 0x10 and alpha 0xFF.
    glClearColor(float(argb & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                 float((argb >> 16) & 0xFF) / 255.0f, float(argb >> 24) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!whole) glDisable(GL_SCISSOR_TEST);
    surface.gpuNewer = true;
    ++statistics_.clears;
}

ReadBackRing::ReadBackRing(Statistics& statistics, FenceWait wait)
    : statistics_(statistics), wait_(std::move(wait)) {
    for (Slot& slot : slots_) glGenBuffers(1, &slot.buffer);
}

// Copies still pending are dropped and their callbacks never run; handOverAllBut(0) beforehand
// delivers them.
ReadBackRing::~ReadBackRing() {
    for (Slot& slot : slots_) {
        if (slot.fence) glDeleteSync(slot.fence);
        if (slot.buffer) glDeleteBuffers(1, &slot.buffer);
    }
}

void ReadBackRing::start(const Surface& surface, Ready ready) {
    // A full ring first delivers its oldest copy, which may block and runs that copy's callback
    // inside this call.
    if (pending_ == kBuffers) handOverAllBut(kBuffers - 1);
    Slot& slot = slots_[(oldest_ + pending_) % kBuffers];
    slot.width = surface.width;
    slot.height = surface.height;
    // Rows packed tight, whatever the bitmap's stride: the hand-over copies
    // them into a bitmap of its own.
    const std::size_t bytes = rowBytes(slot) * std::size_t(slot.height);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
    // The storage only grows, so a smaller surface reuses it and fills just the front.
    if (slot.capacity < bytes) {
        glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(bytes), nullptr, GL_STREAM_READ);
        slot.capacity = bytes;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, surface.framebuffer);
    glReadPixels(0, 0, surface.width, surface.height, kPixelFormat, kPixelType, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    slot.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    slot.ready = std::move(ready);
    ++pending_;
    ++statistics_.ringReadBacks;
}

void ReadBackRing::handOverAllBut(int left) {
    while (pending_ > left) {
        Slot& slot = slots_[oldest_];
        // The slot leaves the queue before its callback runs, so a callback that starts another
        // copy finds the ring's counters consistent.
        oldest_ = (oldest_ + 1) % kBuffers;
        --pending_;
        handOver(slot);
    }
}

std::size_t ReadBackRing::rowBytes(const Slot& slot) {
    return std::size_t(slot.width) * sizeof(std::uint32_t);
}

void ReadBackRing::handOver(Slot& slot) {
    Ready ready = std::move(slot.ready);
    slot.ready = nullptr;
    if (slot.fence) {
        // A copy the GPU has not reached yet is waited for in the device's
        // slices; the map below waits for whatever is left.
        wait_(slot.fence);
        glDeleteSync(slot.fence);
        slot.fence = nullptr;
    }
    if (!staging_ || staging_->width() != slot.width || staging_->height() != slot.height)
        staging_ = Bitmap::allocateForOverwrite(slot.width, slot.height);
    const std::size_t rowLength = rowBytes(slot);
    const void* mapped = nullptr;
    if (staging_) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
        mapped =
            glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0,
                             GLsizeiptr(rowLength * std::size_t(slot.height)), GL_MAP_READ_BIT);
    }
    if (mapped) {
        const auto* rows = static_cast<const unsigned char*>(mapped);
        // Row by row, because the buffer is packed tight while the staging bitmap has its own
        // stride.
        for (int y = 0; y < slot.height; ++y)
            std::memcpy(staging_->row(y), rows + std::size_t(y) * rowLength, rowLength);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    ++statistics_.ringHandOvers;
    // Last, when the slot is no longer needed. The callback gets null if allocating or mapping
    // failed; otherwise the pixels hold only until the next hand-over, which may overwrite or
    // replace the staging bitmap.
    if (ready) ready(mapped ? staging_.get() : nullptr);
}

}  // namespace gl
