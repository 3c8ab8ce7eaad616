// The command line that stands in for the screen-mode requester.

#include "app/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <variant>

#include "app/option_table.h"

namespace {

// Forwards to the real parser. The list starts at the first option, with no program name, so an
// empty list is a bare command line. Taking the vector by value lets the tests write the arguments
// as a braced list. The result carries both the options and the error line, and an empty error
// means the command line was accepted.
app::ParsedOptions parse(std::vector<std::string> arguments) {
    return app::parseOptions(arguments);
}

TEST(Options, DefaultsToA1280By720Window) {
    const app::ParsedOptions parsed = parse({});
    // ASSERT rather than EXPECT, so that a refused command line stops the test here and the
    // options below are not judged for nothing.
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.width, 1280);
    EXPECT_EQ(parsed.options.height, 720);
    EXPECT_FALSE(parsed.options.headless);
    EXPECT_TRUE(parsed.options.vsync);
}

// Every refusal is one line that says what the option needs.
TEST(Options, RefusesBadInputWithALineThatSaysWhatIsNeeded) {
    // A missing value and an unreadable one get different lines: the first says what --mode needs,
    // the second quotes what was typed.
    const std::string modeNeeded = "--mode needs a screen mode WIDTHxHEIGHT";
    const std::string malformed640 = "malformed mode '640' (expected WIDTHxHEIGHT, e.g. 1280x720)";
    // Many cases sit one step outside a bound: 319x200 and 320x199 each break one side of the
    // smallest mode. -640 is read as a number and is therefore too small, not malformed. 40000 is
    // read and then refused as too large, while 99999999999 does not fit a 32-bit int and counts
    // as malformed. "--record-every 1.5" comes without --record and still gets the range line, so
    // a bad value is reported ahead of a missing companion option.
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--mode", "640"}, malformed640},
        {{"--mode", "640x"}, "malformed mode '640x' (expected WIDTHxHEIGHT, e.g. 1280x720)"},
        {{"--mode", "x480"}, "malformed mode 'x480' (expected WIDTHxHEIGHT, e.g. 1280x720)"},
        {{"--mode", "319x200"}, "mode '319x200' is too small (at least 320x200)"},
        {{"--mode", "320x199"}, "mode '320x199' is too small (at least 320x200)"},
        {{"--mode", "-640x480"}, "mode '-640x480' is too small (at least 320x200)"},
        {{"--mode", "40000x200"}, "mode '40000x200' is too large"},
        {{"--mode", "99999999999x200"},
         "malformed mode '99999999999x200' (expected WIDTHxHEIGHT, e.g. 1280x720)"},
        {{"--mode"}, modeNeeded},
        {{"--record-every", "0", "--record", "r", "--headless"},
         "--record-every needs a whole number of at least 1"},
        {{"--record-every", "1.5"}, "--record-every needs a whole number of at least 1"},
        {{"--record-every", "3000000000"}, "--record-every needs a whole number of at least 1"},
        {{"--record-level", "10"}, "--record-level needs a compression level from 0 to 9"},
        {{"--record-level", "-1"}, "--record-level needs a compression level from 0 to 9"},
        {{"--record-threads", "0"}, "--record-threads needs a whole number from 1 to 64"},
        {{"--record-threads", "65"}, "--record-threads needs a whole number from 1 to 64"},
        {{"--threads", "0"}, "--threads needs a whole number from 1 to 256"},
        {{"--threads", "257"}, "--threads needs a whole number from 1 to 256"},
        {{"--threads", "-1"}, "--threads needs a whole number from 1 to 256"},
        {{"--frames", "0"}, "--frames needs a whole number of at least 1"},
        {{"--keys", "1:jump"},
         "key script item 1 \"1:jump\": unknown key \"jump\" (expected h, l, s, t, escape, "
         "left, right, up, down or close)"},
        {{"--keys"}, "--keys needs a script"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--data"}, "--data needs a folder"},
        {{"--data", ""}, "--data needs a folder"},
        {{"--record"}, "--record needs a folder or a video file name"},
        {{"--record", "", "--headless"}, "--record needs a folder or a video file name"},
        {{"--compositor", "fast"}, "--compositor needs one of soft, parallel, reference, gl"},
        {{"--compositor"}, "--compositor needs one of soft, parallel, reference, gl"},
    };
    for (const auto& c : cases) {
        std::string joined;
        // The cases have no names, so the command line itself, joined with spaces, identifies the
        // one that failed.
        for (const auto& a : c.arguments) joined += a + " ";
        EXPECT_EQ(parse(c.arguments).error, c.error) << joined;
    }
}

