#pragma once

// A compositor that measures another: it forwards every request, finish(),
// complete() and the read-backs, and adds up the wall-clock time spent in them (benchmarks and
// frame statistics). A deferring compositor that draws inside a bitmap's lock as well (the engine
// waits for its target before it flips) reports that time through SettleTiming, and it is counted
// too.

#include <chrono>
#include <memory>

#include "platform/compositor.h"

namespace raster {

// What a compositor spent drawing outside its own calls, in settle(); the time
// since the last call.
class SettleTiming {
public:
    virtual std::chrono::nanoseconds takeSettleTime() = 0;

protected:
    ~SettleTiming() = default;
};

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
    void complete() override {
        const auto start = std::chrono::steady_clock::now();
        inner_->complete();
        spent_ += std::chrono::steady_clock::now() - start;
    }
    void readBackLater(platform::Bitmap& bitmap, const ReadBackReady& ready) override {
        const auto start = std::chrono::steady_clock::now();
        inner_->readBackLater(bitmap, ready);
        spent_ += std::chrono::steady_clock::now() - start;
    }
    void drainReadBacks() override {
        const auto start = std::chrono::steady_clock::now();
        inner_->drainReadBacks();
        spent_ += std::chrono::steady_clock::now() - start;
    }

    // The time spent since the last call, and starts counting afresh.
    std::chrono::nanoseconds takeSpent() {
        auto spent = spent_;
        if (auto* settling = dynamic_cast<SettleTiming*>(inner_.get()))
            spent += settling->takeSettleTime();
        spent_ = {};
        return spent;
    }

private:
    std::unique_ptr<platform::Compositor> inner_;
    std::chrono::nanoseconds spent_{};
};

}  // namespace raster
