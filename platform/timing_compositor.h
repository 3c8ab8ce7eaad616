#pragma once

// A compositor that measures another: it forwards every request and adds up the
// wall-clock time spent in them (benchmarks and frame statistics).

#include <chrono>
#include <memory>

#include "platform/compositor.h"

namespace platform {

class TimingCompositor final : public Compositor {
public:
    explicit TimingCompositor(std::unique_ptr<Compositor> inner) : inner_(std::move(inner)) {}

    int drawTriangles(const TriangleBatch& batch) override {
        const auto start = std::chrono::steady_clock::now();
        const int result = inner_->drawTriangles(batch);
        spent_ += std::chrono::steady_clock::now() - start;
        return result;
    }
    int drawRectangle(const PictureRectangle& rectangle) override {
        const auto start = std::chrono::steady_clock::now();
        const int result = inner_->drawRectangle(rectangle);
        spent_ += std::chrono::steady_clock::now() - start;
        return result;
    }

    // The time spent since the last call, and starts counting afresh.
    std::chrono::nanoseconds takeSpent() {
        const auto spent = spent_;
        spent_ = {};
        return spent;
    }

private:
    std::unique_ptr<Compositor> inner_;
    std::chrono::nanoseconds spent_{};
};

}  // namespace platform