// The bounds themselves are accepted.
TEST(Options, AcceptsTheBoundsOfEveryRange) {
    // A pointer to member names the field each case fills, so one loop can check different
    // options. It fits int fields only, which is why --threads, compared as unsigned, is checked
    // after the loop. 2147483647 is the largest 32-bit int, the end of what --record-every can
    // hold.
    const struct {
        std::vector<std::string> arguments;
        int app::Options::*field;
        int value;
    } cases[] = {
        {{"--record-level", "0"}, &app::Options::recordLevel, 0},
        {{"--record-level", "9"}, &app::Options::recordLevel, 9},
        {{"--record-threads", "1"}, &app::Options::recordThreads, 1},
        {{"--record-threads", "64"}, &app::Options::recordThreads, 64},
        {{"--record-every", "2147483647"}, &app::Options::recordEvery, 2147483647},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        // The --record-... options are refused without --record, and --record is refused without
        // --headless, so both are added to every case. They go at the end, after the option that
        // depends on them.
        arguments.insert(arguments.end(), {"--record", "r", "--headless"});
        const app::ParsedOptions parsed = parse(arguments);
        EXPECT_EQ(parsed.error, "") << c.arguments[0] << " " << c.arguments[1];
        EXPECT_EQ(parsed.options.*c.field, c.value) << c.arguments[0] << " " << c.arguments[1];
    }
    EXPECT_EQ(parse({"--threads", "256"}).options.threads, 256u);
    EXPECT_EQ(parse({"--threads", "1"}).options.threads, 1u);
    EXPECT_EQ(parse({"--mode", "320x200"}).options.height, 200);
}

// An option that cannot take effect is refused, not dropped unseen; given what
// it needs, it is accepted. --bench is a headless run.
TEST(Options, RefusesOptionsThatCannotTakeEffect) {
    // An empty error marks a combination that must be accepted. --fps is tried on both sides of
    // --headless because a need is judged on the whole command line, not on what came before the
    // option. The --bench cases give no --headless and pass, since --bench supplies it.
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--record", "frames"}, "--record needs --headless (a window run is not recorded)"},
        {{"--fps", "30"}, "--fps needs --headless (a window runs on the real clock)"},
        {{"--frames", "10"}, "--frames needs --bench (only the benchmark counts frames)"},
        {{"--frames", "10", "--headless"},
         "--frames needs --bench (only the benchmark counts frames)"},
        {{"--headless", "--record-every", "2"},
         "--record-every needs --record (nothing is recorded without it)"},
        {{"--headless", "--record-level", "3"},
         "--record-level needs --record (nothing is recorded without it)"},
        {{"--headless", "--record-threads", "3"},
         "--record-threads needs --record (nothing is recorded without it)"},
        {{"--fps", "30", "--headless"}, ""},
        {{"--headless", "--fps", "30"}, ""},
        {{"--bench", "--fps", "30"}, ""},
        {{"--frames", "10", "--bench"}, ""},
        {{"--record-every", "2", "--record", "f", "--headless"}, ""},
        {{"--bench", "--record", "f", "--record-level", "0", "--record-threads", "2"}, ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.arguments) joined += a + " ";
        EXPECT_EQ(parse(c.arguments).error, c.error) << joined;
    }
}

// Frame rates and durations are accepted only where every period and end time
// fits in whole microseconds; the error line says what range is accepted.
TEST(Options, FrameRatesAndDurationsWithinTheirRanges) {
    const std::string fpsError = "--fps needs a frame rate from 0.001 to 10000";
    const std::string durationError =
        "--duration needs a number of seconds above 0 and at most 31536000";
    // Each range is tried at its ends and just outside. At 0.001 fps a period is 1000 s, or
    // 1000000000 microseconds; at 10000 fps it is 100. 31536000 s is 365 days of 86400 s. "nan"
    // needs its own case because it compares false with both bounds, so a check that only asks
    // whether the value is below or above them would let it through. "1e-300" is positive and
    // finite, yet its period would fit no integer.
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
        // --headless is there for --fps, which is refused in a window run; --duration does not
        // need it.
        EXPECT_EQ(parse({c.option, c.value, "--headless"}).error, c.error)
            << c.option << " " << c.value;
    }
}

