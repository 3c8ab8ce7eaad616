#pragma once

// Drawing the same requests with the reference and with another compositor
// that must give its bytes, side by side, and the requests to draw: scenes
// shaped like the engine's and seeded random requests of every kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "platform/bitmap.h"
#include "platform/compositor.h"
#include "raster/reference_compositor.h"
#include "tests/raster/compositor_fixtures.h"

namespace compositor_test {

using platform::PictureRectangle;
using platform::TriangleBatch;
namespace composite = platform::composite;

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Requests without a destination yet: SideBySide gives them theirs.
inline TriangleBatch trianglesOf(composite::Operator op, const Bitmap* source,
                                 const std::vector<CompositeVertex>& vertices) {
    TriangleBatch batch;
    batch.op = op;
    batch.source = source;
    batch.vertices = vertices.data();
    batch.vertexCount = std::uint32_t(vertices.size());
    batch.triangleCount = std::uint32_t(vertices.size() / 3);
    return batch;
}

inline PictureRectangle pictureOf(composite::Operator op, const Bitmap& picture, int x, int y) {
    PictureRectangle rectangle;
    rectangle.op = op;
    rectangle.source = &picture;
    rectangle.sourceWidth = picture.width();
    rectangle.sourceHeight = picture.height();
    rectangle.destinationX = x;
    rectangle.destinationY = y;
    return rectangle;
}

// The same requests drawn by the reference into one copy of a destination and
// by a parallel compositor into another.
class SideBySide {
public:
    SideBySide(std::unique_ptr<platform::Compositor> parallel, const Bitmap& initial)
        : parallel_(std::move(parallel)),
          initial_(copyOf(initial)),
          expected_(copyOf(initial)),
          actual_(copyOf(initial)) {}

    // Draws into both copies and checks that the results agree. With
    // sampleDestination the source is the destination itself (batch.source
    // is ignored).
    void drawTriangles(TriangleBatch batch, bool sampleDestination = false) {
        batch.destination = expected_.get();
        if (sampleDestination) batch.source = expected_.get();
        const Result expected = reference_.drawTriangles(batch);
        batch.destination = actual_.get();
        if (sampleDestination) batch.source = actual_.get();
        EXPECT_EQ(parallel_->drawTriangles(batch), expected);
    }

    void drawRectangle(PictureRectangle rectangle) {
        rectangle.destination = expected_.get();
        const Result expected = reference_.drawRectangle(rectangle);
        rectangle.destination = actual_.get();
        EXPECT_EQ(parallel_->drawRectangle(rectangle), expected);
    }

    // The CPU writes one pixel of both copies (through a lock, which settles
    // what the compositor under test owes the destination).
    void writeDestinationPixel(int x, int y, std::uint32_t argb) {
        for (Bitmap* copy : {expected_.get(), actual_.get()}) {
            std::uint32_t* pixels = copy->lock();
            pixels[std::size_t(y) * std::size_t(copy->stride()) + std::size_t(x)] = argb;
            copy->unlock();
        }
    }

    // Fills a rectangle of both copies (which the compositor under test may
    // take as a request of its own).
    void fillDestination(int x0, int y0, int x1, int y1, std::uint32_t argb) {
        for (Bitmap* copy : {expected_.get(), actual_.get()})
            platform::fillRectangle(*copy, x0, y0, x1, y1, argb);
    }

    // Every word of both copies, row padding included, and the destination's
    // compositing bracket closed again.
    ::testing::AssertionResult identical() const {
        parallel_->finish();
        for (int y = 0; y < actual_->height(); ++y) {
            for (int x = 0; x < actual_->stride(); ++x) {
                if (actual_->row(y)[x] != expected_->row(y)[x])
                    return ::testing::AssertionFailure()
                           << "pixel " << x << ", " << y << " is " << std::hex << actual_->row(y)[x]
                           << ", the reference drew " << expected_->row(y)[x];
            }
        }
        actual_->waitForCompositing();  // would wait for ever behind an open bracket
        return ::testing::AssertionSuccess();
    }

    // Whether the requests changed anything, without which equality means little.
    bool drewSomething() const {
        for (int y = 0; y < initial_->height(); ++y)
            if (!std::equal(initial_->row(y), initial_->row(y) + initial_->stride(),
                            expected_->row(y)))
                return true;
        return false;
    }

private:
    static std::unique_ptr<Bitmap> copyOf(const Bitmap& bitmap) {
        auto copy = Bitmap::allocate(bitmap.width(), bitmap.height());
        for (int y = 0; y < bitmap.height(); ++y)
            std::copy_n(bitmap.row(y), bitmap.stride(), copy->row(y));
        return copy;
    }

