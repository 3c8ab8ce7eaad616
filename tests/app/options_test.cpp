// The command line that stands in for the screen-mode requester.

#include <gtest/gtest.h>

#include "app/options.h"

namespace {

app::ParsedOptions parse(std::vector<std::string> arguments) { return app::parseOptions(arguments); }

TEST(Options, DefaultsToA1280By720Window) {
    const app::ParsedOptions parsed = parse({});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.width, 1280);
    EXPECT_EQ(parsed.options.height, 720);
    EXPECT_FALSE(parsed.options.headless);
    EXPECT_TRUE(parsed.options.vsync);
}

TEST(Options, RefusesBadInput) {
    const std::vector<std::vector<std::string>> bad = {
        {"--mode", "640"},        {"--mode", "640x"},     {"--mode", "x480"},     {"--mode", "319x200"},
        {"--mode", "320x199"},    {"--mode", "-640x480"}, {"--mode", "40000x200"}, {"--mode"},
        {"--fps", "0"},           {"--fps", "nan"},       {"--fps", "inf"},        {"--record-every", "0"},
        {"--keys", "1:jump"},     {"--keys", "x:h"},      {"--duration", "-1"},    {"--frames", "0"},
        {"--bogus"},              {"--data"},
    };
    for (const auto& arguments : bad) {
        std::string joined;
        for (const auto& a : arguments) joined += a + " ";
        EXPECT_NE(parse(arguments).error, "") << joined;
    }
}

// Frame rates and durations are accepted only where every period and end time
// fits in whole microseconds; the error line says what range is accepted.
TEST(Options, FrameRatesAndDurationsWithinTheirRanges) {
    const std::string fpsError = "--fps needs a frame rate from 0.001 to 10000";
    const std::string durationError =
        "--duration needs a number of seconds above 0 and at most 31536000 (a year)";
    const struct {
        const char* option;
        const char* value;
        std::string error;
    } cases[] = {
        {"--fps", "0.001", ""},
        {"--fps", "10000", ""},
        {"--fps", "0.0009", fpsError},
        {"--fps", "10000.5", fpsError},
        {"--fps", "1e-300", fpsError},
        {"--fps", "-60", fpsError},
        {"--fps", "nan", fpsError},
        {"--fps", "inf", fpsError},
        {"--duration", "0.001", ""},
        {"--duration", "31536000", ""},
        {"--duration", "31536000.5", durationError},
        {"--duration", "1e300", durationError},
        {"--duration", "0", durationError},
        {"--duration", "inf", durationError},
        {"--duration", "nan", durationError},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse({c.option, c.value}).error, c.error) << c.option << " " << c.value;
    }
}

// Found by fuzzing: an argument with a newline in it made a two-line error.
TEST(Options, ErrorsQuotingWhatWasTypedStayOneLine) {
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--bo\ngus"}, "unknown option '--bo\\ngus'"},
        {{"--mode", "640\tx\x1b"},
         "malformed mode '640\\tx\\x1B' (expected WIDTHxHEIGHT, e.g. 1280x720)"},
        {{"--keys", "1:h\r"},
         "key script item 1 \"1:h\\x0D\": unknown key \"h\\x0D\" (expected h, l, s, t, "
         "escape, left, right, up, down or close)"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.arguments).error, c.error);
}

TEST(Options, ReadsEveryOption) {
    const app::ParsedOptions parsed =
        parse({"--mode", "640x480", "--headless", "--fps", "30", "--record", "out", "--record-every", "5", "--keys",
               "1:h,2.5:left+,3:left-", "--duration", "4.5", "--data", "d", "--no-vsync", "--stats"});
    ASSERT_EQ(parsed.error, "");
    const app::Options& o = parsed.options;
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 480);
    EXPECT_TRUE(o.modeGiven);
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.framesPerSecond, 30.0);
    EXPECT_EQ(o.recordDirectory, "out");
    EXPECT_EQ(o.recordEvery, 5);
    EXPECT_EQ(o.script.size(), 4u);  // h press and release, left press, left release
    EXPECT_EQ(o.durationSeconds, 4.5);
    EXPECT_EQ(o.dataDirectory, "d");
    EXPECT_FALSE(o.vsync);
    EXPECT_TRUE(o.stats);
}

TEST(Options, BenchIsHeadlessAtFullHdUnlessAModeIsGiven) {
    app::ParsedOptions parsed = parse({"--bench"});
    EXPECT_TRUE(parsed.options.headless);
    EXPECT_EQ(parsed.options.width, 1920);
    EXPECT_EQ(parsed.options.height, 1080);
    EXPECT_EQ(parsed.options.benchFrames, 600);
    parsed = parse({"--bench", "--mode", "800x600", "--frames", "10"});
    EXPECT_EQ(parsed.options.width, 800);
    EXPECT_EQ(parsed.options.benchFrames, 10);
}

TEST(Options, VersionText) { EXPECT_STREQ(app::versionText(), "Velmora 1.3 (14.1.2012)"); }

}  // namespace
