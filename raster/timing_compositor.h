#pragma once

// A compositor that measures another: it forwards every request, finish(),
// complete() and the read-backs, and adds up the wall-clock time spent in
// them (benchmarks and frame statistics). A deferring compositor that draws
// inside a bitmap's lock as well (the engine waits for its target before it
// flips) reports that time through SettleTiming, and it is counted too.

#include <chrono>
#include <memory>
#include <type_traits>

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
        return timed([&] { return inner_->drawTriangles(batch); });
    }
    platform::composite::Result drawRectangle(
        const platform::PictureRectangle& rectangle) override {
        return timed([&] { return inner_->drawRectangle(rectangle); });
    }

    void finish() override {
        timed([&] { inner_->finish(); });
    }
    void complete() override {
        timed([&] { inner_->complete(); });
    }
    void readBackLater(platform::Bitmap& bitmap, const ReadBackReady& ready) override {
        timed([&] { inner_->readBackLater(bitmap, ready); });
    }
    void drainReadBacks() override {
        timed([&] { inner_->drainReadBacks(); });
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
    // Calls `call` and adds the time it took to spent_.
    template <typename Call>
    std::invoke_result_t<Call&> timed(Call&& call) {
        struct Clock {
            std::chrono::nanoseconds& spent;
            std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
            ~Clock() { spent += std::chrono::steady_clock::now() - start; }
        } clock{spent_};
        return call();
    }

    std::unique_ptr<platform::Compositor> inner_;
    std::chrono::nanoseconds spent_{};
};

}  // namespace raster
