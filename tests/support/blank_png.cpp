/*
 * Writes a PNG by handing libpng the same zeroed row for each line, so the row buffer stays one
 * row long however tall the picture is. writeBlankPng owns the file and the libpng structs and
 * releases them on success and failure alike, while writeRowsGuarded holds the writing calls that
 * may jump out.
 */
#include "tests/support/blank_png.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace test_support {
namespace {

// Nothing with a destructor lives between the setjmp and the libpng calls.
bool writeRowsGuarded(png_structp png, png_infop info, std::FILE* file, std::uint32_t width,
                      std::uint32_t height, png_bytep row) {
    // libpng reports an error by jumping back here, where setjmp then returns non-zero; cleanup is
    // left to the caller.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, row);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool writeBlankPng(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
    // One bit a pixel, rounded up to whole bytes: a width of 9 takes (9 + 7) / 8 = 2.
    std::vector<png_byte> row((width + 7) / 8, 0);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng's own limit refuses wider rows than we may need to write.
    if (png) png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    bool written = info && writeRowsGuarded(png, info, file, width, height, row.data());
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered data, so a full disk may show only here.
    if (std::fclose(file) != 0) written = false;
    return written;
}

}  // namespace test_support
