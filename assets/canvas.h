#pragma once

// The generator's drawing surfaces: a Canvas of premultiplied float pixels
// that shapes and text are composited onto, and a Mask of coverage values
// (0…1) that describes a shape before it is painted.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "assets/colour.h"

namespace assets {

class Mask {
public:
    Mask(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    float at(int x, int y) const { return values[index(x, y)]; }
    // Coverage outside the mask reads as 0.
    float sample(int x, int y) const;
    // Adds coverage, saturating at 1. Outside the mask nothing happens.
    void add(int x, int y, float coverage);

    // The union with a rounded rectangle whose edges run along the given pixel
    // coordinates (pixel (x, y) covers x … x + 1), anti-aliased.
    void addRoundedRectangle(float left, float top, float right, float bottom, float radius);
    // The union with an anti-aliased disc.
    void addDisc(float centreX, float centreY, float radius);

    // A copy softened by three box blurs of the given radius in each direction
    // (close to a Gaussian of deviation ~radius); the size stays the same.
    Mask blurred(int radius) const;

private:
    std::size_t index(int x, int y) const { return std::size_t(y) * std::size_t(width_) + x; }

    int width_;
    int height_;
    std::vector<float> values;
};

class Canvas {
public:
    // Starts fully transparent.
    Canvas(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    // Replaces the pixel with a straight colour.
    void set(int x, int y, Colour colour);
    // Straight colour of the pixel (black where alpha is 0).
    Colour get(int x, int y) const;
    // Composites colour over the pixel, its alpha multiplied by coverage.
    // Outside the canvas nothing happens.
    void blend(int x, int y, Colour colour, float coverage);

    // Replaces every pixel with paint(x, y), a straight colour.
    template <typename Paint>
    void fill(Paint&& paint) {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) set(x, y, paint(x, y));
    }

    // Composites paint(x, y) over every pixel the mask covers, the mask
    // placed with its origin at (offsetX, offsetY).
    template <typename Paint>
    void blendMask(const Mask& mask, Paint&& paint, int offsetX = 0, int offsetY = 0) {
        for (int my = 0; my < mask.height(); ++my) {
            const int y = my + offsetY;
            if (y < 0 || y >= height_) continue;
            for (int mx = 0; mx < mask.width(); ++mx) {
                const int x = mx + offsetX;
                const float coverage = mask.at(mx, my);
                if (coverage > 0.0f && x >= 0 && x < width_) blend(x, y, paint(x, y), coverage);
            }
        }
    }
    void blendMask(const Mask& mask, Colour colour, int offsetX = 0, int offsetY = 0) {
        blendMask(
            mask, [colour](int, int) { return colour; }, offsetX, offsetY);
    }

    // Rounds the canvas to ARGB words (alpha in the top byte), row by row.
    // Fully transparent pixels get the matte's colour: a filtered lookup at the
    // edge of a shape then mixes in that colour rather than black.
    std::vector<std::uint32_t> toArgb(Colour matte) const;

    // Writes an 8-bit RGBA PNG (see toArgb). Throws "ERROR: Could not write
    // picture file: " + path.
    void save(const std::filesystem::path& path, Colour matte = {0, 0, 0, 0}) const;

private:
    std::size_t index(int x, int y) const { return std::size_t(y) * std::size_t(width_) + x; }

    int width_;
    int height_;
    std::vector<Colour> premultiplied;
};

}  // namespace assets
