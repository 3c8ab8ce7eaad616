#include "assets/screen_pictures.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "assets/ball_pictures.h"
#include "assets/noise.h"

namespace assets {

namespace {

// A horizontal line of text centred on x.
void drawCentred(Mask& mask, const Font& font, const std::string& text, int centreX, int baseline) {
    font.draw(mask, text, centreX - font.measure(text) / 2, baseline);
}

// A tiny amount of noise added to smooth gradients, so that 8-bit rounding
// does not show as bands on large screens.
float dither(int x, int y, std::uint32_t seed) { return (hashUnit(x, y, seed) - 0.5f) / 255.0f; }

Colour dithered(Colour c, int x, int y, std::uint32_t seed) {
    const float d = dither(x, y, seed);
    return {c.r + d, c.g + d, c.b + d, c.a};
}

// A soft elliptical shadow on the floor under the ball.
void drawContactShadow(Canvas& canvas, float centreX, float centreY, float radiusX, float radiusY,
                       float strength) {
    const int x0 = std::max(0, int(centreX - radiusX) - 1);
    const int x1 = std::min(canvas.width() - 1, int(centreX + radiusX) + 1);
    const int y0 = std::max(0, int(centreY - radiusY) - 1);
    const int y1 = std::min(canvas.height() - 1, int(centreY + radiusY) + 1);
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const float dx = (float(x) + 0.5f - centreX) / radiusX;
            const float dy = (float(y) + 0.5f - centreY) / radiusY;
            const float r = std::sqrt(dx * dx + dy * dy);
            const float alpha = strength * (1.0f - smoothstep(0.15f, 1.0f, r));
            if (alpha > 0.0f) canvas.blend(x, y, {0.0f, 0.0f, 0.02f, 1.0f}, alpha);
        }
    }
}

// ---- Title ---------------------------------------------------------------------

constexpr std::uint32_t kTitleSeed = 0x7171E000u;
constexpr float kHorizon = 640.0f;
constexpr Colour kSkyTop = rgb(0x050914);
constexpr Colour kSkyHorizon = rgb(0x1C3358);
constexpr Colour kFloorNear = rgb(0x0A1222);
constexpr Colour kFloorFar = rgb(0x15284A);
constexpr Colour kGridLine = rgb(0x5D86C4);

// Coverage of the grid lines of a floor seen in perspective, for the pixel at
// (x, y) below the horizon. Floor coordinates come from the pinhole relation
// depth = f·h / (y − horizon); each line's width and its fading are measured
// in pixels through the floor coordinates' rate of change across the pixel,
// so the lines stay one crisp pixel wide near the viewer and melt smoothly
// into the haze instead of shimmering near the horizon.
float floorGrid(float px, float py) {
    constexpr float focal = 900.0f;
    constexpr float eyeHeight = 1.6f;
    constexpr float spacing = 1.0f;
    const float below = py - kHorizon;
    const float depth = focal * eyeHeight / below;
    const float across = (px - float(kTitleWidth) * 0.5f) * depth / focal;
    // d(depth)/dy and d(across)/dx, d(across)/dy, in floor units per pixel.
    const float depthRate = depth / below;
    const float acrossRateX = depth / focal;
    const float acrossRateY = std::fabs(across) / below;
    const float acrossRate = std::hypot(acrossRateX, acrossRateY);

    const auto line = [spacing](float coordinate, float rate) {
        const float cell = coordinate / spacing;
        const float toLine = std::fabs(cell - std::round(cell)) * spacing / rate;  // pixels
        const float coverage = coverageFromDistance(toLine - 0.6f);
        // Lines closer together than a few pixels fade out.
        return coverage * (1.0f - smoothstep(0.08f, 0.35f, rate / spacing));
    };
    const float lines = std::max(line(depth + 0.5f, depthRate), line(across, acrossRate));
    return lines * std::exp(-depth / 14.0f);
}

