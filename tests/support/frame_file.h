#pragma once

// A recorded frame of compositing requests as a file: the destination before
// the first request, every source bitmap, and the triangle batches and
// picture rectangles in order. demo_frame_bench writes one (--save FILE);
// the WebAssembly check replays it through its compositors.
//
// Layout, little-endian 32-bit words: "VFRM", version 1, the destination's
// width, height and pixels (row by row, no padding), the source count and
// each source's width, height and pixels, then the request count and per
// request: kind (0 triangles, 1 rectangle), operator, flags, whether an
// opacity is given and its value, the source's number, then for triangles the
// vertex count, the vertices (five floats each), the triangle count, whether
// indices follow and, if so, three 16-bit indices a triangle (padded to a
// word); for a rectangle its source rectangle, destination position and
// scales; last the destination as the reference left it. The destination's
// bitmap is source number −1 when a request reads it.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/compositor.h"

namespace frame_file {

struct Request {
    bool triangles = false;
    platform::TriangleBatch batch;  // its pointers into the vectors below
    platform::PictureRectangle rectangle;
    std::int32_t source = -1;  // into RecordedFrame::sources; −1 the destination
    std::vector<platform::CompositeVertex> vertices;
    std::vector<std::uint16_t> indices;
};

struct RecordedFrame {
    std::unique_ptr<platform::Bitmap> before, after;  // after: as the reference drew it
    std::vector<std::unique_ptr<platform::Bitmap>> sources;
    std::vector<Request> requests;
};

namespace detail {

inline void putWord(std::FILE* file, std::uint32_t word) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
        static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
    std::fwrite(bytes, 1, 4, file);
}

inline void putBitmap(std::FILE* file, const platform::Bitmap& bitmap) {
    putWord(file, std::uint32_t(bitmap.width()));
    putWord(file, std::uint32_t(bitmap.height()));
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x) putWord(file, bitmap.pixel(x, y));
}

inline std::uint32_t floatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

class Reader {
public:
    explicit Reader(std::FILE* file) : file_(file) {}
    bool ok() const { return ok_; }
    std::uint32_t word() {
        unsigned char bytes[4] = {};
        if (std::fread(bytes, 1, 4, file_) != 4) ok_ = false;
        return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
               std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    }
    std::int32_t signedWord() { return std::int32_t(word()); }
    float number() {
        const std::uint32_t bits = word();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // A count no larger than `most`, which a broken file cannot exceed.
    std::uint32_t count(std::uint32_t most) {
        const std::uint32_t value = word();
        if (value > most) ok_ = false;
        return ok_ ? value : 0;
    }
    std::unique_ptr<platform::Bitmap> bitmap() {
        const std::uint32_t width = count(1 << 14), height = count(1 << 14);
        if (!ok_ || width == 0 || height == 0) {
            ok_ = false;
            return nullptr;
        }
        auto bitmap = platform::Bitmap::allocate(int(width), int(height));
        for (int y = 0; y < int(height) && ok_; ++y)
            for (int x = 0; x < int(width); ++x) bitmap->row(y)[x] = word();
        return bitmap;
    }

private:
    std::FILE* file_;
    bool ok_ = true;
};

}  // namespace detail

// Writes the frame; false when the file cannot be written.
inline bool save(const std::string& path, const platform::Bitmap& before,
                 const std::vector<const platform::Bitmap*>& sources,
                 const std::vector<Request>& requests, const platform::Bitmap& after) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    using detail::putWord;
    std::fwrite("VFRM", 1, 4, file);
    putWord(file, 1);
    detail::putBitmap(file, before);
    putWord(file, std::uint32_t(sources.size()));
    for (const platform::Bitmap* source : sources) detail::putBitmap(file, *source);
    putWord(file, std::uint32_t(requests.size()));
    for (const Request& request : requests) {
        const platform::composite::Operator op =
            request.triangles ? request.batch.op : request.rectangle.op;
        const platform::composite::Flags flags =
            request.triangles ? request.batch.flags : request.rectangle.flags;
        const std::optional<std::int32_t> opacity =
            request.triangles ? request.batch.sourceOpacity : request.rectangle.sourceOpacity;
        putWord(file, request.triangles ? 0 : 1);
        putWord(file, std::uint32_t(op));
        putWord(file, std::uint32_t(flags));
        putWord(file, opacity.has_value());
        putWord(file, std::uint32_t(opacity.value_or(0)));
        putWord(file, std::uint32_t(request.source));
        if (request.triangles) {
            putWord(file, std::uint32_t(request.vertices.size()));
            for (const platform::CompositeVertex& vertex : request.vertices)
                for (float value : {vertex.x, vertex.y, vertex.s, vertex.t, vertex.w})
                    putWord(file, detail::floatBits(value));
            putWord(file, request.batch.triangleCount);
            putWord(file, request.indices.empty() ? 0 : 1);
            for (std::size_t k = 0; k < request.indices.size(); k += 2)
                putWord(file, std::uint32_t(request.indices[k]) |
                                  (k + 1 < request.indices.size()
                                       ? std::uint32_t(request.indices[k + 1]) << 16
                                       : 0));
        } else {
            const platform::PictureRectangle& r = request.rectangle;
            for (int value : {r.sourceLeft, r.sourceTop, r.sourceWidth, r.sourceHeight,
                              r.destinationX, r.destinationY, int(r.scaleX), int(r.scaleY)})
                putWord(file, std::uint32_t(value));
        }
    }
    detail::putBitmap(file, after);
    const bool written = std::ferror(file) == 0;
    return std::fclose(file) == 0 && written;
}