// Found by fuzzing: an argument with a newline in it made a two-line error.
TEST(Options, ErrorsQuotingWhatWasTypedStayOneLine) {
    // A newline and a tab are shown as \n and \t, other control characters as \x and two
    // upper-case hex digits: 0x1B becomes \x1B and a carriage return \x0D. The key script line
    // quotes the typed text twice, once as the item and once as the key, and both places must be
    // escaped.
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
    // The numbers all differ (7 threads, 30 fps, every 5th, level 4, 3 recording threads, 4.5 s),
    // so a value stored in the wrong field shows up below. Keep them distinct when adding an
    // option.
    const app::ParsedOptions parsed = parse({"--mode",
                                             "640x480",
                                             "--headless",
                                             "--threads",
                                             "7",
                                             "--compositor",
                                             "parallel",
                                             "--fps",
                                             "30",
                                             "--record",
                                             "out",
                                             "--record-every",
                                             "5",
                                             "--record-level",
                                             "4",
                                             "--record-threads",
                                             "3",
                                             "--keys",
                                             "1:h,2.5:left+,3:left-",
                                             "--duration",
                                             "4.5",
                                             "--data",
                                             "d",
                                             "--no-vsync",
                                             "--stats"});
    ASSERT_EQ(parsed.error, "");
    const app::Options& o = parsed.options;
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 480);
    // Width and height alone cannot tell a typed 1280x720 from the default one, so the parser also
    // notes that a mode was given.
    EXPECT_TRUE(o.modeGiven);
    EXPECT_TRUE(o.headless);
    // 30 and 4.5 are exact in binary floating point, so comparing them with == is sound here.
    EXPECT_EQ(o.framesPerSecond, 30.0);
    EXPECT_EQ(o.recordDirectory, "out");
    EXPECT_EQ(o.recordEvery, 5);
    EXPECT_EQ(o.recordLevel, 4);
    EXPECT_EQ(o.recordThreads, 3);
    // A bare key name is a whole tap and makes two events, while a trailing + or - makes one, so
    // the three items give 2 + 1 + 1 = 4.
    EXPECT_EQ(o.script.size(), 4u);  // h press and release, left press, left release
    EXPECT_EQ(o.durationSeconds, 4.5);
    EXPECT_EQ(o.dataDirectory, "d");
    EXPECT_FALSE(o.vsync);
    EXPECT_TRUE(o.stats);
    EXPECT_EQ(o.threads, 7u);
    EXPECT_EQ(o.compositor, "parallel");
}

// --bench changes the default size from 1280x720 to 1920x1080, but a size given with --mode wins.
// The same holds for the frame count: 600 unless --frames says otherwise.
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

// ---- The option table ------------------------------------------------------------

// A valid command line for each option of the table. An option added to the
// table needs one here, which shows that the parser handles it.
const std::map<std::string, std::vector<std::string>> kValidUse = {
    {"--mode", {"--mode", "640x480"}},
    {"--fullscreen", {"--fullscreen"}},
    {"--no-vsync", {"--no-vsync"}},
    {"--headless", {"--headless"}},
    {"--fps", {"--fps", "30", "--headless"}},
    {"--duration", {"--duration", "2"}},
    {"--record", {"--record", "frames", "--headless"}},
    {"--record-every", {"--record-every", "3", "--record", "f", "--headless"}},
    {"--record-level", {"--record-level", "0", "--record", "f", "--headless"}},
    {"--record-threads", {"--record-threads", "2", "--record", "f", "--headless"}},
    {"--keys", {"--keys", "1:h"}},
    {"--bench", {"--bench"}},
    {"--frames", {"--frames", "10", "--bench"}},
    {"--stats", {"--stats"}},
    {"--data", {"--data", "d"}},
    {"--list-modes", {"--list-modes"}},
    {"--version", {"--version"}},
    {"--help", {"--help"}},
    {"--compositor", {"--compositor", "reference"}},
    {"--threads", {"--threads", "2"}},
};