Colour titleBackground(int x, int y) {
    const float px = float(x) + 0.5f;
    const float py = float(y) + 0.5f;
    Colour colour;
    if (py < kHorizon) {
        const float t = std::pow(py / kHorizon, 1.6f);
        colour = mix(kSkyTop, kSkyHorizon, t);
    } else {
        const float t = std::pow((py - kHorizon) / (float(kTitleHeight) - kHorizon), 0.7f);
        colour = mix(kFloorFar, kFloorNear, t);
        colour = mix(colour, kGridLine, 0.55f * floorGrid(px, py));
    }
    // Haze where the floor meets the sky, so the horizon is not a hard line.
    colour = mix(colour, rgb(0x1F3A62), 0.7f * std::exp(-std::fabs(py - kHorizon) / 26.0f));
    // A glow behind the ball along the horizon.
    const float gx = (px - float(kTitleWidth) * 0.5f) / 820.0f;
    const float gy = (py - kHorizon) / 300.0f;
    const float glow = std::exp(-(gx * gx + gy * gy));
    colour = mix(colour, rgb(0x3A5F96), 0.38f * glow);
    // Vignette towards the corners.
    const float vx = (px / float(kTitleWidth) - 0.5f) * 1.5f;
    const float vy = py / float(kTitleHeight) - 0.5f;
    colour = scaled(colour, 1.0f - 0.45f * smoothstep(0.25f, 0.9f, vx * vx + vy * vy));
    return dithered(colour, x, y, kTitleSeed);
}

}  // namespace

Canvas makeTitlePicture(const FontFiles& fonts) {
    Canvas canvas(kTitleWidth, kTitleHeight);
    canvas.fill(titleBackground);

    const float centreX = float(kTitleWidth) * 0.5f;
    constexpr float ballY = 420.0f;
    constexpr float ballRadius = 210.0f;
    drawContactShadow(canvas, centreX, 712.0f, 250.0f, 46.0f, 0.65f);
    drawShadedBall(canvas, centreX, ballY, ballRadius, {0.30f, 0.35f});

    // The title and subtitle, each over a soft shadow of itself.
    const Font titleFont(fonts.bold, 176);
    const Font subtitleFont(fonts.regular, 46);
    Mask title(kTitleWidth, kTitleHeight);
    const int titleBaseline = 885;
    drawCentred(title, titleFont, "Velmora", kTitleWidth / 2, titleBaseline);
    Mask subtitle(kTitleWidth, kTitleHeight);
    drawCentred(subtitle, subtitleFont, "a Tessaro engine demonstration", kTitleWidth / 2, 972);

    canvas.blendMask(title.blurred(9), rgb(0x000000, 0.70f), 0, 8);
    canvas.blendMask(subtitle.blurred(4), rgb(0x000000, 0.60f), 0, 3);
    const float capTop = float(titleBaseline - titleFont.capitalHeight());
    canvas.blendMask(title, [capTop, titleBaseline](int, int y) {
        // White at the top of the letters to a cool pale blue at the baseline.
        const float t = clamp01((float(y) - capTop) / (float(titleBaseline) - capTop));
        return mix(rgb(0xFFFFFF), rgb(0xA9C6EE), t);
    });
    canvas.blendMask(subtitle, rgb(0xC3D2E8));
    return canvas;
}

Canvas makeLoadingPicture(const FontFiles& fonts) {
    Canvas canvas(kLoadingWidth, kLoadingHeight);
    constexpr std::uint32_t seed = 0x10AD1000u;
    // The picture is shown centred on a black screen: its edges must be black
    // too so that no rectangle shows.
    canvas.fill([](int x, int y) {
        const float dx = (float(x) + 0.5f - float(kLoadingWidth) * 0.5f) / (kLoadingWidth * 0.5f);
        const float dy = (float(y) + 0.5f - float(kLoadingHeight) * 0.5f) / (kLoadingHeight * 0.5f);
        const float glow = 1.0f - smoothstep(0.0f, 1.0f, std::sqrt(dx * dx + dy * dy));
        const Colour colour = scaled(rgb(0x1A2A48), glow * glow);
        const float edge =
            std::min(std::min(x, kLoadingWidth - 1 - x), std::min(y, kLoadingHeight - 1 - y));
        return edge < 2.0f ? rgb(0x000000) : dithered(colour, x, y, seed);
    });

    drawContactShadow(canvas, kLoadingWidth * 0.5f, 318.0f, 70.0f, 13.0f, 0.6f);
    drawShadedBall(canvas, kLoadingWidth * 0.5f, 238.0f, 62.0f, {0.30f, 0.35f});

    const Font font(fonts.regular, 54);
    Mask text(kLoadingWidth, kLoadingHeight);
    drawCentred(text, font, "Loading…", kLoadingWidth / 2, 420);
    canvas.blendMask(text, rgb(0xD9E2F0));
    return canvas;
}

