// Writes the fuzz targets' seed corpora, made by our own code at build time:
//     make_fuzz_seeds DIR    → DIR/picture, DIR/aiff, DIR/key_script,
//                              DIR/command_line, DIR/compositor

#include <png.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/compositor.h"
#include "platform/picture.h"
#include "tests/fuzz/compositor_requests.h"

namespace {

namespace fs = std::filesystem;

// Counted by report and turned into the exit status by main, so one seed that cannot be written
// does not keep the others from being tried.
int failures = 0;

void report(bool ok, const fs::path& path) {
    if (!ok) {
        std::fprintf(stderr, "make_fuzz_seeds: could not write %s\n", path.c_str());
        ++failures;
    }
}

// A failed open leaves the stream in a failed state, the write then does nothing, and the one test
// at the end reports either failure. The length comes from the string, so NUL bytes inside it are
// written too.
void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    report(bool(out), path);
}

// ---- Pictures ----------------------------------------------------------------

struct PngShape {
    // The file name without its extension.
    const char* name;
    // The colour type is one of libpng's PNG_COLOR_TYPE values, and the depth counts bits per
    // sample, or per index for a palette.
    int width, height, colourType, bitDepth;
    bool interlaced;
    // Adds a tRNS chunk: an alpha for each palette entry, or one transparent colour for grey and
    // RGB.
    bool transparency;
};

