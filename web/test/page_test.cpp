#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/bitmap.h"
#include "platform/picture.h"
#include "web/frame_hash.h"
#include "web/page_keys.h"
#include "web/query_arguments.h"

namespace {

using Arguments = std::vector<std::string>;

// ---- The query string as a command line ----

struct GoodQuery {
    const char* query;
    Arguments arguments;
    bool hash = false;
    bool autostart = false;
    std::vector<std::uint64_t> captures = {};
};

const GoodQuery kGoodQueries[] = {
    {"", {}},
    {"?", {}},
    {"?mode=640x400&headless&fps=50&duration=4&compositor=soft&threads=4&keys=1.0:h,2.0:l",
     {"--mode", "640x400", "--headless", "--fps", "50", "--duration", "4", "--compositor", "soft",
      "--threads", "4", "--keys", "1.0:h,2.0:l"}},
    // A flag bare or =1; =0 leaves it off; empty items are skipped.
    {"headless=1&&stats=0&no-vsync", {"--headless", "--no-vsync"}},
    // Page flags are not the program's.
    {"?hash&autostart=1&headless", {"--headless"}, true, true},
    {"?hash=0&autostart", {}, false, true},
    // Percent-encoding and '+' as a form writes them; a fragment is not the query.
    {"?keys=1%3Ah%2C2%3Al&mode=800x600#top", {"--keys", "1:h,2:l", "--mode", "800x600"}},
    {"?keys=1:h,+2:l", {"--keys", "1:h, 2:l"}},
    // An option with an argument but none given, and an unknown name, go to the
    // parser, which refuses them in its own words.
    {"?fps", {"--fps"}},
    {"?speed=2", {"--speed", "2"}},
    // Captured frames: indices sorted and kept once, encoded or not.
    {"?capture=180,0,150,180&headless", {"--headless"}, false, false, {0, 150, 180}},
    {"?capture=7%2C3", {}, false, false, {3, 7}},
};

TEST(PageQuery, BecomesTheCommandLine) {
    for (const GoodQuery& good : kGoodQueries) {
        SCOPED_TRACE(good.query);
        const web::PageRequest request = web::readQuery(good.query);
        EXPECT_EQ(request.error, "");
        EXPECT_EQ(request.arguments, good.arguments);
        EXPECT_EQ(request.hash, good.hash);
        EXPECT_EQ(request.autostart, good.autostart);
        EXPECT_EQ(request.captures, good.captures);
    }
}

struct RefusedQuery {
    const char* query;
    const char* error;
};

const RefusedQuery kRefusedQueries[] = {
    {"?headless&record=/tmp/x",
     "option 'record' cannot be used in a page: a page does not record (run velmora "
     "--headless --record)"},
    {"?record-every=2", "option 'record-every' cannot be used in a page: a page does not record"},
    {"?data=/usr", "option 'data' cannot be used in a page: the page's data comes with it"},
    {"?list-modes",
     "option 'list-modes' cannot be used in a page: a page has no display modes "
     "(the canvas takes --mode)"},
    {"?fullscreen",
     "option 'fullscreen' cannot be used in a page: a browser goes fullscreen only on a click "
     "or key (the button, F11)"},
    {"?headless=yes",
     "option 'headless' is a flag: give it as 'headless' or 'headless=1', not 'headless=yes'"},
    {"?hash=2", "option 'hash' is a flag: give it as 'hash' or 'hash=1', not 'hash=2'"},
    {"?=5", "a query item without a name: '=5'"},
    {"?capture",
     "option 'capture' takes frame indices separated by commas (e.g. 'capture=150,180'), not '': "
     "no index"},
    {"?capture=150,,180",
     "option 'capture' takes frame indices separated by commas (e.g. 'capture=150,180'), not "
     "'150,,180': an empty index"},
    {"?capture=-1",
     "option 'capture' takes frame indices separated by commas (e.g. 'capture=150,180'), not "
     "'-1': '-1' is not an index"},
    {"?capture=1.5",
     "option 'capture' takes frame indices separated by commas (e.g. 'capture=150,180'), not "
     "'1.5': '1.5' is not an index"},
    {"?capture=123456789",
     "option 'capture' takes frame indices separated by commas (e.g. 'capture=150,180'), not "
     "'123456789': '123456789' is too large"},
};

TEST(PageQuery, RefusesWhatAPageCannotDo) {
    for (const RefusedQuery& refused : kRefusedQueries) {
        SCOPED_TRACE(refused.query);
        EXPECT_EQ(web::readQuery(refused.query).error, refused.error);
    }
    // Each captured frame is kept whole in the page's memory: 64 at most.
    std::string many = "?capture=0";
    for (int i = 1; i < 64; ++i) many.append(",").append(std::to_string(i));
    EXPECT_EQ(web::readQuery(many).error, "");
    EXPECT_EQ(web::readQuery(many).captures.size(), 64u);
    const std::string error = web::readQuery(many + ",64").error;
    EXPECT_NE(error.find(": at most 64 frames"), std::string::npos) << error;
}

TEST(PageQuery, ParsesAsTheCommandLineDoes) {
    const web::PageRequest request =
        web::readQuery("?mode=640x400&headless&fps=50&duration=4&threads=4&keys=1.0:h");
    const app::ParsedOptions parsed = app::parseOptions(request.arguments);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.width, 640);
    EXPECT_EQ(parsed.options.height, 400);
    EXPECT_TRUE(parsed.options.headless);
    EXPECT_EQ(parsed.options.framesPerSecond, 50.0);
    EXPECT_EQ(parsed.options.durationSeconds, 4.0);
    EXPECT_EQ(parsed.options.threads, 4u);
    EXPECT_EQ(parsed.options.script.size(), 2u);