TEST(OptionTable, ListsOnlyOptionsTheParserHandles) {
    // The walk goes from the table to kValidUse, so a new table entry without a sample command
    // line fails here by name.
    for (const app::OptionDescription& option : app::optionTable()) {
        const std::string name(option.name);
        const auto use = kValidUse.find(name);
        // This has to be an ASSERT: the next line dereferences the iterator, which must not be
        // end().
        ASSERT_NE(use, kValidUse.end()) << name << " is in the option table but has no test use";
        EXPECT_EQ(parse(use->second).error, "") << name;
        if (!option.shortName.empty()) {
            std::vector<std::string> shortUse = use->second;
            // Every sample in kValidUse begins with the option itself, so replacing element 0
            // swaps in the short spelling and keeps the values and companion options. For example,
            // {"--help"} becomes {"-h"}.
            shortUse[0] = option.shortName;
            EXPECT_EQ(parse(shortUse).error, "") << option.shortName;
        }
        EXPECT_FALSE(option.description.empty()) << name;
        EXPECT_EQ(option.name.substr(0, 2), "--") << name;
    }
}

// The parser reads each entry's field by its kind: an entry whose field does
// not fit its kind, or that needs an option the table lacks, would fail only
// when someone types it.
TEST(OptionTable, EveryEntrysFieldFitsItsKind) {
    using Kind = app::ArgumentKind;
    for (const app::OptionDescription& option : app::optionTable()) {
        const std::string name(option.name);
        // The field is a variant of pointers to members of Options, one alternative per member
        // type. The checks below therefore prove that the type suits the kind, not that the
        // pointer names the right member.
        const app::OptionField& field = option.field;
        // There is no default branch, so a kind added to ArgumentKind gets no field check until it
        // has a case here.
        switch (option.kind) {
            case Kind::Flag:
                EXPECT_TRUE(std::holds_alternative<bool app::Options::*>(field)) << name;
                EXPECT_TRUE(option.argument.empty()) << name;
                break;
            // A mode fills several members (width, height and modeGiven), which no single member
            // pointer can name, so the entry holds the empty alternative.
            case Kind::Mode:
                EXPECT_TRUE(std::holds_alternative<std::monostate>(field)) << name;
                break;
            case Kind::WholeNumber:
                EXPECT_TRUE(std::holds_alternative<int app::Options::*>(field) ||
                            std::holds_alternative<unsigned app::Options::*>(field))
                    << name;
                break;
            // An optional field can tell "not given" apart from every number that could be typed.
            case Kind::Number:
                EXPECT_TRUE(std::holds_alternative<double app::Options::*>(field) ||
                            std::holds_alternative<std::optional<double> app::Options::*>(field))
                    << name;
                break;
            // Both kinds keep the typed string. They differ in what is accepted: a compositor must
            // be one of the listed names.
            case Kind::Text:
            case Kind::Compositor:
                EXPECT_TRUE(std::holds_alternative<std::string app::Options::*>(field)) << name;
                break;
            // The script is stored as the events parsed from it, not as the typed text.
            case Kind::KeyScript:
                EXPECT_TRUE(
                    std::holds_alternative<std::vector<platform::ScriptedEvent> app::Options::*>(
                        field))
                    << name;
                break;
        }
        // Every kind except Flag takes a value, so its entry must name the argument and carry a
        // noun for the value.
        if (option.kind != Kind::Flag) {
            EXPECT_FALSE(option.argument.empty()) << name;
            EXPECT_FALSE(option.valueNoun.empty()) << name;
        }
        // The needed option is named by text, which the compiler cannot check, so a misspelt or
        // removed name shows up here as a null lookup. The reason must not be empty, because a
        // refusal has to say why the other option is needed.
        if (!option.needs.empty()) {
            EXPECT_NE(app::findOption(option.needs), nullptr) << name << " needs " << option.needs;
            EXPECT_FALSE(option.needsReason.empty()) << name;
        }
    }
}

TEST(OptionTable, RefusesAnOptionItDoesNotList) {
    // The valid --mode in front shows that one unknown option refuses the whole command line,
    // wherever it stands.
    EXPECT_EQ(parse({"--mode", "640x480", "--no-such"}).error, "unknown option '--no-such'");
    EXPECT_EQ(app::findOption("--no-such"), nullptr);
    // Compares pointers: the short spelling must lead to the very same table entry as the long
    // one.
    EXPECT_EQ(app::findOption("-h"), app::findOption("--help"));
}

