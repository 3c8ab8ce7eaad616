// The command line that stands in for the screen-mode requester.

#include "app/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/option_table.h"

namespace {

// Lets a test write its command line as a braced list. The list holds the options alone, with no
// program name in front.
app::ParsedOptions parse(std::vector<std::string> arguments) {
    return app::parseOptions(arguments);
}

TEST(Options, DefaultsToA1280By720Window) {
    const app::ParsedOptions parsed = parse({});
    // An empty error is how the parser reports success. The assertion stops the test here
    // otherwise, so the fields are judged only after a good parse.
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.width, 1280);
    EXPECT_EQ(parsed.options.height, 720);
    EXPECT_FALSE(parsed.options.headless);
    EXPECT_TRUE(parsed.options.vsync);
}

TEST(Options, RefusesBadInput) {
    // Each entry is wrong in one way, so that no other fault can hide a check that has gone
    // missing: 319x200 and 320x199 each put a single dimension one below its limit, and --mode,
    // --data and --record also appear with their value left out. Only the presence of an error is
    // tested here, not its wording.
    const std::vector<std::vector<std::string>> bad = {
        {"--mode", "640"},
        {"--mode", "640x"},
        {"--mode", "x480"},
        {"--mode", "319x200"},
        {"--mode", "320x199"},
        {"--mode", "-640x480"},
        {"--mode", "40000x200"},
        {"--mode"},
        {"--fps", "0"},
        {"--fps", "nan"},
        {"--fps", "inf"},
        {"--record-every", "0"},
        {"--keys", "1:jump"},
        {"--keys", "x:h"},
        {"--duration", "-1"},
        {"--frames", "0"},
        {"--bogus"},
        {"--data"},
        {"--record-level", "10"},
        {"--record-level", "-1"},
        {"--record-threads", "0"},
        {"--record"},
        {"--record", "frames"},  // a window run is not recorded
    };
    for (const auto& arguments : bad) {
        // Rebuilds the command line for the failure message, which would not otherwise say which
        // entry was accepted.
        std::string joined;
        for (const auto& a : arguments) joined += a + " ";
        EXPECT_NE(parse(arguments).error, "") << joined;
    }
}

// Frame rates and durations are accepted only where every period and end time
// fits in whole microseconds; the error line says what range is accepted.
TEST(Options, FrameRatesAndDurationsWithinTheirRanges) {
    // 10000 frames per second is a period of 100 microseconds and 0.001 is one of 1000 seconds;
    // 31536000 seconds are 365 days of 86400.
    const std::string fpsError = "--fps needs a frame rate from 0.001 to 10000";
    const std::string durationError =
        "--duration needs a number of seconds above 0 and at most 31536000 (a year)";
    // An empty error marks a value that must be accepted. The limits themselves are tried along
    // with values just outside them, except that a duration of 0 is itself refused. nan has its
    // own rows because it compares false with both limits, so a check for "too small or too large"
    // would let it through.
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
    // The doubled backslashes expect the escape spelled out: a newline in the argument comes back
    // as the two characters \n, and the byte 0x1b as the four characters \x1B. Newline and tab
    // have short forms, while a carriage return is written in hexadecimal. The key script error
    // quotes its input twice, as the item and as the key, and both must be escaped.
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
    // All the options share one command line, so one that took too many or too few arguments would
    // upset those after it. --headless has to be there because --record is refused without it.
    const app::ParsedOptions parsed =
        parse({"--mode", "640x480", "--headless", "--fps", "30", "--record", "out",
               "--record-every", "5", "--record-level", "4", "--record-threads", "3", "--keys",
               "1:h,2.5:left+,3:left-", "--duration", "4.5", "--data", "d", "--no-vsync",
               "--stats"});
    ASSERT_EQ(parsed.error, "");
    const app::Options& o = parsed.options;
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 480);
    // The size alone cannot tell this, since --mode 1280x720 gives the same numbers as no --mode
    // at all.
    EXPECT_TRUE(o.modeGiven);
    EXPECT_TRUE(o.headless);
    // Exact comparison is sound because 30.0, like 4.5 below, has an exact binary form.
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
    // With neither --headless nor --mode given, --bench has to switch the first on and replace the
    // usual 1280x720 by itself.
    app::ParsedOptions parsed = parse({"--bench"});
    EXPECT_TRUE(parsed.options.headless);
    EXPECT_EQ(parsed.options.width, 1920);
    EXPECT_EQ(parsed.options.height, 1080);
    EXPECT_EQ(parsed.options.benchFrames, 600);
    // --bench stands first here, so values given after it must still replace its own size and its
    // 600 frames.
    parsed = parse({"--bench", "--mode", "800x600", "--frames", "10"});
    EXPECT_EQ(parsed.options.width, 800);
    EXPECT_EQ(parsed.options.benchFrames, 10);
}

// ---- The option table ------------------------------------------------------------

// A valid command line for each option of the table. An option added to the
// table needs one here, which shows that the parser handles it.
const std::map<std::string, std::vector<std::string>> kValidUse = {
    {"--mode", {"--mode", "640x480"}},
    {"--fullscreen", {"--fullscreen"}},
    {"--no-vsync", {"--no-vsync"}},
    {"--headless", {"--headless"}},
    {"--fps", {"--fps", "30"}},
    {"--duration", {"--duration", "2"}},
    {"--record", {"--record", "frames", "--headless"}},
    {"--record-every", {"--record-every", "3"}},
    {"--record-level", {"--record-level", "0"}},
    {"--record-threads", {"--record-threads", "2"}},
    {"--keys", {"--keys", "1:h"}},
    {"--bench", {"--bench"}},
    {"--frames", {"--frames", "10"}},
    {"--stats", {"--stats"}},
    {"--data", {"--data", "d"}},
    {"--list-modes", {"--list-modes"}},
    {"--version", {"--version"}},
    {"--help", {"--help"}},
    {"--compositor", {"--compositor", "reference"}},
    {"--threads", {"--threads", "2"}},
};

