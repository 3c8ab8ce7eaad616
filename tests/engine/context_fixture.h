#pragma once

// Shared set-up of the context tests: a headless display over a few small
// bitmaps whose compositor records every request (with a copy of the queued
// vertices and indices) before the software rasteriser draws it, plus helpers
// that build vertex arrays, textures and matrices by hand.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/context.h"
#include "platform/headless_screen.h"
#include "tests/support/golden.h"
#include "tests/support/recording_compositor.h"

namespace engine_test {

using platform::CompositeVertex;

using test_support::RecordedCall;
using test_support::RecordingCompositor;

// A headless display of `bufferCount` bitmaps and one context over it.
class ContextFixture {
public:
    explicit ContextFixture(int width = 64, int height = 64, int bufferCount = 2,
                            std::unique_ptr<platform::Compositor> compositor = nullptr) {
        for (int i = 0; i < std::max(bufferCount, 1); ++i) {
            bitmaps.push_back(platform::Bitmap::allocate(width, height));
            bitmapTable.push_back(bitmaps.back().get());
            buffers.push_back(std::make_unique<platform::ScreenBuffer>(*bitmaps.back()));
            bufferTable.push_back(buffers.back().get());
        }
        if (!compositor) {
            auto recordingCompositor = std::make_unique<RecordingCompositor>();
            recorder = recordingCompositor.get();
            compositor = std::move(recordingCompositor);
        }
        screen = std::make_unique<platform::HeadlessScreen>(*bitmaps[0], 32, std::move(compositor));
    }

    // Creates the context; separate so that construction failures can be tested.
    engine::ZentContext& create(int bufferCount = -1) {
        context = std::make_shared<engine::ZentContext>(
            screen.get(), bitmapTable.data(), bufferTable.data(),
            bufferCount < 0 ? std::int32_t(bitmaps.size()) : bufferCount);
        if (recorder) recorder->calls.clear();  // forget the construction's own requests
        return *context;
    }

    std::vector<std::unique_ptr<platform::Bitmap>> bitmaps;
    std::vector<platform::Bitmap*> bitmapTable;
    std::vector<std::unique_ptr<platform::ScreenBuffer>> buffers;
    std::vector<platform::ScreenBuffer*> bufferTable;
    RecordingCompositor* recorder = nullptr;  // owned by the screen
    std::unique_ptr<platform::HeadlessScreen> screen;
    std::shared_ptr<engine::ZentContext> context;
};

struct Vertex {
    engine::ZentVector3D position;
    engine::ZentVector3D normal{0.0f, 0.0f, 1.0f};
    engine::ZentVector3D texture{0.0f, 0.0f, 1.0f};
};

inline std::shared_ptr<engine::ZentVertexArray> makeArray(engine::ZentContext* context,
                                                          const std::vector<Vertex>& vertices) {
    auto array = std::make_shared<engine::ZentVertexArray>(context, std::uint32_t(vertices.size()));
    engine::ZentVector3D* vectors = array->getVertices().get();
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        vectors[3 * i] = vertices[i].position;
        vectors[3 * i + 1] = vertices[i].normal;
        vectors[3 * i + 2] = vertices[i].texture;
    }
    return array;
}

// `count` vertices, all at depth 1 inside the view of the identity matrices,
// texture coordinate (1, 1, 1).
inline std::shared_ptr<engine::ZentVertexArray> makeVisibleArray(engine::ZentContext* context,
                                                                 std::uint32_t count) {
    std::vector<Vertex> vertices(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const float offset = float(i % 3) * 0.25f;
        vertices[i].position = {-0.5f + offset, -0.5f + (i % 3 == 2 ? 0.5f : 0.0f), 1.0f};
        vertices[i].texture = {1.0f, 1.0f, 1.0f};
    }
    return makeArray(context, vertices);
}

inline std::shared_ptr<engine::ZentTexture> solidTexture(engine::ZentContext* context, int width,
                                                         int height, std::uint32_t argb) {
    auto texture = engine::createTexture(context, width, height, engine::kZentPixelFormatARGB32);
    platform::fillRectangle(*texture->getBitMap(), 0, 0, width - 1, height - 1, argb);
    return texture;
}

// A texture without a bitmap: a size the bitmap allocation refuses.
inline std::shared_ptr<engine::ZentTexture> textureWithoutBitmap(engine::ZentContext* context) {
    return engine::createTexture(context, 0, 0, engine::kZentPixelFormatARGB32);
}

inline void setIdentityMatrices(engine::ZentContext& context) {
    context.setProjectionMatrix(engine::kIdentityMatrix.data());
    context.setViewMatrix(engine::kIdentityMatrix.data());
    context.setModelMatrix(engine::kIdentityMatrix.data());
}