    raster::ReferenceCompositor reference_;
    std::unique_ptr<platform::Compositor> parallel_;  // the compositor under test
    std::unique_ptr<Bitmap> initial_;
    std::unique_ptr<Bitmap> expected_;
    std::unique_ptr<Bitmap> actual_;
};

// ---- Scenes ----------------------------------------------------------------------

// Requests shaped like the engine's and like the reference's golden scenes, on
// a 64 × 64 destination.
struct Scene {
    const char* name;
    void (*draw)(SideBySide& both);
};

inline std::unique_ptr<Bitmap> checker(int size) {
    return bitmapFrom(size, size,
                      [](int x, int y) { return (x + y) % 2 ? 0x802040F0u : 0xFFF0D020u; });
}

inline std::unique_ptr<Bitmap> gradient(int size) {
    return bitmapFrom(size, size, [](int x, int y) {
        return 0xFF000040u | std::uint32_t(x * 4) << 16 | std::uint32_t(y * 4) << 8;
    });
}

// An indexed grid of cells × cells quads over the destination, as the engine
// sends a tessellated surface: texture (source over), diffuse light
// (destination in through the alpha ramp) and highlight (plus through the ramp
// at 80 %), the last two rewriting s, t and w as the lighting pass does.
inline void drawLitGrid(SideBySide& both) {
    auto texture = checker(4);
    auto ramp = bitmapFrom(256, 1, [](int x, int) { return std::uint32_t(x) << 24 | 0xFFFFFF; });
    constexpr int kCells = 5;
    constexpr float kStep = 61.0f / kCells;
    std::vector<CompositeVertex> vertices;
    for (int row = 0; row <= kCells; ++row)
        for (int column = 0; column <= kCells; ++column)
            vertices.push_back({1.3f + kStep * float(column), 0.7f + kStep * float(row),
                                float(column), float(row), 1});
    std::vector<std::uint16_t> indices;
    for (int row = 0; row < kCells; ++row)
        for (int column = 0; column < kCells; ++column) {
            const auto first = std::uint16_t(row * (kCells + 1) + column);
            const auto below = std::uint16_t(first + kCells + 1);
            indices.insert(indices.end(),
                           {first, std::uint16_t(first + 1), std::uint16_t(below + 1), first,
                            std::uint16_t(below + 1), below});
        }
    auto pass = [&](Operator op, const Bitmap& source, std::optional<std::int32_t> opacity) {
        TriangleBatch batch = trianglesOf(op, &source, vertices);
        batch.indices = indices.data();
        batch.triangleCount = std::uint32_t(indices.size() / 3);
        batch.sourceOpacity = opacity;
        both.drawTriangles(batch);
    };
    pass(composite::Operator::kSourceOver, *texture, {});
    auto toRamp = [&](auto intensity) {
        for (std::size_t k = 0; k < vertices.size(); ++k)
            vertices[k] = {vertices[k].x, vertices[k].y, intensity(int(k)), 0, 1};
    };
    toRamp([](int k) { return float(std::min(255, 30 + 23 * k)); });
    pass(composite::Operator::kDestinationIn, *ramp, {});
    toRamp([](int k) { return k % 7 == 3 ? 255.0f : 0.0f; });
    pass(composite::Operator::kPlus, *ramp, 52429);
}

// A floor seen at an angle, its texture coordinates beyond the texture on every
// side, nearest then bilinear over it at 60 %.
inline void drawPerspectiveFloor(SideBySide& both) {
    auto texture = checker(8);
    auto corner = [](float x, float y, float s, float t, float w) {
        return CompositeVertex{x, y, s * w, t * w, w};
    };
    std::vector<CompositeVertex> vertices;
    appendQuad(vertices, corner(22, 6, -2, -2, 0.25f), corner(42, 6, 10, -2, 0.25f),
               corner(63, 62, 10, 10, 1), corner(1, 62, -2, 10, 1));
    TriangleBatch nearest = trianglesOf(composite::Operator::kSourceOver, texture.get(), vertices);
    nearest.flags = Flags::kNone;
    both.drawTriangles(nearest);
    TriangleBatch bilinear = trianglesOf(composite::Operator::kSourceOver, texture.get(), vertices);
    bilinear.sourceOpacity = 39322;
    both.drawTriangles(bilinear);
}

// Each operator on a triangle of its own cell, over opaque, translucent and
// transparent destination pixels.
inline void drawEveryOperator(SideBySide& both) {
    auto texture = operatorsTexture();
    for (int op = 0; op < composite::kOperatorCount; ++op) {
        const std::vector<CompositeVertex> vertices = operatorCellTriangle(op);
        TriangleBatch batch = trianglesOf(Operator(op), texture.get(), vertices);
        batch.sourceOpacity = 58000;
        both.drawTriangles(batch);
    }
}

// A picture at several scales, over the edges and from a part of it.
inline void drawScaledPictures(SideBySide& both) {
    auto picture = bitmapFrom(8, 8, [](int x, int y) {
        const std::uint32_t alpha = x + y < 2 ? 0x00 : (x == 2 || y == 5) ? 0x80 : 0xFF;
        return alpha << 24 | std::uint32_t(x * 32) << 16 | std::uint32_t(y * 32) << 8 | 0xA0;
    });
    struct Placement {
        int x, y;
        std::int32_t scaleX, scaleY;
        Flags flags;
        std::optional<std::int32_t> opacity;
    };
    for (const Placement& p : {Placement{2, 2, 32768, 32768, composite::kEngineFlags, {}},
                               Placement{18, 2, 163840, 163840, composite::kEngineFlags, {}},
                               Placement{2, 24, 98304, 49152, composite::kEngineFlags, 32768},
                               Placement{50, 40, 196608, 196608, composite::kEngineFlags, {}},
                               Placement{-6, 48, 196608, 131072, Flags::kNone, {}},
                               Placement{-3, -5, 65536, 65536, Flags::kNone, {}}}) {
        PictureRectangle rectangle =
            pictureOf(composite::Operator::kSourceOver, *picture, p.x, p.y);
        rectangle.scaleX = p.scaleX;
        rectangle.scaleY = p.scaleY;
        rectangle.flags = p.flags;
        rectangle.sourceOpacity = p.opacity;
        both.drawRectangle(rectangle);
    }
    PictureRectangle part = pictureOf(composite::Operator::kPlus, *picture, 30, 20);
    part.scaleX = part.scaleY = 400000;
    part.sourceLeft = 2;
    part.sourceTop = 3;
    part.sourceWidth = 4;
    part.sourceHeight = 4;
    both.drawRectangle(part);
}

// The destination as its own source: every thread would read rows another one
// writes, so only the reference's order gives the reference's bytes.
inline void drawFromTheDestinationItself(SideBySide& both) {
    std::vector<CompositeVertex> vertices;
    appendRectangle(vertices, 0, 0, 64, 64, 3, 5, 40, 61);
    both.drawTriangles(trianglesOf(composite::Operator::kPlus, nullptr, vertices), true);
}

inline const Scene kScenes[] = {
    {"LitGrid", drawLitGrid},
    {"PerspectiveFloor", drawPerspectiveFloor},
    {"EveryOperator", drawEveryOperator},
    {"ScaledPictures", drawScaledPictures},
    {"FromTheDestinationItself", drawFromTheDestinationItself},
};

// ---- Random requests -------------------------------------------------------------

// Requests of every kind, seeded: sane and absurd triangles, plain and indexed,
// pictures at any scale, every operator and one beyond them, any opacity.
class RandomRequests {
public:
    RandomRequests(std::uint32_t seed, int width, int height)
        : random_(seed), width_(float(width)), height_(float(height)) {}

