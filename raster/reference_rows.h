#pragma once

// The reference compositor's row sets: which destination rows of a request a
// call draws.

#include <algorithm>
#include <cstdint>

#include "raster/reference_compositor.h"

namespace raster::reference {

inline bool isValid(const RowBands& rows) {
    return rows.bandHeight >= 1 && rows.period >= 1 && rows.phase >= 0 && rows.phase < rows.period;
}

// The runs of consecutive rows of a RowBands inside [top, bottom], top to bottom.
class RowRuns {
public:
    // top must not be negative.
    RowRuns(const RowBands& rows, std::int64_t top, std::int64_t bottom) {
        if (!isValid(rows)) return;
        top_ = std::max<std::int64_t>(top, rows.begin);
        bottom_ = std::min<std::int64_t>(bottom, std::int64_t(rows.end) - 1);
        if (rows.period == 1) {
            // One run: a band as tall as everything.
            band_ = 0;
            bandHeight_ = bottom_ + 1;
            period_ = 1;
            return;
        }
        bandHeight_ = rows.bandHeight;
        period_ = rows.period;
        band_ = top_ / bandHeight_;
        band_ += (rows.phase - band_ % period_ + period_) % period_;
    }

    bool empty() const { return top_ > bottom_ || band_ * bandHeight_ > bottom_; }

    // Calls draw(first, last) for every run.
    template <typename Draw>
    void forEach(Draw&& draw) const {
        if (top_ > bottom_) return;
        for (std::int64_t band = band_; band * bandHeight_ <= bottom_; band += period_)
            draw(std::max(top_, band * bandHeight_),
                 std::min(bottom_, (band + 1) * bandHeight_ - 1));
    }

private:
    std::int64_t top_ = 1, bottom_ = 0;
    std::int64_t band_ = 0, bandHeight_ = 1, period_ = 1;
};

}  // namespace raster::reference
