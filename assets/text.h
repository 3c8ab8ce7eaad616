#pragma once

// Anti-aliased text through FreeType: one Font is one face of a font file at
// one pixel size (used by one thread at a time); text is laid out on a single line and drawn into a
// Mask.

#include <memory>
#include <string>
#include <string_view>

#include "assets/canvas.h"

namespace assets {

// Where the fonts come from; the build sets the folder.
struct FontFiles {
    std::string regular;
    std::string bold;
};
FontFiles dejaVuFontFiles(const std::string& folder);

class Font {
public:
    // Throws "ERROR: Could not open font file: " + path (missing or not a font)
    // or "ERROR: Could not start FreeType".
    Font(const std::string& path, int pixelSize);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    int pixelSize() const { return size; }
    // Height of capital letters above the baseline, in pixels (from "H").
    int capitalHeight() const;
    // Advance width of the UTF-8 text in pixels, kerning included.
    int measure(std::string_view text) const;
    // Adds the text's coverage to the mask, the line starting at x with its
    // baseline at y; returns the pen position after the last glyph. Characters
    // the font lacks are drawn as its missing-glyph box.
    int draw(Mask& mask, std::string_view text, int x, int baseline) const;

private:
    struct Face;
    std::unique_ptr<Face> face;
    int size;
};

}  // namespace assets