// Nothing with a destructor lives between the setjmp and the libpng calls.
bool writePngRowsGuarded(png_structp png, png_infop info, std::FILE* file, const PngShape& shape,
                         png_bytepp rows, png_colorp palette, png_bytep paletteAlpha,
                         png_color_16p transparent) {
    // A libpng error jumps back here with a nonzero value and the function returns false. The
    // structures and the file still belong to the caller, which releases them on either outcome.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, shape.width, shape.height, shape.bitDepth, shape.colourType,
                 shape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (shape.colourType == PNG_COLOR_TYPE_PALETTE) {
        // The palette gets as many entries as the depth can index: 4 at two bits, 256 at eight.
        png_set_PLTE(png, info, palette, 1 << shape.bitDepth);
        if (shape.transparency) png_set_tRNS(png, info, paletteAlpha, 1 << shape.bitDepth, nullptr);
    } else if (shape.transparency) {
        png_set_tRNS(png, info, nullptr, 0, transparent);
    }
    png_write_info(png, info);
    // This call makes all the Adam7 passes itself, so interlaced pictures also pass their rows
    // whole.
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// Every colour type and bit depth the decoder converts, with a pattern of
// row bytes (the samples are whatever the bytes make).
void writeShapedPng(const fs::path& path, const PngShape& shape) {
    const int channels = shape.colourType == PNG_COLOR_TYPE_RGB          ? 3
                         : shape.colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : shape.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                         : 1;
    // Rounded up to whole bytes: 13 pixels of one bit take 2 bytes, and 9 pixels of four bits take
    // 5.
    const std::size_t rowBytes = (std::size_t(shape.width) * channels * shape.bitDepth + 7) / 8;
    std::vector<std::vector<png_byte>> rows(shape.height, std::vector<png_byte>(rowBytes));
    std::vector<png_bytep> rowPointers;
    for (int y = 0; y < shape.height; ++y) {
        for (std::size_t i = 0; i < rowBytes; ++i) rows[y][i] = png_byte(i * 37 + y * 91 + 11);
        // These pointers stay valid because rows got its full size above and is not resized.
        rowPointers.push_back(rows[y].data());
    }
    std::vector<png_color> palette(256);
    std::vector<png_byte> paletteAlpha(256);
    // The casts keep the low eight bits: entry 100 is red 44, green 155, blue 188, with alpha 244.
    for (int i = 0; i < 256; ++i) {
        palette[i] = {png_byte(i * 3), png_byte(255 - i), png_byte(i * 7)};
        paletteAlpha[i] = png_byte(i * 5);
    }
    png_color_16 transparent{};
    // The pattern's first bytes are 11, 48 and 85, so the transparent colour is that of the top
    // left pixel in both 8-bit seeds that use it, grey and RGB.
    transparent.gray = transparent.red = 11;
    transparent.green = 48;
    transparent.blue = 85;

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return report(false, path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A null info, from either creation failing, skips the writing and counts as a failure.
    bool ok = info && writePngRowsGuarded(png, info, file, shape, rowPointers.data(),
                                          palette.data(), paletteAlpha.data(), &transparent);
    png_destroy_write_struct(&png, &info);
    // The file is closed whatever ok holds, hence the order; a failed close also counts, since
    // buffered bytes may be written only then.
    ok = std::fclose(file) == 0 && ok;
    report(ok, path);
}

void writePictureSeeds(const fs::path& dir) {
    const PngShape shapes[] = {
        {"grey1", 13, 5, PNG_COLOR_TYPE_GRAY, 1, false, false},
        {"grey4_interlaced", 9, 9, PNG_COLOR_TYPE_GRAY, 4, true, false},
        {"grey8_transparent", 6, 4, PNG_COLOR_TYPE_GRAY, 8, false, true},
        {"grey16", 5, 3, PNG_COLOR_TYPE_GRAY, 16, false, false},
        {"grey_alpha8", 4, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
        {"palette2_transparent", 7, 3, PNG_COLOR_TYPE_PALETTE, 2, false, true},
        {"palette8_interlaced", 10, 11, PNG_COLOR_TYPE_PALETTE, 8, true, false},
        {"rgb8_transparent", 3, 3, PNG_COLOR_TYPE_RGB, 8, false, true},
        {"rgb16_interlaced", 8, 8, PNG_COLOR_TYPE_RGB, 16, true, false},
        {"rgba16", 2, 5, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
    };
    for (const PngShape& shape : shapes)
        writeShapedPng(dir / (std::string(shape.name) + ".png"), shape);

    // What the program itself writes: 8-bit RGBA of ARGB words.
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{17, 3}}) {
        // The first word is 0x80402010 and the second 0x81432517, so alpha and the three colours
        // all change from pixel to pixel.
        std::vector<std::uint32_t> pixels(std::size_t(width) * height);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = std::uint32_t(i * 0x01030507u + 0x80402010u);
        const fs::path path =
            dir / ("argb_" + std::to_string(width) + "x" + std::to_string(height) + ".png");
        // The last argument is the row length in bytes: 68 for the picture 17 wide.
        report(platform::writePng(path.string(), pixels.data(), width, height, width * 4), path);
    }
}

// ---- Sounds ------------------------------------------------------------------

void writeSoundSeed(const fs::path& path, int format, int channels, int frames) {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = channels;
    info.format = format;
    // Opening also fails when libsndfile does not accept the combination of format, channels and
    // rate, and that counts as a failed seed.
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return report(false, path);
    // A sine of peak 0.8, within full scale, with the sign flipped at odd indices. In stereo the
    // odd indices are the second channel, so the two nearly cancel in a mix-down.
    std::vector<float> points(std::size_t(channels) * frames);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = 0.8f * std::sin(0.05f * float(i)) * (i % 2 ? -1.0f : 1.0f);
    // This call counts frames, not points: 200 stereo frames take 400 floats.
    const bool ok = sf_writef_float(file, points.data(), frames) == frames;
    sf_close(file);
    report(ok, path);
}

void writeSoundSeeds(const fs::path& dir) {
    const struct {
        const char* name;
        int subtype;
        int channels;
    } sounds[] = {
        {"pcm8_mono", SF_FORMAT_PCM_S8, 1},
        {"pcm16_stereo", SF_FORMAT_PCM_16, 2},
        {"pcm24_three", SF_FORMAT_PCM_24, 3},
        {"pcm32_mono", SF_FORMAT_PCM_32, 1},
        {"float_stereo", SF_FORMAT_FLOAT, 2},
        {"double_mono", SF_FORMAT_DOUBLE, 1},
        {"ulaw_mono", SF_FORMAT_ULAW, 1},
        {"alaw_stereo", SF_FORMAT_ALAW, 2},
        {"ima_adpcm_stereo", SF_FORMAT_IMA_ADPCM, 2},
        {"gsm_mono", SF_FORMAT_GSM610, 1},
        {"dwvw16_mono", SF_FORMAT_DWVW_16, 1},
        {"dwvw24_mono", SF_FORMAT_DWVW_24, 1},
    };
    for (const auto& s : sounds)
        writeSoundSeed(dir / (std::string(s.name) + ".aiff"), SF_FORMAT_AIFF | s.subtype,
                       s.channels, 200);
    // The same container with little-endian samples, where the table above leaves the byte order
    // at its default.
    writeSoundSeed(dir / "sowt_stereo.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE,
                   2, 100);
}

// ---- Text --------------------------------------------------------------------

void writeKeyScriptSeeds(const fs::path& dir) {
    // Between them the scripts have signed and unsigned keys, spaces, times out of order, a time
    // with no digit before the point and one finer than a microsecond. The last time is the
    // greatest whole second whose microseconds fit in 64 bits: 18446744073709000000 is below
    // 18446744073709551615.
    const char* scripts[] = {
        "1:h",
        "0.5:left+,1.25:left-,2:close",
        " 3 : t , 4:s- ,0:l+",
        "2.9999995:escape,.5:up,10:down+,10:right-",
        "18446744073709:h",
    };
    int n = 0;
    for (const char* script : scripts) writeBytes(dir / ("script" + std::to_string(n++)), script);
}

void writeCommandLineSeeds(const fs::path& dir) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes that separate arguments; a plain C string would end at the
    // first. Literals are broken after \0 where a digit follows, because \0640x480 in one literal
    // would read \064 as the character 4.
    const std::string lines[] = {
        "--headless\0--fps\0"s
        "0.5\0--duration\0"s
        "10"s,
        "--mode\0"s
        "640x480\0--fullscreen\0--no-vsync"s,
        "--keys\0"s
        "1:h,2:l+,3:l-\0--stats"s,
        "--bench\0--frames\0"s
        "5\0--mode\0"s
        "320x200"s,
        "--record\0out\0--record-every\0"s
        "3\0--data\0d"s,
        "--compositor\0reference\0--threads\0"s
        "2"s,
        "--version"s,
    };
    int n = 0;
    for (const std::string& line : lines)
        writeBytes(dir / ("arguments" + std::to_string(n++)), line);
}

// ---- Compositing requests ----------------------------------------------------

platform::CompositeVertex vertex(float x, float y, float s, float t, float w = 1.0f) {
    return {x, y, s, t, w};
}

void writeCompositorSeeds(const fs::path& dir) {
    using platform::composite::Operator;
    // Requests hold the operator as a plain integer, so that numbers outside the enumeration can
    // be stored as well.
    const auto op = [](Operator o) { return std::int32_t(o); };
    std::vector<fuzz::Scenario> scenarios;

    // A textured quad over the whole destination, as the engine draws a wall,
    // then the lighting pass over it: destination-in, then plus with opacity.
    fuzz::Scenario wall;
    // The three requests draw on one destination in turn, so the later ones combine with what the
    // earlier ones left.
    wall.destinationWidth = 40;
    wall.destinationHeight = 30;
    wall.sourceWidth = 16;
    wall.sourceHeight = 16;
    wall.pixelSeed = 7;
    fuzz::Request quad;
    quad.op = op(Operator::kSourceOver);
    quad.flags = 0x1C;
    // The corners reach past the 40 by 30 destination on every side, and some lie between pixels.
    // All are exact sixteenths, so they are encoded in the short form.
    quad.vertices = {vertex(-2, -1, 0, 0), vertex(41.5f, 0.25f, 16, 0), vertex(40, 31, 16, 16),
                     vertex(0.5f, 29.75f, 0, 16)};
    quad.indexed = true;
    // Two triangles sharing the diagonal from vertex 0 to vertex 2.
    quad.indices = {0, 1, 2, 0, 2, 3};
    quad.triangleCount = 2;
    wall.requests.push_back(quad);
    fuzz::Request shade = quad;
    shade.op = op(Operator::kDestinationIn);
    wall.requests.push_back(shade);
    fuzz::Request highlight = quad;
    highlight.op = op(Operator::kPlus);
    // Above 32767, so this opacity also exercises the full-width integer form.
    highlight.sourceOpacity = 40000;
    wall.requests.push_back(highlight);
    scenarios.push_back(wall);

    // Perspective-correct coordinates (w below 1) and nearest sampling,
    // triangles by threes, the last one past the vertices.
    fuzz::Scenario perspective;
    perspective.destinationWidth = 33;
    perspective.destinationHeight = 17;
    perspective.sourceWidth = 8;
    perspective.sourceHeight = 4;
    // The compositor target takes this modulo 3 as an index, which gives its bands of five rows;
    // the other two scenarios keep 0, the bands of one row.
    perspective.compositorChoice = 1;
    fuzz::Request slanted;
    slanted.op = op(Operator::kSource);
    slanted.flags = 0x08;
    slanted.vertices = {vertex(1, 1, 0, 0, 1), vertex(30, 3, 4, 0, 0.5f),
                        vertex(5, 16, 0, 2, 0.25f)};
    // Two triangles by threes need six vertices, and three are given.
    slanted.triangleCount = 2;
    perspective.requests.push_back(slanted);
    scenarios.push_back(perspective);

    // Scaled rectangles: the help overlay fading in, one hanging off the top
    // left, and an operator number the seam does not know.
    fuzz::Scenario overlay;
    overlay.destinationWidth = 50;
    overlay.destinationHeight = 20;
    overlay.sourceWidth = 20;
    overlay.sourceHeight = 10;
    fuzz::Request help;
    help.rectangle = true;
    help.op = op(Operator::kSourceOver);
    help.flags = 0x1C;
    help.sourceWidth = 20;
    help.sourceHeight = 10;
    help.destinationX = 5;
    help.destinationY = 3;
    help.scaleX = 98304;  // 1.5
    help.scaleY = 65536;
    help.sourceOpacity = 21845;
    overlay.requests.push_back(help);
    fuzz::Request offEdge = help;
    offEdge.op = op(Operator::kXor);
    // The source rectangle begins four pixels left of the picture, so it hangs off the source as
    // well as the destination.
    offEdge.sourceLeft = -4;
    offEdge.destinationX = -7;
    offEdge.destinationY = -2;
    offEdge.scaleX = 40000;
    // Without this the copy would keep the opacity of help; unset, it clears bit 4 of the kind
    // byte and no value is written.
    offEdge.sourceOpacity.reset();
    overlay.requests.push_back(offEdge);
    fuzz::Request unknown = help;
    // Outside 0 to 12, so it is encoded as 0xF0 and four bytes. As a single byte, 99 would decode
    // to 99 % 13 = 8.
    unknown.op = 99;
    overlay.requests.push_back(unknown);
    scenarios.push_back(overlay);

    int n = 0;
    for (const fuzz::Scenario& scenario : scenarios) {
        const std::vector<std::uint8_t> bytes = fuzz::encodeScenario(scenario);
        writeBytes(dir / ("requests" + std::to_string(n++)),
                   std::string(bytes.begin(), bytes.end()));
    }
}

}  // namespace

// Exits with 2 on wrong usage, 1 if any seed was reported as not written, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    // The directories come first because the writers below open files without creating their
    // parents. Existing ones are accepted, so the program can run again over an old corpus.
    for (const char* target : {"picture", "aiff", "key_script", "command_line", "compositor"})
        fs::create_directories(root / target);
    writePictureSeeds(root / "picture");
    writeSoundSeeds(root / "aiff");
    writeKeyScriptSeeds(root / "key_script");
    writeCommandLineSeeds(root / "command_line");
    writeCompositorSeeds(root / "compositor");
    return failures == 0 ? 0 : 1;
}
