// The demo's generated pictures and bounce sound, as the build wrote them into
// data/ (and the program's icons, in icons/): loadable, of the sizes the room, the ball and the
// screen expect, and with the properties the renderer depends on (opaque surfaces, a shadow that
// vanishes before its border, checks on the ball's tile boundaries).

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/texture.h"
#include "platform/bitmap.h"
#include "tests/support/temporary_directory.h"

namespace {

const std::filesystem::path kDataFolder = VELMORA_DATA_DIR;

std::shared_ptr<ZentTexture> loadPicture(const std::string& name) {
    return loadTexture(nullptr, (kDataFolder / "Textures" / name).string());
}

int alphaOf(std::uint32_t argb) { return int(argb >> 24); }
int redOf(std::uint32_t argb) { return int(argb >> 16 & 0xff); }
int greenOf(std::uint32_t argb) { return int(argb >> 8 & 0xff); }
int blueOf(std::uint32_t argb) { return int(argb & 0xff); }

// Pixels that fail the test, so that a failure names the first one.
template <typename Test>
std::string firstPixelFailing(const platform::Bitmap& bitmap, Test&& test) {
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            if (!test(x, y, bitmap.pixel(x, y))) {
                char where[32];
                std::snprintf(where, sizeof where, "(%d, %d)", x, y);
                return where;
            }
    return "";
}

bool onBorder(const platform::Bitmap& bitmap, int x, int y) {
    return x == 0 || y == 0 || x == bitmap.width() - 1 || y == bitmap.height() - 1;
}

// ---- Room surfaces ---------------------------------------------------------------

struct SurfaceCase {
    const char* file;
    float widthMetres;
    float heightMetres;
};

void PrintTo(const SurfaceCase& surface, std::ostream* out) { *out << surface.file; }

class RoomPicture : public testing::TestWithParam<SurfaceCase> {};

// Each picture is stretched once over its whole surface: its proportions must
// be the surface's or the room looks squashed, it must be opaque (the stage
// draws it source-over on black), and it must carry visible structure.
TEST_P(RoomPicture, fitsItsSurfaceIsOpaqueAndHasStructure) {
    const SurfaceCase& surface = GetParam();
    const auto texture = loadPicture(surface.file);
    ASSERT_NE(texture->getBitMap(), nullptr);
    const platform::Bitmap& bitmap = *texture->getBitMap();

    const float aspect = float(texture->getWidth()) / float(texture->getHeight());
    EXPECT_NEAR(aspect, surface.widthMetres / surface.heightMetres,
                0.01f * surface.widthMetres / surface.heightMetres);
    // Sharp at 1080p: at least 160 texels per metre.
    EXPECT_GE(float(texture->getWidth()), 160.0f * surface.widthMetres);

    EXPECT_EQ(
        firstPixelFailing(bitmap, [](int, int, std::uint32_t p) { return alphaOf(p) == 255; }), "")
        << "a pixel that is not opaque";

    double sum = 0.0, squares = 0.0;
    const double count = double(bitmap.width()) * bitmap.height();
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            const std::uint32_t p = bitmap.pixel(x, y);
            const double luminance = 0.2126 * redOf(p) + 0.7152 * greenOf(p) + 0.0722 * blueOf(p);
            sum += luminance;
            squares += luminance * luminance;
        }
    }
    const double mean = sum / count;
    EXPECT_GT(std::sqrt(squares / count - mean * mean), 6.0) << "looks like a flat colour";
    EXPECT_GT(mean, 60.0) << "too dark to show the lighting";
    EXPECT_LT(mean, 245.0) << "too bright to show the lighting";
}

INSTANTIATE_TEST_SUITE_P(Surfaces, RoomPicture,
                         testing::Values(SurfaceCase{"floor.png", 6.0f, 4.0f},
                                         SurfaceCase{"long-wall.png", 6.0f, 2.5f},
                                         SurfaceCase{"front-wall.png", 6.0f, 2.5f},
                                         SurfaceCase{"short-wall.png", 4.0f, 2.5f},
                                         SurfaceCase{"ceiling.png", 6.0f, 4.0f}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             std::erase(name, '-');
                             return name;
                         });

// ---- The ball and its shadow -------------------------------------------------------