    std::unique_ptr<Bitmap> texture() {
        const int width = between(1, 24), height = chance(4) ? 1 : between(1, 24);
        return bitmapFrom(width, height, [this](int, int) { return anyPixel(); });
    }

    std::unique_ptr<Bitmap> destination(int width, int height) {
        return bitmapFrom(width, height, [this](int, int) { return anyPixel(); });
    }

    // Fills `vertices` (and `indices` when indexed) and returns a batch over them.
    TriangleBatch triangles(const Bitmap& texture, std::vector<CompositeVertex>& vertices,
                            std::vector<std::uint16_t>& indices) {
        vertices.clear();
        indices.clear();
        const int triangleCount = between(1, 40);
        for (int k = 0; k < triangleCount; ++k) appendTriangle(texture, vertices);
        TriangleBatch batch = trianglesOf(anyOperator(), &texture, vertices);
        setCommonFields(batch);
        if (chance(2)) {
            // Indexed, now and then past the vertices.
            const int last = int(vertices.size()) - 1 + (chance(8) ? 3 : 0);
            for (int k = 0; k < 3 * triangleCount; ++k)
                indices.push_back(std::uint16_t(between(0, last)));
            batch.indices = indices.data();
        } else if (chance(6)) {
            batch.vertexCount -= std::uint32_t(between(1, 2));  // a torn last triangle
        }
        return batch;
    }

