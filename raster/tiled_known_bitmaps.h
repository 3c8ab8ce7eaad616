#pragma once

// What the tiled compositor keeps per bitmap from frame to frame: the bitmaps
// it attached itself to, those settled since its last call, and each
// source's visible bounds at the change count they were found at, and the row
// tables of the sources that have one (rowTable), at theirs.

#include <algorithm>
#include <cstdint>
#include <memory>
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
    struct Table {
        const platform::Bitmap* bitmap;
        std::uint64_t changes;
        std::unique_ptr<std::uint32_t[]> entries;
    };
    std::vector<Table> tables;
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

    // The row table, made again when the bitmap changed; throws bad_alloc.
    // A table stays where it is until its bitmap changes or is dropped, which
    // happens only once no pending request reads it (a change draws the
    // frame first).
    const std::uint32_t* rowTableOf(const platform::Bitmap& bitmap) {
        for (Table& table : tables)
            if (table.bitmap == &bitmap) {
                if (table.changes != bitmap.changeCount()) {
                    table.entries = rowTable(bitmap);
                    table.changes = bitmap.changeCount();
                }
                return table.entries.get();
            }
        auto entries = rowTable(bitmap);
        tables.push_back({&bitmap, bitmap.changeCount(), std::move(entries)});
        return tables.back().entries.get();
    }

    void dropKnown(const platform::Bitmap& bitmap) {
        std::erase_if(known, [&](const Known& entry) { return entry.bitmap == &bitmap; });
        std::erase_if(tables, [&](const Table& table) { return table.bitmap == &bitmap; });
    }
};

}  // namespace raster::tiled