    // A bad value gets exactly the command line's message.
    const std::string badMode = app::parseOptions(web::readQuery("?mode=10x10").arguments).error;
    EXPECT_FALSE(badMode.empty());
    EXPECT_EQ(badMode, app::parseOptions({"--mode", "10x10"}).error);
}

TEST(PageQuery, PercentDecoding) {
    EXPECT_EQ(web::percentDecoded("%41%62+c"), "Ab c");
    EXPECT_EQ(web::percentDecoded("%e2%82%AC"), "\xE2\x82\xAC");
    // A '%' without two hex digits after it stays.
    EXPECT_EQ(web::percentDecoded("100%"), "100%");
    EXPECT_EQ(web::percentDecoded("%4"), "%4");
    EXPECT_EQ(web::percentDecoded("%zz1"), "%zz1");
}

// ---- The frame hash ----

TEST(FrameHash, IsFnv1a64) {
    const auto bytes = [](const std::string& text) {
        return web::fnv1a(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    };
    EXPECT_EQ(bytes(""), 0xcbf29ce484222325u);
    EXPECT_EQ(bytes("a"), 0xaf63dc4c8601ec8cu);
    EXPECT_EQ(bytes("foobar"), 0x85944171f73967e8u);
    EXPECT_EQ(web::hexDigits(0xaf63dc4c8601ec8cu), "af63dc4c8601ec8c");
    EXPECT_EQ(web::hexDigits(0x00000000000000abu), "00000000000000ab");
}

// The hash is over the bytes the frame writer stores: a frame encoded as an
// opaque PNG and decoded to RGB hashes the same, whatever the alpha and the
// rows' padding hold.
TEST(FrameHash, MatchesTheRecordedPng) {
    const int width = 5;  // rows padded to 64 bytes: 11 words past each row
    const int height = 3;
    std::unique_ptr<platform::Bitmap> frame = platform::Bitmap::allocate(width, height);
    ASSERT_TRUE(frame);
    std::uint32_t value = 0x01234567u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < frame->stride(); ++x) {
            value = value * 1664525u + 1013904223u;
            frame->row(y)[x] = value;  // alpha anything, padding filled too
        }
    }

    platform::PngEncoding encoding;
    encoding.opaque = true;
    std::vector<unsigned char> png;
    ASSERT_TRUE(
        platform::encodePng(frame->row(0), width, height, frame->bytesPerRow(), encoding, png));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));

    EXPECT_EQ(web::frameHash(*frame), web::fnv1a(rgb.data(), rgb.size()));
    // A captured frame is those bytes.
    EXPECT_EQ(web::frameRgb(*frame), rgb);
    // Only the pixels count: the padding changes nothing, a pixel's red does.
    frame->row(1)[width] ^= 0xFFu;
    const std::uint64_t before = web::frameHash(*frame);
    EXPECT_EQ(before, web::fnv1a(rgb.data(), rgb.size()));
    frame->row(2)[4] ^= 0x00010000u;
    EXPECT_NE(web::frameHash(*frame), before);
}

