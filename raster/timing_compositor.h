#pragma once

// A compositor that measures another: it forwards every request and finish()
// and adds up the wall-clock time spent in them (benchmarks and frame
// statistics). Work a deferring compositor does inside a bitmap's lock is not
// counted; the screens finish() before they show a frame, so a frame's work is.

#include <chrono>
#include <memory>

#include "platform/compositor.h"

namespace raster {

class TimingCompositor final : public platform::Compositor {
public:
    explicit TimingCompositor(std::unique_ptr<platform::Compositor> inner)
        : inner_(std::move(inner)) {}

    platform::composite::Result drawTriangles(const platform::TriangleBatch& batch) override {
        const auto start = std::chrono::steady_clock::now();
        const auto result = inner_->drawTriangles(batch);
        spent_ += std::chrono::steady_clock::now() - start;
        return result;
    }
    platform::composite::Result drawRectangle(
        const platform::PictureRectangle& rectangle) override {
        const auto start = std::chrono::steady_clock::now();
        const auto result = inner_->drawRectangle(rectangle);
        spent_ += std::chrono::steady_clock::now() - start;
        return result;
    }

    void finish() override {
        const auto start = std::chrono::steady_clock::now();
        inner_->finish();
        spent_ += std::chrono::steady_clock::now() - start;
    }

    // The time spent since the last call, and starts counting afresh.
    std::chrono::nanoseconds takeSpent() {
        const auto spent = spent_;
        spent_ = {};
        return spent;
    }

private:
    std::unique_ptr<platform::Compositor> inner_;
    std::chrono::nanoseconds spent_{};
};

}  // namespace raster
