/*
 * Shapes gather as coverage in a Mask, and a Canvas composites colours through that coverage and
 * turns the result into PNG pixels. Canvas pixels are held with colour already multiplied by
 * alpha, so writing a pixel multiplies and reading it back divides. Saving converts the whole
 * canvas to words first and then hands them to the shared output-file writer. Mask::sample,
 * Mask::add and Canvas::blend check their coordinates, while Canvas::set and Canvas::get leave
 * that to the caller.
 */
#include "assets/canvas.h"

#include <cmath>
#include <string>

#include "assets/output_file.h"
#include "platform/picture.h"

namespace assets {

Mask::Mask(int width, int height)
    : width_(width), height_(height), values(std::size_t(width) * std::size_t(height), 0.0f) {}

float Mask::sample(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0.0f;
    return values[index(x, y)];
}

void Mask::add(int x, int y, float coverage) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    float& value = values[index(x, y)];
    // Coverage sums instead of taking the larger value, so two shapes that each half-cover a pixel
    // make it full, and 0.7 + 0.6 stops at 1.
    value = std::min(1.0f, value + coverage);
}

void Mask::addRoundedRectangle(float left, float top, float right, float bottom, float radius) {
    // Signed distance to a rounded box: the distance from the point, folded
    // into one quadrant, to the box shrunk by the radius, minus the radius.
    const float centreX = (left + right) * 0.5f;
    const float centreY = (top + bottom) * 0.5f;
    // With edges at 10 and 30 and radius 4 this is 6. In a middle row, pixel 29 then has qx 3.5
    // and distance -0.5, full coverage; pixel 30 has distance 0.5, none.
    const float halfWidth = (right - left) * 0.5f - radius;
    const float halfHeight = (bottom - top) * 0.5f - radius;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            const float qx = std::fabs(float(x) + 0.5f - centreX) - halfWidth;
            const float qy = std::fabs(float(y) + 0.5f - centreY) - halfHeight;
            const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
            // Non-zero only when both qx and qy are negative, that is within the shrunken box,
            // where outside is 0.
            const float inside = std::min(std::max(qx, qy), 0.0f);
            const float coverage = coverageFromDistance(outside + inside - radius);
            if (coverage > 0.0f) add(x, y, coverage);
        }
    }
}

void Mask::addDisc(float centreX, float centreY, float radius) {
    // The extra pixel leaves room for the soft edge, and the clamping leaves the loops empty for a
    // disc wholly off the mask.
    const int x0 = std::max(0, int(std::floor(centreX - radius - 1.0f)));
    const int x1 = std::min(width_ - 1, int(std::ceil(centreX + radius + 1.0f)));
    const int y0 = std::max(0, int(std::floor(centreY - radius - 1.0f)));
    const int y1 = std::min(height_ - 1, int(std::ceil(centreY + radius + 1.0f)));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const float d = std::hypot(float(x) + 0.5f - centreX, float(y) + 0.5f - centreY);
            const float coverage = coverageFromDistance(d - radius);
            if (coverage > 0.0f) add(x, y, coverage);
        }
    }
}

namespace {

// One running-sum box blur of a line of `count` values `stride` apart;
// values beyond the ends count as 0.
void boxBlurLine(float* line, int count, std::size_t stride, int radius,
                 std::vector<float>& scratch) {
    // The line is overwritten in place, but the sum must later subtract the original values, hence
    // the copy.
    scratch.assign(std::size_t(count), 0.0f);
    for (int i = 0; i < count; ++i) scratch[std::size_t(i)] = line[std::size_t(i) * stride];
    const float weight = 1.0f / float(2 * radius + 1);
    double sum = 0.0;  // double so that the running sum does not drift along long lines
    for (int i = 0; i <= radius && i < count; ++i) sum += scratch[std::size_t(i)];
    for (int i = 0; i < count; ++i) {
        line[std::size_t(i) * stride] = float(sum) * weight;
        // With radius 2 and i = 5 the sum holds 3 to 7; now 8 enters and 3 leaves, ready for i =
        // 6.
        const int entering = i + radius + 1;
        const int leaving = i - radius;
        if (entering < count) sum += scratch[std::size_t(entering)];
        if (leaving >= 0) sum -= scratch[std::size_t(leaving)];
    }
}

}  // namespace

Mask Mask::blurred(int radius) const {
    Mask result = *this;
    if (radius <= 0) return result;
    std::vector<float> scratch;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height_; ++y)
            boxBlurLine(&result.values[index(0, y)], width_, 1, radius, scratch);
        // Columns run over the rows' output, stepping one full row between values.
        for (int x = 0; x < width_; ++x)
            boxBlurLine(&result.values[index(x, 0)], height_, std::size_t(width_), radius, scratch);
    }
    return result;
}

Canvas::Canvas(int width, int height)
    : width_(width),
      height_(height),
      premultiplied(std::size_t(width) * std::size_t(height), Colour{0, 0, 0, 0}) {}

void Canvas::set(int x, int y, Colour c) {
    premultiplied[index(x, y)] = {c.r * c.a, c.g * c.a, c.b * c.a, c.a};
}

Colour Canvas::get(int x, int y) const {
    const Colour p = premultiplied[index(x, y)];
    if (p.a <= 0.0f) return {0, 0, 0, 0};
    return {p.r / p.a, p.g / p.a, p.b / p.a, p.a};
}

void Canvas::blend(int x, int y, Colour c, float coverage) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // Only alpha is clamped; colour channels may exceed 1 until toByte limits them.
    const float alpha = clamp01(c.a * coverage);
    Colour& d = premultiplied[index(x, y)];
    const float keep = 1.0f - alpha;
    d = {c.r * alpha + d.r * keep, c.g * alpha + d.g * keep, c.b * alpha + d.b * keep,
         alpha + d.a * keep};
}

namespace {
std::uint32_t toByte(float v) { return std::uint32_t(std::lround(clamp01(v) * 255.0f)); }
}  // namespace

std::vector<std::uint32_t> Canvas::toArgb(Colour matte) const {
    std::vector<std::uint32_t> words(premultiplied.size());
    for (std::size_t i = 0; i < premultiplied.size(); ++i) {
        const Colour p = premultiplied[i];
        const std::uint32_t alpha = toByte(p.a);
        Colour straight = matte;
        // The test uses the rounded alpha, so 0.001 also takes the matte, and the division never
        // meets a zero alpha. The matte's own alpha is ignored.
        if (alpha != 0) straight = {p.r / p.a, p.g / p.a, p.b / p.a, p.a};
        words[i] =
            alpha << 24 | toByte(straight.r) << 16 | toByte(straight.g) << 8 | toByte(straight.b);
    }
    return words;
}

void Canvas::save(const std::filesystem::path& path, Colour matte) const {
    const std::vector<std::uint32_t> words = toArgb(matte);
    writeOutputFile(path, "picture", [&](const std::filesystem::path& partial) {
        return platform::writePng(partial.string(), words.data(), width_, height_, width_ * 4);
    });
}

}  // namespace assets