Canvas makeHelpPicture(const FontFiles& fonts) {
    Canvas canvas(kHelpWidth, kHelpHeight);
    constexpr float inset = 4.0f;
    constexpr float cornerRadius = 30.0f;
    constexpr int padding = 56;

    // The panel, its colour brightening a little towards the top, and a thin
    // light rim along its edge.
    Mask panel(kHelpWidth, kHelpHeight);
    panel.addRoundedRectangle(inset, inset, kHelpWidth - inset, kHelpHeight - inset, cornerRadius);
    canvas.blendMask(panel, [](int, int y) {
        const float t = float(y) / float(kHelpHeight);
        return withAlpha(mix(rgb(0x1A2740), kHelpPanelColour, t), kHelpPanelAlpha);
    });
    Mask inner(kHelpWidth, kHelpHeight);
    inner.addRoundedRectangle(inset + 2.0f, inset + 2.0f, kHelpWidth - inset - 2.0f,
                              kHelpHeight - inset - 2.0f, cornerRadius - 2.0f);
    Mask rim(kHelpWidth, kHelpHeight);
    for (int y = 0; y < kHelpHeight; ++y)
        for (int x = 0; x < kHelpWidth; ++x) rim.add(x, y, panel.at(x, y) - inner.at(x, y));
    canvas.blendMask(rim, rgb(0x9DB8E0, 0.55f));

    // The heading with an underline in the ball's red.
    const Font heading(fonts.bold, 50);
    Mask headingMask(kHelpWidth, kHelpHeight);
    const int headingBaseline = padding + heading.capitalHeight() + 4;
    heading.draw(headingMask, "Keys", padding, headingBaseline);
    canvas.blendMask(headingMask, rgb(0xFFFFFF));
    Mask underline(kHelpWidth, kHelpHeight);
    underline.addRoundedRectangle(float(padding), float(headingBaseline + 18), float(padding + 64),
                                  float(headingBaseline + 23), 2.5f);
    canvas.blendMask(underline, rgb(0xE0313A));

    // The lines: keys in one column, the dash and the action aligned after
    // the widest key. The size is the largest that fits the panel's width.
    int size = 34;
    const std::string dash = " — ";
    for (;; --size) {
        const Font keyFont(fonts.bold, size);
        const Font actionFont(fonts.regular, size);
        int keyColumn = 0;
        int action = 0;
        for (const HelpLine& line : kHelpLines) {
            keyColumn = std::max(keyColumn, keyFont.measure(line.key));
            action = std::max(action, actionFont.measure(dash + line.action));
        }
        if (padding + keyColumn + action + padding <= kHelpWidth || size <= 12) break;
    }
    const Font keyFont(fonts.bold, size);
    const Font actionFont(fonts.regular, size);
    int keyColumn = 0;
    for (const HelpLine& line : kHelpLines)
        keyColumn = std::max(keyColumn, keyFont.measure(line.key));

    Mask keys(kHelpWidth, kHelpHeight);
    Mask dashes(kHelpWidth, kHelpHeight);
    Mask actions(kHelpWidth, kHelpHeight);
    const int firstBaseline = headingBaseline + 92;
    const int lineSpacing =
        (kHelpHeight - padding - firstBaseline + 8) / int(std::size(kHelpLines) - 1);
    int baseline = firstBaseline;
    for (const HelpLine& line : kHelpLines) {
        keyFont.draw(keys, line.key, padding, baseline);
        const int afterDash = actionFont.draw(dashes, dash, padding + keyColumn, baseline);
        actionFont.draw(actions, line.action, afterDash, baseline);
        baseline += lineSpacing;
    }
    canvas.blendMask(keys, rgb(0xFFD37A));
    canvas.blendMask(dashes, rgb(0x7F93B3));
    canvas.blendMask(actions, rgb(0xE8EEF7));
    return canvas;
}

}  // namespace assets
