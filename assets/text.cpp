#include "assets/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <vector>

namespace assets {

// A FreeType library instance with the one face loaded from it. Each Font has
// its own library, so that fonts may be used on different threads at once.
struct Font::Face {
    FT_Library library = nullptr;
    FT_Face handle = nullptr;
    ~Face() {
        if (handle) FT_Done_Face(handle);
        if (library) FT_Done_FreeType(library);
    }
};

FontFiles dejaVuFontFiles(const std::string& folder) {
    return {folder + "/DejaVuSans.ttf", folder + "/DejaVuSans-Bold.ttf"};
}

namespace {

// UTF-8 to code points; a malformed byte stands for itself (our texts are
// literals, so this only keeps a typo visible instead of fatal).
std::vector<char32_t> decodeUtf8(std::string_view text) {
    std::vector<char32_t> points;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        char32_t point = extra == 0 ? lead : lead & (0x3Fu >> extra);
        bool valid = i + extra < text.size();
        for (std::size_t k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0u) == 0x80u;
            point = point << 6 | (next & 0x3Fu);
        }
        points.push_back(valid ? point : lead);
        i += valid ? extra + 1 : 1;
    }
    return points;
}

// Grey-scale anti-aliasing with the light hinter: it snaps heights only, so
// the shapes stay close to their outlines at large sizes.
constexpr FT_Int32 kLoadFlags = FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT;

// Walks the glyphs of `text` from `pen`, kerning applied, calling place(slot,
// pen) for every glyph loaded with `flags` before its advance; returns the pen
// after the text. Pen positions are kept in 26.6 fixed point and rounded only
// when a glyph is placed, so measuring and drawing agree to the pixel.
template <typename Place>
FT_Pos layOut(FT_Face face, std::string_view text, FT_Pos pen, FT_Int32 flags, Place&& place) {
    FT_UInt previous = 0;
    const bool kerning = FT_HAS_KERNING(face);
    for (const char32_t point : decodeUtf8(text)) {
        const FT_UInt glyph = FT_Get_Char_Index(face, point);
        if (kerning && previous != 0) {
            FT_Vector delta{};
            FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &delta);
            pen += delta.x;
        }
        previous = glyph;
        if (FT_Load_Glyph(face, glyph, flags) != 0) continue;
        place(face->glyph, pen);
        pen += face->glyph->advance.x;
    }
    return pen;
}

}  // namespace

Font::Font(const std::string& path, int pixelSize)
    : face(std::make_unique<Face>()), size(pixelSize) {
    if (FT_Init_FreeType(&face->library) != 0) {
        face->library = nullptr;
        throw std::string("ERROR: Could not start FreeType");
    }
    if (FT_New_Face(face->library, path.c_str(), 0, &face->handle) != 0 ||
        FT_Set_Pixel_Sizes(face->handle, 0, FT_UInt(pixelSize)) != 0)
        throw "ERROR: Could not open font file: " + path;
}

Font::~Font() = default;

int Font::capitalHeight() const {
    if (FT_Load_Char(face->handle, 'H', kLoadFlags) != 0) return size * 7 / 10;
    return int(face->handle->glyph->metrics.horiBearingY >> 6);
}

int Font::measure(std::string_view text) const {
    const FT_Pos pen = layOut(face->handle, text, 0, kLoadFlags, [](FT_GlyphSlot, FT_Pos) {});
    return int((pen + 32) >> 6);
}

int Font::draw(Mask& mask, std::string_view text, int x, int baseline) const {
    const auto place = [&](FT_GlyphSlot slot, FT_Pos pen) {
        const FT_Bitmap& bitmap = slot->bitmap;
        const int left = int((pen + 32) >> 6) + slot->bitmap_left;
        const int top = baseline - slot->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            const unsigned char* line = bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch;
            for (unsigned column = 0; column < bitmap.width; ++column) {
                if (line[column] != 0)
                    mask.add(left + int(column), top + int(row), float(line[column]) / 255.0f);
            }
        }
    };
    const FT_Pos pen =
        layOut(face->handle, text, FT_Pos(x) * 64, kLoadFlags | FT_LOAD_RENDER, place);
    return int((pen + 32) >> 6);
}

}  // namespace assets
