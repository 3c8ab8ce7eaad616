#pragma once

// What the tiled compositor keeps per bitmap from frame to frame: the bitmaps
// it attached itself to, those settled since its last call, and each
// source's visible bounds at the change count they were found at.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/bitmap.h"
#include "raster/tiled_drawing.h"

namespace raster::tiled {

struct KnownBitmaps {
    // The visible bounds at a change count.
    struct Known {
        const platform::Bitmap* bitmap;
        std::uint64_t changes;
        VisibleBounds bounds;
    };
    std::vector<Known> known;
    std::vector<platform::Bitmap*> attached;  // bitmaps we attached ourselves to
    std::vector<platform::Bitmap*>
        released;  // settled since our last call: perhaps taken by another

    const VisibleBounds& boundsOf(const platform::Bitmap& bitmap) {
        for (Known& entry : known)
            if (entry.bitmap == &bitmap) {
                if (entry.changes != bitmap.changeCount()) {
                    entry.bounds = visibleBounds(bitmap);
                    entry.changes = bitmap.changeCount();
                }
                return entry.bounds;
            }
        known.push_back({&bitmap, bitmap.changeCount(), visibleBounds(bitmap)});
        return known.back().bounds;
    }

    void dropKnown(const platform::Bitmap& bitmap) {
        std::erase_if(known, [&](const Known& entry) { return entry.bitmap == &bitmap; });
    }
};

}  // namespace raster::tiled