// The sphere wraps the texture 32 tiles around and 16 from pole to pole, 16
// texels per tile: a check edge anywhere but on a tile boundary would run
// through the middle of a triangle and show as a jagged diagonal.
TEST(BallTexture, isOpaqueRedAndWhiteChecksOnTileBoundaries) {
    const auto texture = loadPicture("boingball_512x256.png");
    ASSERT_EQ(texture->getWidth(), 512);
    ASSERT_EQ(texture->getHeight(), 256);
    const platform::Bitmap& bitmap = *texture->getBitMap();
    const auto isRed = [](std::uint32_t p) { return redOf(p) - greenOf(p) > 96; };
    const auto isWhite = [](std::uint32_t p) {
        return redOf(p) > 200 && greenOf(p) > 200 && blueOf(p) > 200;
    };

    constexpr int tile = 16;
    // Each check is a block of whole tiles: every texel of a tile has the
    // class of the tile's first texel.
    EXPECT_EQ(firstPixelFailing(bitmap,
                                [&](int x, int y, std::uint32_t p) {
                                    const std::uint32_t first =
                                        bitmap.pixel(x / tile * tile, y / tile * tile);
                                    return alphaOf(p) == 255 && (isRed(p) || isWhite(p)) &&
                                           isRed(p) == isRed(first);
                                }),
              "")
        << "a texel that is not opaque red or white like the rest of its tile";

    // Neighbouring checks differ, so the colour changes somewhere along every
    // row and column of tiles, and in the same places in all of them.
    std::vector<bool> firstRow, firstColumn;
    for (int i = 0; i < 512 / tile; ++i) firstRow.push_back(isRed(bitmap.pixel(i * tile, 0)));
    for (int j = 0; j < 256 / tile; ++j) firstColumn.push_back(isRed(bitmap.pixel(0, j * tile)));
    EXPECT_NE(std::count(firstRow.begin(), firstRow.end(), true), 0);
    EXPECT_NE(std::count(firstRow.begin(), firstRow.end(), false), 0);
    EXPECT_NE(std::count(firstColumn.begin(), firstColumn.end(), true), 0);
    EXPECT_NE(std::count(firstColumn.begin(), firstColumn.end(), false), 0);
    for (int j = 0; j < 256 / tile; ++j) {
        for (int i = 0; i < 512 / tile; ++i) {
            const bool red = isRed(bitmap.pixel(i * tile, j * tile));
            EXPECT_EQ(red, firstRow[std::size_t(i)] == firstColumn[std::size_t(j)] ? firstRow[0]
                                                                                   : !firstRow[0])
                << "tile (" << i << ", " << j << ") breaks the checkerboard";
        }
    }
    // The texture closes around the ball: the last column of tiles and the
    // first are different checks, as everywhere else around.
    EXPECT_NE(firstRow.front(), firstRow.back());
}

// The shadow projector maps the ball's silhouette 110 texels from the
// picture's centre, and the stage clamps lookups to the picture's edge.
TEST(ShadowPicture, isADarkSoftDiscOfTheBallsRadiusThatVanishesBeforeTheBorder) {
    const auto texture = loadPicture("ball-shadow.png");
    ASSERT_EQ(texture->getWidth(), texture->getHeight());
    ASSERT_GE(texture->getWidth(), 400);
    const platform::Bitmap& bitmap = *texture->getBitMap();
    const float centre = float(texture->getWidth()) * 0.5f;

    // Zero alpha along the whole border (a clamped lookup outside the
    // projection would otherwise smear the border across the room) and well
    // inside it.
    EXPECT_EQ(
        firstPixelFailing(bitmap,
                          [&](int x, int y, std::uint32_t p) {
                              const float r =
                                  std::hypot(float(x) + 0.5f - centre, float(y) + 0.5f - centre);
                              return alphaOf(p) == 0 || (!onBorder(bitmap, x, y) && r < 180.0f);
                          }),
        "")
        << "a pixel with alpha on the border or beyond 180 texels from the centre";
    EXPECT_EQ(firstPixelFailing(bitmap,
                                [](int, int, std::uint32_t p) {
                                    return alphaOf(p) == 0 ||
                                           (redOf(p) < 16 && greenOf(p) < 16 && blueOf(p) < 16);
                                }),
              "")
        << "a shadow pixel that is not black";

    const int middle = alphaOf(bitmap.pixel(int(centre), int(centre)));
    EXPECT_GE(middle, int(0.55 * 255));
    EXPECT_LE(middle, int(0.75 * 255));

    // Along eight directions the alpha falls steadily and is about half the
    // middle's at the ball's radius.
    constexpr float pi = 3.14159265f;
    for (int direction = 0; direction < 8; ++direction) {
        const float angle = float(direction) * pi / 4.0f;
        const auto alphaAt = [&](float r) {
            return alphaOf(bitmap.pixel(int(std::floor(centre + r * std::cos(angle))),
                                        int(std::floor(centre + r * std::sin(angle)))));
        };
        const int atRadius = alphaAt(110.0f);
        EXPECT_NEAR(atRadius, middle / 2, middle / 8) << "direction " << direction;
        int previous = middle;
        for (float r = 0.0f; r < centre - 1.0f; r += 1.0f) {
            const int alpha = alphaAt(r);
            ASSERT_LE(alpha, previous + 1)
                << "rises at radius " << r << ", direction " << direction;
            previous = std::min(previous, alpha);
        }
    }
}

