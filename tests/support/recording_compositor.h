#pragma once

// A compositor for tests that records every request as it arrived (with a copy
// of the queued vertices and indices) before the test compositor (test_compositor.h) draws it.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/compositor.h"
#include "tests/support/composite_printing.h"
#include "tests/support/operator_numbers.h"
#include "tests/support/test_compositor.h"

namespace test_support {

using platform::CompositeVertex;

// One compositor request as it arrived.
struct RecordedCall {
    bool triangles = false;  // a triangle batch, else a picture rectangle
    std::int32_t op = 0;     // the operator's number, as the engine passed it
    const platform::Bitmap* source = nullptr;
    platform::Bitmap* destination = nullptr;
    std::vector<CompositeVertex> vertices;  // vertexCount entries
    std::vector<std::uint16_t> indices;     // 3 × triangleCount entries when indexed
    bool indexed = false;
    std::uint32_t triangleCount = 0;
    std::optional<std::int32_t> sourceOpacity;
    platform::composite::Flags flags = platform::composite::Flags::kNone;
    platform::PictureRectangle rectangle;  // picture requests only

    // The three corners of triangle i.
    std::array<CompositeVertex, 3> triangle(std::uint32_t i) const {
        std::array<CompositeVertex, 3> corners{};
        for (std::uint32_t c = 0; c < 3; ++c)
            corners[c] = vertices.at(indexed ? indices.at(3 * i + c) : 3 * i + c);
        return corners;
    }
};

class RecordingCompositor final : public platform::Compositor {
public:
    platform::composite::Result drawTriangles(const platform::TriangleBatch& batch) override {
        RecordedCall call;
        call.triangles = true;
        call.op = std::int32_t(batch.op);
        call.source = batch.source;
        call.destination = batch.destination;
        if (batch.vertices)
            call.vertices.assign(batch.vertices, batch.vertices + batch.vertexCount);
        call.indexed = batch.indices != nullptr;
        if (batch.indices)
            call.indices.assign(batch.indices, batch.indices + 3 * batch.triangleCount);
        call.triangleCount = batch.triangleCount;
        call.sourceOpacity = batch.sourceOpacity;
        call.flags = batch.flags;
        calls.push_back(call);
        const platform::composite::Result drawn = software->drawTriangles(batch);
        if (overrideResult) {
            if (auto forced = overrideResult(calls.back())) return *forced;
        }
        return drawn;
    }

    platform::composite::Result drawRectangle(
        const platform::PictureRectangle& rectangle) override {
        RecordedCall call;
        call.op = std::int32_t(rectangle.op);
        call.source = rectangle.source;
        call.destination = rectangle.destination;
        call.sourceOpacity = rectangle.sourceOpacity;
        call.flags = rectangle.flags;
        call.rectangle = rectangle;
        calls.push_back(call);
        const platform::composite::Result drawn = software->drawRectangle(rectangle);
        if (overrideResult) {
            if (auto forced = overrideResult(calls.back())) return *forced;
        }
        return drawn;
    }

    void finish() override { software->finish(); }

    std::vector<const RecordedCall*> triangleCalls() const {
        std::vector<const RecordedCall*> found;
        for (const RecordedCall& call : calls)
            if (call.triangles) found.push_back(&call);
        return found;
    }

    // Triangle batches with this operator and source, in order.
    std::vector<const RecordedCall*> callsWith(std::int32_t op,
                                               const platform::Bitmap* source) const {
        std::vector<const RecordedCall*> found;
        for (const RecordedCall& call : calls)
            if (call.triangles && call.op == op && call.source == source) found.push_back(&call);
        return found;
    }

    std::vector<RecordedCall> calls;
    // When it gives a value, that is returned instead of the software result
    // (the request is still drawn).
    std::function<std::optional<platform::composite::Result>(const RecordedCall&)> overrideResult;

private:
    std::unique_ptr<platform::Compositor> software = createTestCompositor();
};

}  // namespace test_support