// Splits the help text at its newlines, which getline removes. Blank lines stay in the result as
// empty strings, and the group test relies on them to see where a group ends. A newline at the
// very end adds no extra line.
std::vector<std::string> helpLines() {
    std::vector<std::string> lines;
    std::istringstream in(app::helpText());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Help, KeepsEveryLineWithin80Columns) {
    // The returned vector lives until the loop ends, since a range-for keeps its temporary alive.
    // size() counts bytes, which equals columns as long as the help text is plain ASCII.
    for (const std::string& line : helpLines())
        EXPECT_LE(line.size(), app::kHelpWidth) << "'" << line << "'";
}

// One entry per option: synopsis, what it does with its range, its default,
// under its group's heading and in the table's order of groups. An entry too
// long for one line goes on in lines indented to its description.
TEST(Help, ShowsEveryOptionUnderItsGroup) {
    const std::vector<std::string> lines = helpLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Usage: velmora [OPTION]...");

    // Index of the heading above the previous option, used to check that the groups follow the
    // table's order. It starts at 0, the usage line, which is above every heading.
    std::size_t previousGroupLine = 0;
    for (const app::OptionDescription& option : app::optionTable()) {
        const std::string synopsis = app::optionSynopsis(option);
        // The two spaces on each side make the match cover the whole synopsis, so an option is not
        // found inside a longer one that starts with the same letters. They also require the
        // description to begin on the same line, at least two spaces further on.
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& text) {
            return text.find("  " + synopsis + "  ") != std::string::npos;
        });
        ASSERT_NE(line, lines.end()) << synopsis;
        std::string entry = *line;
        // Rejoins a wrapped entry: lines indented by ten or more spaces belong to it, and each is
        // added with its indentation cut to one space. "writes a" followed by an indented "file"
        // becomes "writes a file", so the summary is found wherever the text was broken. A blank
        // line or the next option ends the entry.
        for (auto next = line + 1; next != lines.end() && next->starts_with("          "); ++next)
            entry.append(" ").append(next->substr(next->find_first_not_of(' ')));
        EXPECT_NE(entry.find(app::optionSummary(option)), std::string::npos) << entry;
        if (!option.defaultValue.empty()) {
            EXPECT_NE(entry.find("(default: " + std::string(option.defaultValue) + ")"),
                      std::string::npos)
                << entry;
        }
        const std::string heading = std::string(app::groupTitle(option.group)) + ":";
        const auto group = std::find(lines.begin(), lines.end(), heading);
        ASSERT_NE(group, lines.end()) << heading;
        EXPECT_LT(group, line) << synopsis << " before its heading";
        // Searching from the heading for an empty line must run all the way to the option. A blank
        // line found earlier would mean that the group had already ended.
        EXPECT_TRUE(std::find(group, line, "") == line) << synopsis << " outside its group";
        // Options of one group share a heading, so the index may stay the same but must not go
        // back. A table that returned to an earlier group would fail here.
        EXPECT_GE(std::size_t(group - lines.begin()), previousGroupLine) << heading;
        previousGroupLine = std::size_t(group - lines.begin());
    }
}

// The range in --help and in the errors is the one the parser applies.
TEST(OptionTable, SaysEachRangeAsItIsApplied) {
    // An option without a range, such as the flag --headless, gives an empty text rather than an
    // error.
    const struct {
        const char* name;
        const char* range;
    } cases[] = {
        {"--mode", "at least 320x200"},
        {"--threads", "from 1 to 256"},
        {"--fps", "from 0.001 to 10000"},
        {"--duration", "above 0 and at most 31536000"},
        {"--record-every", "at least 1"},
        {"--record-level", "from 0 to 9"},
        {"--headless", ""},
    };
    // findOption returns null for a name it does not know and the result is dereferenced at once,
    // so every name in the cases must be in the table.
    for (const auto& c : cases) EXPECT_EQ(app::rangeText(*app::findOption(c.name)), c.range);
}

TEST(Help, TheLineAfterAnErrorPointsToHelp) {
    EXPECT_EQ(app::tryHelpLine(), "Try 'velmora --help' for more information.");
}

// versionText returns a C string, so STREQ is needed to compare the characters; EXPECT_EQ would
// compare the addresses. The text is matched whole and must change together with the program's
// version.
TEST(Options, VersionText) { EXPECT_STREQ(app::versionText(), "Velmora 1.3 (14.1.2012)"); }

}  // namespace