// ---- Pictures shown on the screen ------------------------------------------------

TEST(TitlePicture, fillsA1080pScreenAndIsOpaque) {
    const auto texture = loadPicture("zent-demo-title.png");
    ASSERT_EQ(texture->getWidth(), 1920);
    ASSERT_EQ(texture->getHeight(), 1080);
    EXPECT_EQ(firstPixelFailing(*texture->getBitMap(),
                                [](int, int, std::uint32_t p) { return alphaOf(p) == 255; }),
              "");
}

// Shown at its own size on the black screen: it fits 1080p, is opaque, and its
// edge is black so that no rectangle shows around it.
TEST(LoadingPicture, fitsA1080pScreenOpaqueWithABlackEdge) {
    const auto texture = loadPicture("zent-demo-loading.png");
    EXPECT_LE(texture->getWidth(), 1920);
    EXPECT_LE(texture->getHeight(), 1080);
    const platform::Bitmap& bitmap = *texture->getBitMap();
    EXPECT_EQ(firstPixelFailing(bitmap,
                                [&](int x, int y, std::uint32_t p) {
                                    return alphaOf(p) == 255 &&
                                           (!onBorder(bitmap, x, y) || (p & 0xffffff) == 0);
                                }),
              "");
}

// A translucent panel over the running demo: most of it is see-through dark
// panel, the text on it is solid, and outside its rounded corners nothing at
// all is drawn.
TEST(HelpPicture, isATranslucentPanelWithSolidTextAndClearSurroundings) {
    const auto texture = loadPicture("zent-demo-help.png");
    EXPECT_LE(texture->getWidth(), 1920);
    EXPECT_LE(texture->getHeight(), 1080);
    const platform::Bitmap& bitmap = *texture->getBitMap();

    EXPECT_EQ(firstPixelFailing(bitmap,
                                [&](int x, int y, std::uint32_t p) {
                                    return !onBorder(bitmap, x, y) || alphaOf(p) == 0;
                                }),
              "")
        << "a border pixel with alpha";
    const int w = bitmap.width(), h = bitmap.height();
    for (const auto& [x, y] :
         std::array<std::pair<int, int>, 4>{{{3, 3}, {w - 4, 3}, {3, h - 4}, {w - 4, h - 4}}})
        EXPECT_EQ(alphaOf(bitmap.pixel(x, y)), 0) << "corner (" << x << ", " << y << ")";

    int translucent = 0, solid = 0;
    double brightnessOfTranslucent = 0.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = bitmap.pixel(x, y);
            if (alphaOf(p) >= 250) ++solid;
            if (alphaOf(p) >= int(0.65 * 255) && alphaOf(p) <= int(0.85 * 255)) {
                ++translucent;
                brightnessOfTranslucent += (redOf(p) + greenOf(p) + blueOf(p)) / 3.0;
            }
        }
    }
    EXPECT_GT(translucent, w * h * 6 / 10);
    EXPECT_LT(brightnessOfTranslucent / translucent, 80.0) << "the panel is not dark";
    EXPECT_GT(solid, w * h / 100) << "no solid text on the panel";
}

// ---- The program's icons ----------------------------------------------------------

// A desktop shows the icon on any background: the ball fills the square,
// opaque in the middle, and the corners outside it are exactly transparent.
TEST(ProgramIcon, isTheCheckeredBallOnATransparentSquareAtEachSize) {
    for (const int side : {48, 128, 256}) {
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        SCOPED_TRACE(size);
        const auto texture = loadTexture(nullptr, (std::filesystem::path(VELMORA_ICON_DIR) /
                                                   "hicolor" / size / "apps" / "velmora.png")
                                                      .string());
        ASSERT_EQ(texture->getWidth(), side);
        ASSERT_EQ(texture->getHeight(), side);
        const platform::Bitmap& bitmap = *texture->getBitMap();
        for (const auto& [x, y] :
             {std::pair{0, 0}, {side - 1, 0}, {0, side - 1}, {side - 1, side - 1}})
            EXPECT_EQ(alphaOf(bitmap.pixel(x, y)), 0) << "corner (" << x << ", " << y << ")";
        EXPECT_EQ(alphaOf(bitmap.pixel(side / 2, side / 2)), 255);
        // The ball reaches close to every edge.
        EXPECT_EQ(alphaOf(bitmap.pixel(side / 2, side / 16)), 255);
        EXPECT_EQ(alphaOf(bitmap.pixel(side / 16, side / 2)), 255);
        int red = 0, light = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const std::uint32_t p = bitmap.pixel(x, y);
                if (alphaOf(p) < 255) continue;
                red += redOf(p) - greenOf(p) > 96;
                light += greenOf(p) > 160 && blueOf(p) > 160;
            }
        EXPECT_GT(red, side * side / 10) << "red checks";
        EXPECT_GT(light, side * side / 20) << "white checks";
    }
}

