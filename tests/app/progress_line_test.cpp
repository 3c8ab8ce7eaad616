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