// Reads a frame; nothing (an empty `before`) when the file cannot be read or
// is not one. The requests' destination is `destination`.
inline RecordedFrame load(const std::string& path) {
    RecordedFrame frame;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return frame;
    char magic[4] = {};
    detail::Reader in(file);
    const bool known =
        std::fread(magic, 1, 4, file) == 4 && std::memcmp(magic, "VFRM", 4) == 0 && in.word() == 1;
    if (known) frame.before = in.bitmap();
    const std::uint32_t sources = known ? in.count(1024) : 0;
    for (std::uint32_t k = 0; k < sources && in.ok(); ++k) frame.sources.push_back(in.bitmap());
    const std::uint32_t requests = known ? in.count(1 << 20) : 0;
    for (std::uint32_t k = 0; k < requests && in.ok(); ++k) {
        Request request;
        request.triangles = in.word() == 0;
        const auto op = platform::composite::Operator(in.signedWord());
        const auto flags = platform::composite::Flags(in.word());
        const bool hasOpacity = in.word() != 0;
        const std::int32_t opacity = in.signedWord();
        request.source = in.signedWord();
        if (request.source < -1 || request.source >= std::int32_t(frame.sources.size())) break;
        const std::optional<std::int32_t> given =
            hasOpacity ? std::optional<std::int32_t>(opacity) : std::nullopt;
        if (request.triangles) {
            const std::uint32_t vertices = in.count(1 << 20);
            for (std::uint32_t v = 0; v < vertices && in.ok(); ++v) {
                platform::CompositeVertex vertex;
                vertex.x = in.number();
                vertex.y = in.number();
                vertex.s = in.number();
                vertex.t = in.number();
                vertex.w = in.number();
                request.vertices.push_back(vertex);
            }
            const std::uint32_t triangles = in.count(1 << 20);
            if (in.word() != 0) {
                for (std::uint32_t w = 0; w < (3 * triangles + 1) / 2 && in.ok(); ++w) {
                    const std::uint32_t pair = in.word();
                    request.indices.push_back(std::uint16_t(pair));
                    if (request.indices.size() < 3 * std::size_t(triangles))
                        request.indices.push_back(std::uint16_t(pair >> 16));
                }
            }
            request.batch.op = op;
            request.batch.flags = flags;
            request.batch.sourceOpacity = given;
            request.batch.triangleCount = triangles;
        } else {
            platform::PictureRectangle& r = request.rectangle;
            r.op = op;
            r.flags = flags;
            r.sourceOpacity = given;
            r.sourceLeft = in.signedWord();
            r.sourceTop = in.signedWord();
            r.sourceWidth = in.signedWord();
            r.sourceHeight = in.signedWord();
            r.destinationX = in.signedWord();
            r.destinationY = in.signedWord();
            r.scaleX = in.signedWord();
            r.scaleY = in.signedWord();
        }
        frame.requests.push_back(std::move(request));
    }
    if (in.ok() && frame.requests.size() == requests) frame.after = in.bitmap();
    const bool complete = in.ok() && frame.after;
    std::fclose(file);
    if (!complete) return {};
    return frame;
}

// Points every request of `frame` at `destination` and at its own arrays and
// sources (a request whose source is −1 reads `destination`).
inline void bind(RecordedFrame& frame, platform::Bitmap& destination) {
    for (Request& request : frame.requests) {
        const platform::Bitmap* source =
            request.source < 0 ? &destination : frame.sources[std::size_t(request.source)].get();
        if (request.triangles) {
            request.batch.source = source;
            request.batch.destination = &destination;
            request.batch.vertices = request.vertices.empty() ? nullptr : request.vertices.data();
            request.batch.vertexCount = std::uint32_t(request.vertices.size());
            request.batch.indices = request.indices.empty() ? nullptr : request.indices.data();
        } else {
            request.rectangle.source = source;
            request.rectangle.destination = &destination;
        }
    }
}

}  // namespace frame_file