// ---- The bounce sound ----------------------------------------------------------------

TEST(BounceSound, isAShortStereo16BitAiffThudBelowFullScale) {
    const std::string path = (kDataFolder / "Sounds" / "bounce.aiff").string();
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_AIFF);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    const double seconds = double(info.frames) / info.samplerate;
    EXPECT_GE(seconds, 0.15);
    EXPECT_LE(seconds, 0.30);

    std::vector<short> samples(std::size_t(info.frames) * 2);
    const sf_count_t read = sf_readf_short(file, samples.data(), info.frames);
    sf_close(file);
    ASSERT_EQ(read, info.frames);

    int peak = 0;
    double squares = 0.0;
    double monoPeak = 0.0;
    for (sf_count_t i = 0; i < info.frames; ++i) {
        const int left = samples[std::size_t(i) * 2];
        const int right = samples[std::size_t(i) * 2 + 1];
        peak = std::max({peak, std::abs(left), std::abs(right)});
        squares += double(left) * left + double(right) * right;
        monoPeak = std::max(monoPeak, std::fabs((left + right) * 0.5));
    }
    // Around −3 dBFS: clearly audible, never clipping.
    EXPECT_GT(peak, int(0.5 * 32767)) << "quieter than -6 dBFS";
    EXPECT_LT(peak, int(0.9 * 32767)) << "louder than -1 dBFS";
    EXPECT_GT(std::sqrt(squares / (2.0 * info.frames)), 0.03 * 32767) << "nearly silent";
    // The loader mixes the channels to mono: they must not cancel out.
    EXPECT_GT(monoPeak, 0.4 * 32767);
    // It dies away: the last 5 ms are close to silence, so the end does not click.
    const sf_count_t tail = info.samplerate / 200;
    for (sf_count_t i = info.frames - tail; i < info.frames; ++i)
        ASSERT_LT(std::abs(samples[std::size_t(i) * 2]) + std::abs(samples[std::size_t(i) * 2 + 1]),
                  2 * 330)
            << "frame " << i;
}

// ---- The generator ---------------------------------------------------------------------

const std::vector<std::string> kGeneratedFiles = {"Textures/zent-demo-loading.png",
                                                  "Textures/zent-demo-title.png",
                                                  "Textures/zent-demo-help.png",
                                                  "Textures/floor.png",
                                                  "Textures/long-wall.png",
                                                  "Textures/front-wall.png",
                                                  "Textures/short-wall.png",
                                                  "Textures/ceiling.png",
                                                  "Textures/boingball_512x256.png",
                                                  "Textures/ball-shadow.png",
                                                  "Sounds/bounce.aiff"};

std::vector<char> contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RunResult {
    int exitCode = -1;
    std::string output;
};

// Runs the generator with one argument, capturing what it prints.
RunResult runGenerator(const std::filesystem::path& output) {
    const std::string command =
        std::string("'") + VELMORA_ASSETS_GENERATOR + "' '" + output.string() + "' 2>&1";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
    const int status = pclose(pipe);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

// The build's data are reproducible: a second run writes exactly the same
// bytes, and exactly the expected files (nothing half-written left behind).
TEST(AssetGenerator, writesTheSameFilesByteForByteOnEveryRun) {
    const test_support::TemporaryDirectory folder;
    const RunResult run = runGenerator(folder.path());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "");

    std::set<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
        if (entry.is_regular_file())
            written.insert(std::filesystem::relative(entry.path(), folder.path()).generic_string());
    EXPECT_EQ(written, std::set<std::string>(kGeneratedFiles.begin(), kGeneratedFiles.end()));

    for (const std::string& name : kGeneratedFiles)
        EXPECT_TRUE(contentsOf(folder / name) == contentsOf(kDataFolder / name)) << name;
}

// The build must stop when the data cannot be written, not go on without them.
TEST(AssetGenerator, failsWithAMessageWhenItCannotWrite) {
    const test_support::TemporaryDirectory folder;
    std::ofstream(folder / "occupied") << "a file where the output folder should go";
    const RunResult run = runGenerator(folder / "occupied" / "data");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output.rfind("ERROR: ", 0), 0u) << run.output;
}

}  // namespace