// ---- The page's keys ----

web::PageKey key(const char* name, const char* code, bool alt = false) {
    web::PageKey k;
    k.key = name;
    k.code = code;
    k.alt = alt;
    return k;
}

TEST(PageKeys, CharactersTheDemoReads) {
    const struct {
        const char* key;
        std::string characters;
    } cases[] = {
        {"h", "h"},
        {"H", "H"},
        {"l", "l"},
        {"s", "s"},
        {"t", "t"},
        {"Escape", "\033"},
        {"ArrowUp", "\233A"},
        {"ArrowDown", "\233B"},
        {"ArrowRight", "\233C"},
        {"ArrowLeft", "\233D"},
        {"Enter", "\r"},
        {" ", " "},
        // Nothing for keys that type no ASCII character.
        {"F5", ""},
        {"Shift", ""},
        {"\xC3\xA9", ""},
        {"Dead", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(web::charactersOfKey(key(c.key, "")), c.characters);
    }
}

// Each step: a key pressed or released, and what the page makes of it.
struct KeyStep {
    web::PageKey key;
    bool pressed;
    const char* event;  // "P h", "R \233A", or "" for none
    bool toggles;
};

std::string describe(const web::KeyTranslation& translation) {
    if (!translation.event) return "";
    return std::string(translation.event->pressed ? "P " : "R ") + translation.event->characters;
}

void play(const std::vector<KeyStep>& steps) {
    web::KeyTranslator translator;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i) + ": " + steps[i].key.key);
        const web::KeyTranslation translation =
            translator.translate(steps[i].key, steps[i].pressed);
        EXPECT_EQ(describe(translation), steps[i].event);
        EXPECT_EQ(translation.toggleFullscreen, steps[i].toggles);
    }
}

TEST(PageKeys, PressesAndReleasesReachTheDemo) {
    play({{key("h", "KeyH"), true, "P h", false},
          {key("h", "KeyH"), false, "R h", false},
          {key("ArrowLeft", "ArrowLeft"), true, "P \233D", false},
          {key("ArrowLeft", "ArrowLeft"), false, "R \233D", false}});
}

TEST(PageKeys, FullscreenTogglesAreSwallowed) {
    // F11, and Alt+Enter even when Alt goes up before Enter.
    play({{key("F11", "F11"), true, "", true},
          {key("F11", "F11"), false, "", false},
          {key("Enter", "Enter", true), true, "", true},
          {key("Enter", "Enter", false), false, "", false},
          // Enter alone is a key like any other.
          {key("Enter", "Enter"), true, "P \r", false}});
}

TEST(PageKeys, RepeatsAndReleasesWithoutAPressAreDropped) {
    web::PageKey repeated = key("h", "KeyH");
    repeated.repeat = true;
    // The release of the key that took the start layer: its press went there.
    play({{key("l", "KeyL"), false, "", false},
          {key("h", "KeyH"), true, "P h", false},
          {repeated, true, "", false},
          {key("h", "KeyH"), false, "R h", false},
          {key("h", "KeyH"), false, "", false}});
}

TEST(PageKeys, ModifiersBecomeTheQualifier) {
    web::PageKey shifted = key("H", "KeyH");
    shifted.shift = true;
    shifted.control = true;
    shifted.keyCode = 72;
    web::KeyTranslator translator;
    const web::KeyTranslation translation = translator.translate(shifted, true);
    ASSERT_TRUE(translation.event);
    EXPECT_EQ(translation.event->qualifier, web::kShiftQualifier | web::kControlQualifier);
    EXPECT_EQ(translation.event->rawCode, 72u);
    EXPECT_TRUE(translation.handled);
}

}  // namespace