inline engine::Matrix4 translation(float x, float y, float z) {
    engine::Matrix4 m = engine::kIdentityMatrix;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// x' = fx·x, y' = fy·y, z' = −z: the depth is the distance in front of the eye.
inline engine::Matrix4 perspective(float fx, float fy) {
    engine::Matrix4 m{};
    m[0] = fx;
    m[5] = fy;
    m[10] = -1.0f;
    m[15] = 1.0f;
    return m;
}

// The model-space point that the identity matrices put on pixel (sx, sy) of a
// width × height target at depth z.
inline engine::ZentVector3D pointOnScreen(float sx, float sy, float z, int width, int height) {
    const float halfWidth = float(width) * 0.5f, halfHeight = float(height) * 0.5f;
    return {(sx - halfWidth) / halfWidth * z, (halfHeight - sy) / halfHeight * z, z};
}

// A (cells + 1)² grid over [−1, 1]² in the plane z = 0, facing +z, with
// texture coordinates 0 … textureSize; two counter-clockwise triangles a cell.
struct Grid {
    std::shared_ptr<engine::ZentVertexArray> array;
    std::vector<std::uint16_t> indices;
};

inline Grid makeGrid(engine::ZentContext* context, int cells, float textureSize) {
    std::vector<Vertex> vertices;
    for (int j = 0; j <= cells; ++j) {
        for (int i = 0; i <= cells; ++i) {
            const float u = float(i) / float(cells), v = float(j) / float(cells);
            Vertex vertex;
            vertex.position = {-1.0f + 2.0f * u, -1.0f + 2.0f * v, 0.0f};
            vertex.texture = {u * textureSize, (1.0f - v) * textureSize, 1.0f};
            vertices.push_back(vertex);
        }
    }
    Grid grid;
    grid.array = makeArray(context, vertices);
    const int row = cells + 1;
    for (int j = 0; j < cells; ++j) {
        for (int i = 0; i < cells; ++i) {
            const auto at = [row](int x, int y) { return std::uint16_t(y * row + x); };
            grid.indices.insert(grid.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            grid.indices.insert(grid.indices.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    return grid;
}

// A texture of size × size with squares of `square` texels in two colours.
inline std::shared_ptr<engine::ZentTexture> checkerTexture(engine::ZentContext* context, int size,
                                                           int square, std::uint32_t first,
                                                           std::uint32_t second) {
    auto texture = engine::createTexture(context, size, size, engine::kZentPixelFormatARGB32);
    platform::Bitmap& bitmap = *texture->getBitMap();
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            bitmap.row(y)[x] = ((x / square + y / square) % 2 == 0) ? first : second;
    return texture;
}

// The scene of the golden images: an 8 × 8 tessellated checkered quad tilted
// back under one point light, seen in perspective on a 64 × 64 headless
// display; optionally lit, optionally with a disc projected from the quad's
// own positions through stage 1 after lighting. Returns the fixture after the
// swap (the picture is screen->shownBitmap()).
inline std::unique_ptr<ContextFixture> renderQuadScene(bool lighting, bool projectedTexture) {
    auto fixture = std::make_unique<ContextFixture>(64, 64, 2);
    engine::ZentContext& context = fixture->create();
    const float background[4] = {0.1f, 0.1f, 0.2f, 1.0f};
    context.setClearColour(background);
    context.clear();

    context.setProjectionMatrix(perspective(2.0f, 2.0f).data());
    context.setViewMatrix(translation(0.0f, 0.2f, -2.6f).data());
    context.setModelMatrix(engine::rotationX(-0.8f).data());
    context.setLighting(lighting);
    context.addLight(std::make_shared<engine::ZentPointLight>(
        engine::ZentVector3D{0.3f, 1.0f, 1.0f}, 0.25f, 0.8f, 0.7f));
    context.setMaterial(1.0f, 1.0f, 1.0f, 12.0f);
    context.setTexture(checkerTexture(&context, 32, 4, 0xFFE8D8B0u, 0xFF8A3A2Au), 0, 0);

    if (projectedTexture) {
        auto disc = engine::createTexture(&context, 16, 16, engine::kZentPixelFormatARGB32);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const float dx = float(x) + 0.5f - 8.0f, dy = float(y) + 0.5f - 8.0f;
                disc->getBitMap()->row(y)[x] =
                    dx * dx + dy * dy < 36.0f ? 0xB0000000u : 0x00000000u;
            }
        // s = 20x + 8w, t = −20y + 8w, w = 1 + 0.3y: a disc of radius about 0.3
        // round the quad's centre, drawn in perspective from a point.
        engine::Matrix4 projector{};
        projector[0] = 20.0f;
        projector[4] = 2.4f;
        projector[5] = -17.6f;
        projector[6] = 0.3f;
        projector[12] = 8.0f;
        projector[13] = 8.0f;
        projector[14] = 1.0f;
        projector[15] = 1.0f;
        context.setTextureStageCount(2);
        context.setTexture(disc, 1, 2);
        context.setTextureStage(1, 0, test_support::operator_number::kSourceOver, true, 1,
                                &projector);
    }

    const Grid grid = makeGrid(&context, 8, 32.0f);
    context.drawIndexedTriangles(grid.indices.data(), std::uint32_t(grid.indices.size()),
                                 grid.array);
    context.swapBuffers();
    return fixture;
}

}  // namespace engine_test
