/*
 * Replays a frame's recorded triangle batches, rectangles and fills tile by tile. begin lays a
 * grid of tiles over the destination, setUpTriangles turns the batches' triangles into set-ups and
 * the tiles they span, and binRows hands each tile's bin its entries. drawTile then draws one bin,
 * while drawInOrder draws the recorded operations over the whole destination without using bins.
 * Bins are filled by walking `order` from its start, so overlapping operations keep their recorded
 * sequence within a tile. Set-up works on a range of triangles and binning on a range of tile
 * rows, each call writing only its own range's elements.
 */
#include "raster/tiled_frame.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "raster/reference_compositor.h"
#include "raster/tiled_spans.h"

namespace raster::tiled {

// With the tile count unchanged, the order and times already held are kept. If memory runs out
// both arrays end up empty, never one filled without the other.
void Frame::prepareTileOrder(std::uint32_t tiles) noexcept {
    if (tileOrder.size() == tiles && tileNanoseconds.size() == tiles) return;
    try {
        tileOrder.resize(tiles);
        tileNanoseconds.assign(tiles, 0);
        for (std::uint32_t tile = 0; tile < tiles; ++tile) tileOrder[tile] = tile;
    } catch (const std::bad_alloc&) {
        tileOrder.clear();
        tileNanoseconds.clear();
    }
}

// Slowest tiles come first. Equal times fall back to the index, so the result is fully determined:
// times 5, 9, 5 give the order 1, 0, 2.
void Frame::orderTilesByCost() {
    std::sort(tileOrder.begin(), tileOrder.end(), [&](std::uint32_t a, std::uint32_t b) {
        return tileNanoseconds[a] > tileNanoseconds[b] ||
               (tileNanoseconds[a] == tileNanoseconds[b] && a < b);
    });
}

void Frame::begin(Bitmap& target) {
    // Rounds up so that a partial tile covers the remainder: with tiles 64 wide, a width of 130
    // gives (130 + 63) / 64 = 3 columns.
    const int newColumns = (target.width() + tileWidth - 1) / tileWidth;
    const int newRows = (target.height() + tileHeight - 1) / tileHeight;
    const std::size_t tiles = std::size_t(newColumns) * std::size_t(newRows);
    if (bins.size() < tiles) bins.resize(tiles);  // before anything changes: it may throw
    destination = &target;
    columns = newColumns;
    rows = newRows;
}

// The old contents are not carried over, so room must be made before setUpTriangles fills the
// arrays. Both allocations finish before either member is replaced, so a throw leaves the old pair
// and its room intact. Room for 100 grows to 200 when 101 are asked for, but to 500 when 500 are.
void Frame::makeRoomForTriangles(std::size_t count) {
    if (count <= triangleRoom) return;
    const std::size_t room = std::max(count, 2 * triangleRoom);
    auto newTriangles = std::unique_ptr<Triangle[]>(new Triangle[room]);
    auto newTiles = std::unique_ptr<TileSpan[]>(new TileSpan[room]);
    triangles = std::move(newTriangles);
    triangleTiles = std::move(newTiles);
    triangleRoom = room;
}

// Batches hold offsets, because the shared vectors may move as they grow. The pointers made here
// are valid only until vertices or indices next change.
platform::TriangleBatch Frame::view(const Batch& batch) const {
    platform::TriangleBatch view = batch.asked;
    view.vertices = vertices.data() + batch.firstVertex;
    view.vertexCount = batch.vertexCount;
    view.indices = batch.indexed ? indices.data() + batch.firstIndex : nullptr;
    view.triangleCount = batch.triangleCount;
    return view;
}

// Edges are inclusive, and the last column and row are cut at the destination's edge: with tiles
// 64 wide and a width of 130, column 2 runs from 128 to 129.
PixelRectangle Frame::tile(std::uint32_t index) const {
    const std::int64_t column = index % std::uint32_t(columns),
                       row = index / std::uint32_t(columns);
    return {column * tileWidth, row * tileHeight,
            std::min<std::int64_t>((column + 1) * tileWidth, destination->width()) - 1,
            std::min<std::int64_t>((row + 1) * tileHeight, destination->height()) - 1};
}

void Frame::drawTile(std::uint32_t index, TileSamples& samples) const {
    const PixelRectangle area = tile(index);
    samples.begin(*destination, area);
    for (const std::uint32_t entry : bins[index]) {
        if (isKind(entry, kTriangle)) {
            const Triangle& triangle = triangles[indexOf(entry)];
            samples.add(triangle.setup, requests[triangle.request]);
            continue;
        }
        // The pending triangles come earlier in the order, so their pixels must be in the
        // destination before this operation draws over them.
        samples.flush();
        if (isKind(entry, kRectangle)) {
            const Rectangle& rectangle = rectangles[indexOf(entry)];
            rectangle.draw(rectangle.job, *destination, area);
        } else {
            drawFill(fills[indexOf(entry)], area);
        }
    }
    samples.flush();
}

void Frame::drawFill(const Fill& fill, const PixelRectangle& area) const {
    const std::int64_t left = std::max(fill.area.left, area.left);
    const std::int64_t right = std::min(fill.area.right, area.right);
    for (std::int64_t y = std::max(fill.area.top, area.top);
         y <= std::min(fill.area.bottom, area.bottom); ++y) {
        // When the areas miss each other sideways, right - left + 1 would be zero or negative.
        if (left <= right)
            fillPixels(destination->row(int(y)) + left, int(right - left + 1), fill.argb);
    }
}

void Frame::drawInOrder() const {
    const PixelRectangle all{0, 0, destination->width() - 1, destination->height() - 1};
    for (const std::uint32_t entry : order) {
        if (isKind(entry, kBatch)) {
            drawTrianglesInRows(view(batches[indexOf(entry)]), RowBands{});
        } else if (isKind(entry, kRectangle)) {
            const Rectangle& rectangle = rectangles[indexOf(entry)];
            rectangle.draw(rectangle.job, *destination, all);
        } else {
            drawFill(fills[indexOf(entry)], all);
        }
    }
}

void Frame::setUpTriangles(std::uint32_t first, std::uint32_t end) {
    // Finds the last batch starting at or before `first`, which may lie in its middle. With
    // batches starting at 0, 10, 10 and 25, triangle 10 gives the third; the second is empty.
    auto batch = std::upper_bound(batches.begin(), batches.end(), first,
                                  [](std::uint32_t triangle, const Batch& batch) {
                                      return triangle < batch.firstTriangle;
                                  }) -
                 1;
    platform::TriangleBatch corners = view(*batch);
    for (std::uint32_t triangle = first; triangle < end; ++triangle) {
        while (triangle - batch->firstTriangle >= batch->triangleCount) corners = view(*++batch);
        // Set before the tests below, so that a triangle rejected by one of them does not keep a
        // span from an earlier use of the array.
        triangleTiles[triangle] = kNoTiles;
        std::uint32_t index[3];
        bool endOfBatch = false;  // never: a batch without indices has whole triangles only
        if (!triangleCorners(corners, triangle - batch->firstTriangle, index, endOfBatch)) continue;
        TriangleSetup& setup = triangles[triangle].setup;
        if (!setUpTriangle(corners.vertices[index[0]], corners.vertices[index[1]],
                           corners.vertices[index[2]], destination->width(), destination->height(),
                           setup))
            continue;
        // requests and batches run in parallel: one index serves both.
        const auto request = std::uint32_t(batch - batches.begin());
        if (!mayTouchVisible(requests[request], setup, setup.bounds)) continue;
        triangles[triangle].request = request;
        triangleTiles[triangle] = tilesOf(setup.bounds);
    }
}

// Fills only the bins of tile rows firstRow to lastRow, so calls with disjoint rows touch
// different bins. On false, the bins hold only part of the frame.
bool Frame::binRows(std::int32_t firstRow, std::int32_t lastRow) {
    // Entries are counted before they are added, as many as a span may give
    // in these rows, and told to the frame's count a batch at a time.
    constexpr std::size_t kCountedAtOnce = 4096;
    std::size_t counted = 0;
    auto withinBound = [&](const TileSpan& span) {
        // Only the rows shared with this call count: a span of rows 2 to 9 and columns 3 to 5,
        // binned for rows 4 to 7, adds 4 · 3 = 12. Tiles that `wanted` later refuses are included.
        const std::int64_t spanRows =
            std::int64_t(std::min(span.lastRow, lastRow)) - std::max(span.firstRow, firstRow) + 1;
        const std::int64_t spanColumns = std::int64_t(span.lastColumn) - span.firstColumn + 1;
        if (spanRows <= 0 || spanColumns <= 0) return true;
        counted += std::size_t(spanRows) * std::size_t(spanColumns);
        if (counted < kCountedAtOnce) return true;
        // fetch_add returns the total before the addition, hence the second `+ counted`. Relaxed
        // order is enough, as no other data is published through this number.
        const std::size_t all = binEntries.fetch_add(counted, std::memory_order_relaxed) + counted;
        counted = 0;
        return all <= mostBinEntries;
    };
    auto binSpan = [&](std::uint32_t entry, const TileSpan& span, auto wanted) {
        for (std::int32_t row = std::max(span.firstRow, firstRow);
             row <= std::min(span.lastRow, lastRow); ++row)
            for (std::int32_t column = span.firstColumn; column <= span.lastColumn; ++column)
                if (wanted(row, column))
                    bins[std::size_t(row) * std::size_t(columns) + std::size_t(column)].push_back(
                        entry);
    };
    auto always = [](std::int32_t, std::int32_t) { return true; };
    for (const std::uint32_t entry : order) {
        if (isKind(entry, kRectangle) || isKind(entry, kFill)) {
            const TileSpan span = isKind(entry, kRectangle)
                                      ? tilesOf(rectangles[indexOf(entry)].job.bounds)
                                      : tilesOf(fills[indexOf(entry)].area);
            if (!withinBound(span)) return false;
            binSpan(entry, span, always);
            continue;
        }
        const Batch& batch = batches[indexOf(entry)];
        const TriangleRequest& request = requests[indexOf(entry)];
        const std::uint32_t end = batch.firstTriangle + batch.triangleCount;
        for (std::uint32_t triangle = batch.firstTriangle; triangle < end; ++triangle) {
            const TileSpan& span = triangleTiles[triangle];
            if (span.lastRow < firstRow || span.firstRow > lastRow) continue;
            if (!withinBound(span)) return false;
            const std::uint32_t triangleEntry = entryOf(triangle, kTriangle);
            if (!request.skipsTransparent()) {
                binSpan(triangleEntry, span, always);
                continue;
            }
            // Only the tiles where its samples may reach a visible texel.
            const TriangleSetup& setup = triangles[triangle].setup;
            binSpan(triangleEntry, span, [&](std::int32_t row, std::int32_t column) {
                const PixelRectangle& bounds = setup.bounds;
                // The part of the triangle's bounds inside this tile: with tiles 64 wide, bounds
                // from 50 to 150 give 64 to 127 in column 1.
                const PixelRectangle area{
                    std::max<std::int64_t>(bounds.left, std::int64_t(column) * tileWidth),
                    std::max<std::int64_t>(bounds.top, std::int64_t(row) * tileHeight),
                    std::min<std::int64_t>(bounds.right,
                                           (std::int64_t(column) + 1) * tileWidth - 1),
                    std::min<std::int64_t>(bounds.bottom,
                                           (std::int64_t(row) + 1) * tileHeight - 1)};
                return mayTouchVisible(request, setup, area);
            });
        }
    }
    return true;
}

// Cuts the recording back to sizes noted earlier. They must not exceed the present ones, or resize
// would append blank entries.
void Frame::dropSince(const Sizes& before) {
    order.resize(before.order);
    requests.resize(before.requests);
    batches.resize(before.requests);
    vertices.resize(before.vertices);
    indices.resize(before.indices);
    rectangles.resize(before.rectangles);
    fills.resize(before.fills);
    triangleCount = before.triangles;
}

// Needs columns and rows as begin set them, since they tell which bins were in use; they are reset
// last. The tile order and times are left alone, so a next frame with as many tiles can still use
// them.
void Frame::clear() {
    for (std::size_t index = 0; index < std::size_t(columns) * std::size_t(rows); ++index)
        bins[index].clear();
    order.clear();
    requests.clear();
    batches.clear();
    vertices.clear();
    indices.clear();
    rectangles.clear();
    fills.clear();
    triangleCount = 0;
    destination = nullptr;
    columns = rows = 0;
}

}  // namespace raster::tiled