    // Another pass over the triangles of `batch`, as the engine's lighting
    // passes follow a surface: the positions and w kept, new texture
    // coordinates, operator, source and opacity.
    TriangleBatch samePositions(TriangleBatch batch, const Bitmap& texture,
                                std::vector<CompositeVertex>& vertices) {
        const float tw = float(texture.width()), th = float(texture.height());
        for (CompositeVertex& vertex : vertices) {
            vertex.s = anywhere(tw) * vertex.w;
            vertex.t = anywhere(th) * vertex.w;
        }
        batch.op = anyOperator();
        batch.source = &texture;
        setCommonFields(batch);
        return batch;
    }

    PictureRectangle picture(const Bitmap& source) {
        PictureRectangle rectangle;
        rectangle.op = anyOperator();
        rectangle.source = &source;
        rectangle.sourceLeft = between(-3, source.width());
        rectangle.sourceTop = between(-3, source.height());
        rectangle.sourceWidth = between(-1, source.width() + 3);
        rectangle.sourceHeight = between(-1, source.height() + 3);
        rectangle.destinationX = between(-int(width_), int(width_));
        rectangle.destinationY = between(-int(height_), int(height_));
        const std::int32_t scales[] = {65536, between(1, 65535), between(65537, 8 * 65536),
                                       between(-5, 0), 3 * 65536 + 1};
        rectangle.scaleX = scales[between(0, 4)];
        rectangle.scaleY = chance(2) ? rectangle.scaleX : between(1000, 6 * 65536);
        setCommonFields(rectangle);
        return rectangle;
    }

private:
    int between(int low, int high) { return low + int(random_() % std::uint32_t(high - low + 1)); }
    bool chance(int oneIn) { return random_() % std::uint32_t(oneIn) == 0; }
    float anywhere(float extent) {
        return -extent / 4 + 1.5f * extent * float(random_() % 10000) / 10000.0f;
    }

    std::uint32_t anyPixel() {
        const std::uint32_t colour = random_() & 0xFFFFFF;
        // clang-format off
        switch (between(0, 3)) {
            case 0: return colour;                                  // transparent
            case 1: return 0xFF000000u | colour;                    // opaque
            default: return std::uint32_t(random_()) | 0x01000000;  // anything, even invalid
        }
        // clang-format on
    }

    Operator anyOperator() {
        if (chance(30)) return Operator(composite::kOperatorCount);  // unsupported
        const Operator engineOperators[] = {Operator::kSourceOver, Operator::kDestinationIn,
                                            Operator::kPlus};
        return chance(2) ? engineOperators[between(0, 2)]
                         : Operator(between(0, composite::kOperatorCount - 1));
    }

    template <typename Request>
    void setCommonFields(Request& request) {
        const std::optional<std::int32_t> opacities[] = {
            {}, composite::kOpaque, 0, between(1, 65535), 200000, -7, 39322};
        request.sourceOpacity = opacities[between(0, 6)];
        request.flags = chance(3) ? Flags::kNone : composite::kEngineFlags;
    }

    void appendTriangle(const Bitmap& texture, std::vector<CompositeVertex>& vertices) {
        const float tw = float(texture.width()), th = float(texture.height());
        CompositeVertex corners[3];
        for (CompositeVertex& corner : corners) {
            const float w = chance(3) ? 1.0f : 0.2f + float(between(0, 280)) / 100.0f;
            corner = {anywhere(width_), anywhere(height_), anywhere(tw) * w, anywhere(th) * w, w};
            if (chance(3)) {  // on pixel centres and edges, where the fill rule decides
                corner.x = float(between(-2, 2 * int(width_) + 2)) / 2;
                corner.y = float(between(-2, 2 * int(height_) + 2)) / 2;
            }
        }
        // clang-format off
        switch (between(0, 12)) {
            case 0:  // huge, still inside the coordinate limit: covers everything
                corners[0].x = -900000;
                corners[1].y = 700000;
                corners[2] = {900000, -800000, 3, 1, 1};
                break;
            case 1: corners[1].x = 3e6f; break;            // beyond the limit: skipped
            case 2: corners[2] = corners[0]; break;        // degenerate
            case 3:                                        // collinear
                corners[2].x = 2 * corners[1].x - corners[0].x;
                corners[2].y = 2 * corners[1].y - corners[0].y;
                break;
            case 4:  // entirely off one side
                for (CompositeVertex& corner : corners) corner.y += 2 * height_;
                break;
            case 5: corners[between(0, 2)].y = kNaN; break;
            case 6: corners[between(0, 2)].s = kInfinity; break;
            case 7: corners[between(0, 2)].w = chance(2) ? 0.0f : kNaN; break;
            default: break;
        }
        // clang-format on
        vertices.insert(vertices.end(), corners, corners + 3);
    }

    std::mt19937 random_;
    float width_, height_;
};

}  // namespace compositor_test