// Goes from the table to the parser; the next test goes the other way, and together they keep the
// two lists equal.
TEST(OptionTable, ListsOnlyOptionsTheParserHandles) {
    for (const app::OptionDescription& option : app::optionTable()) {
        const std::string name(option.name);
        const auto use = kValidUse.find(name);
        // Has to stop the test, as use is dereferenced next and the end iterator must not be.
        ASSERT_NE(use, kValidUse.end()) << name << " is in the option table but has no test use";
        EXPECT_EQ(parse(use->second).error, "") << name;
        if (!option.shortName.empty()) {
            std::vector<std::string> shortUse = use->second;
            // Only the first argument is replaced, so each entry of kValidUse must begin with the
            // option it is filed under: {"--help"} becomes {"-h"}, and any value stays in place.
            shortUse[0] = option.shortName;
            EXPECT_EQ(parse(shortUse).error, "") << option.shortName;
        }
        EXPECT_FALSE(option.description.empty()) << name;
        EXPECT_EQ(option.name.substr(0, 2), "--") << name;
    }
}

// Every option name the parser compares an argument with, read from its
// source: one missing from the table would be refused as unknown, and missing
// from --help and the manual page.
TEST(OptionTable, ListsEveryOptionTheParserReads) {
    // The macro has to be defined by the build as the path of the parser's source, which must be
    // readable when the test runs.
    std::ifstream in(VELMORA_OPTIONS_SOURCE);
    ASSERT_TRUE(in) << VELMORA_OPTIONS_SOURCE;
    const std::string source{std::istreambuf_iterator<char>(in), {}};
    // The delimiter re is needed because the pattern contains )" itself, which would end a plain
    // raw string. Only comparisons spelled exactly this way, spaces included, are found, in both
    // the -h and the --help form.
    const std::regex compared(R"re(argument == "(-[-a-z0-9]*)")re");
    std::set<std::string> parsed;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), compared);
         it != std::sregex_iterator(); ++it)
        parsed.insert((*it)[1]);
    // Keeps the loop below from passing on nothing: if the parser spelled its comparisons
    // differently, the set would be empty and no name would be checked.
    EXPECT_GE(parsed.size(), kValidUse.size());
    for (const std::string& name : parsed)
        EXPECT_NE(app::findOption(name), nullptr)
            << "the parser reads " << name << ", which the option table does not list";
}

TEST(OptionTable, RefusesAnOptionItDoesNotList) {
    EXPECT_EQ(parse({"--mode", "640x480", "--no-such"}).error, "unknown option '--no-such'");
    EXPECT_EQ(app::findOption("--no-such"), nullptr);
    // Compares addresses, so both names must lead to the same table entry.
    EXPECT_EQ(app::findOption("-h"), app::findOption("--help"));
}

// One line per option: synopsis, what it does, its default, under its group's
// heading and in the table's order of groups.
TEST(Help, ShowsEveryOptionOnOneLineUnderItsGroup) {
    const std::string help = app::helpText();
    std::vector<std::string> lines;
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Usage: velmora [OPTION]...");

    std::size_t previousGroupLine = 0;
    for (const app::OptionDescription& option : app::optionTable()) {
        const std::string synopsis = app::optionSynopsis(option);
        // The two spaces on each side make the match a whole column, not a part of some longer
        // synopsis.
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& text) {
            return text.find("  " + synopsis + "  ") != std::string::npos;
        });
        ASSERT_NE(line, lines.end()) << synopsis;
        EXPECT_NE(line->find(option.description), std::string::npos) << *line;
        if (!option.defaultValue.empty()) {
            EXPECT_NE(line->find("(default: " + std::string(option.defaultValue) + ")"),
                      std::string::npos)
                << *line;
        }
        const std::string heading = std::string(app::groupTitle(option.group)) + ":";
        const auto group = std::find(lines.begin(), lines.end(), heading);
        ASSERT_NE(group, lines.end()) << heading;
        EXPECT_LT(group, line) << synopsis << " before its heading";
        // std::find returns the end of its range when nothing matches, so equality means that no
        // blank line, which would close the group, lies between the heading and the option.
        EXPECT_TRUE(std::find(group, line, "") == line) << synopsis << " outside its group";
        // Options of one group find the same heading again, hence "not before" rather than
        // "after". A table that returned to an earlier group would fail here.
        EXPECT_GE(std::size_t(group - lines.begin()), previousGroupLine) << heading;
        previousGroupLine = std::size_t(group - lines.begin());
    }
}

TEST(Help, UsageAfterAnErrorPointsToHelp) {
    // The first line is the one that helpText() also opens with.
    EXPECT_EQ(app::usageText(),
              "Usage: velmora [OPTION]...\nTry 'velmora --help' for more information.\n");
}

// EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
TEST(Options, VersionText) { EXPECT_STREQ(app::versionText(), "Velmora 1.3 (14.1.2012)"); }

}  // namespace
