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
        {"--bogus"},              {"--data"},             {"--record-level", "10"}, {"--record-level", "-1"},
        {"--record-threads", "0"}, {"--record"},
    };
    for (const auto& arguments : bad) {
        std::string joined;
        for (const auto& a : arguments) joined += a + " ";
        EXPECT_NE(parse(arguments).error, "") << joined;
    }
}

TEST(Options, ReadsEveryOption) {
    const app::ParsedOptions parsed =
        parse({"--mode", "640x480", "--headless", "--fps", "30", "--record", "out", "--record-every", "5",
               "--record-level", "4", "--record-threads", "3", "--keys",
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
    EXPECT_EQ(o.recordLevel, 4);
    EXPECT_EQ(o.recordThreads, 3);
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
