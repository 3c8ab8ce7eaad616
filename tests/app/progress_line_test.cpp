// The progress line: what it says, how often, and nothing when it is off.

#include "app/progress_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string contentOf(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += char(c);
    return text;
}

TEST(ProgressLine, ShowsFramesOfTheTotalAtMostAFewTimesASecondAndClearsItself) {
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    {
        app::ProgressLine progress(200, true, terminal);
        for (int i = 0; i < 150; ++i) progress.frameDone();
    }
    const std::string text = contentOf(terminal);
    // The first frame is shown at once; the next 149 come far within the
    // shortest interval between updates.
    EXPECT_EQ(text.find("\rframe 1/200    0%  "), 0u) << text;
    EXPECT_EQ(text.find("\rframe", 1), std::string::npos) << "updated too often: " << text;
    EXPECT_NE(text.find(" left\x1b[K"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "\r\x1b[K") << "not cleared at the end";
    std::fclose(terminal);
}

// The estimate may fall short (a slow start, a longer run than guessed): the
// total then follows the frames done, so the line never says 100 % or more
// before the run ends.
TEST(ProgressLine, MoreFramesThanEstimatedStayBelowTheTotal) {
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    {
        app::ProgressLine progress(3, true, terminal, std::chrono::milliseconds(0));
        for (int i = 0; i < 5; ++i) progress.frameDone();
    }
    const std::string text = contentOf(terminal);
    std::size_t at = 0;
    for (const char* expected : {"\rframe 1/3   33%", "\rframe 2/3   66%", "\rframe 3/4   75%",
                                 "\rframe 4/5   80%", "\rframe 5/6   83%"}) {
        const std::size_t found = text.find(expected, at);
        ASSERT_NE(found, std::string::npos)
            << "no '" << expected + 1 << "' after " << at << " in: " << text;
        at = found + 1;
    }
    std::fclose(terminal);
}

TEST(ProgressLine, EndsWithTheRecordingsNote) {
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    {
        app::ProgressLine progress(10, true, terminal);
        progress.setNote("padded to 322x202");
        progress.frameDone();
    }
    const std::string text = contentOf(terminal);
    EXPECT_NE(text.find(" left  (padded to 322x202)\x1b[K"), std::string::npos) << text;
    std::fclose(terminal);
}

TEST(ProgressLine, SaysNothingWhenOffOrNotYetShown) {
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    {
        app::ProgressLine off(10, false, terminal);
        off.frameDone();
        app::ProgressLine hidden(10, true, terminal);
        hidden.frameDone(false);
    }
    EXPECT_EQ(contentOf(terminal), "");
    std::fclose(terminal);
}

}  // namespace
