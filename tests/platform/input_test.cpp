/*
 * Checks the key script parser and the source that replays parsed events against a clock. The
 * parser tests run tables of accepted and refused scripts, comparing events flattened to strings,
 * or the text of the exception. The replay tests put the source on a virtual clock whose frames
 * last 100000 µs, so the frame at which an event falls due is known. The clock moves either by
 * hand or through a callback the source runs when polled, and a plain queue serves as the inner
 * source whose events are merged in.
 */
#include "platform/input.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace {

using platform::InputEvent;
using platform::ScriptedEvent;

// One event in a compact form: "P h" (press of h), "R \233A" (release of cursor up), "close".
std::string describe(const InputEvent& event) {
    if (event.kind == InputEvent::Kind::CloseRequest) return "close";
    return std::string(event.pressed ? "P " : "R ") + event.characters;
}

// Flattening to strings lets a whole list be compared in one check and keeps a mismatch readable,
// for example "1500000 P l" for l pressed at 1.5 s.
std::vector<std::string> describeAll(const std::vector<ScriptedEvent>& events) {
    std::vector<std::string> described;
    for (const ScriptedEvent& scripted : events)
        described.push_back(std::to_string(scripted.time) + " " + describe(scripted.event));
    return described;
}

struct GoodScript {
    const char* script;
    std::vector<std::string> events;  // "time-in-µs description", in delivery order
};

// An item without a sign gives a press and a release at the same time, "+" just the press and "-"
// just the release. The cursor keys use the octal escape \233, which ends after three digits; a
// hexadecimal escape would swallow the following A, B, C or D as further digits. In the rounding
// row, 0.0000004 s is 0.4 µs and becomes 0, while 0.0000005 s is 0.5 µs and becomes 1.
const GoodScript kGoodScripts[] = {
    {"", {}},
    {"  ", {}},
    {"1:h", {"1000000 P h", "1000000 R h"}},
    {"1.5:l+", {"1500000 P l"}},
    {"2.25:s-", {"2250000 R s"}},
    {"0:t", {"0 P t", "0 R t"}},
    {"3:escape", {"3000000 P \x1B", "3000000 R \x1B"}},
    {"1:up+,1:down+,1:right+,1:left+",
     {"1000000 P \233A", "1000000 P \233B", "1000000 P \233C", "1000000 P \233D"}},
    {"4:close", {"4000000 close"}},
    // Decimal seconds taken exactly, rounded to the microsecond.
    {"0.3:h+,.5:h-,2.:s+,0.0000004:t+,0.0000005:l+",
     {"0 P t", "1 P l", "300000 P h", "500000 R h", "2000000 P s"}},
    // Ordered by time; items at the same time keep their order.
    {"2:h,1:l+,2:s-,1:close",
     {"1000000 P l", "1000000 close", "2000000 P h", "2000000 R h", "2000000 R s"}},
    {" 1 : h+ , 2:h- ", {"1000000 P h", "2000000 R h"}},
};

TEST(ParseKeyScript, GoodScripts) {
    for (const GoodScript& good : kGoodScripts) {
        SCOPED_TRACE(good.script);
        EXPECT_EQ(describeAll(platform::parseKeyScript(good.script)), good.events);
    }
}

struct BadScript {
    const char* script;
    // Where an item is quoted, the quotation marks are part of the text looked for, so the message
    // must show the item whole. An empty item has nothing to quote and is named by its position,
    // counted from 1.
    const char* namedItem;  // the part of the script the message must quote
};

// Times take no sign or exponent and need at least one digit; 99999999999999999999 exceeds 64 bits
// even before it is turned into microseconds. A trailing comma opens an empty second item, which
// is refused although a wholly empty script is accepted.
const BadScript kBadScripts[] = {
    {"h", "\"h\""},
    {"1:x", "\"1:x\""},
    {"1:H", "\"1:H\""},
    {"1:", "\"1:\""},
    {":h", "\":h\""},
    {"-1:h", "\"-1:h\""},
    {"1e3:h", "\"1e3:h\""},
    {"1.2.3:h", "\"1.2.3:h\""},
    {".:h", "\".:h\""},
    {"one:h", "\"one:h\""},
    {"99999999999999999999:h", "\"99999999999999999999:h\""},
    {"1:h+-", "\"1:h+-\""},
    {"1:close+", "\"1:close+\""},
    {"1:h,,2:l", "item 2"},
    {"1:h,", "item 2"},
    {"1:h,2:s,3:escape,4:quit", "\"4:quit\""},
};

TEST(ParseKeyScript, BadItemsAreNamedInAOneLineMessage) {
    for (const BadScript& bad : kBadScripts) {
        SCOPED_TRACE(bad.script);
        try {
            platform::parseKeyScript(bad.script);
            // Reached only if the parser accepted the script. An exception of another type is not
            // caught below and fails the test too.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(bad.namedItem), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST(ScriptKeyEvent, UnknownKeyThrows) {
    EXPECT_THROW(platform::scriptKeyEvent("space", true), std::invalid_argument);
}

// ---- ScriptedEventSource ------------------------------------------------------

class QueueSource final : public platform::EventSource {
public:
    // The counter belongs to the test and must outlive this object.
    explicit QueueSource(int* polls) : polls_(polls) {}
    // Only this call counts as a poll; next() leaves the counter alone.
    bool pending() override {
        ++*polls_;
        return !events.empty();
    }
    std::optional<InputEvent> next() override {
        if (events.empty()) return std::nullopt;
        InputEvent event = events.front();
        events.pop_front();
        return event;
    }
    std::deque<InputEvent> events;

private:
    int* polls_;
};

// Takes every event next() gives, as described strings.
std::vector<std::string> takeAll(platform::EventSource& source) {
    std::vector<std::string> taken;
    while (auto event = source.next()) taken.push_back(describe(*event));
    return taken;
}

class ScriptedSource : public ::testing::Test {
protected:
    // 10 frames per second: frame n is at start + n × 100000 µs.
    platform::VirtualClock clock{10.0};
    int onPollCalls = 0;
};

TEST_F(ScriptedSource, EventsBecomeDueExactlyAtTheirTimeAndTheClockAdvancesOncePerPoll) {
    // Origin half a second after the clock's start: 0.3 s is frame 8.
    const std::uint64_t origin = clock.currentTime() + 500000;
    // The events fall due 800000 and 850000 µs after the clock's start. The callback advances one
    // frame per pending() call, so the seventh poll stands at 700000, the eighth at 800000 and the
    // ninth at 900000, past the second event.
    platform::ScriptedEventSource source(platform::parseKeyScript("0.3:h,0.35:l+"), clock, origin,
                                         nullptr, [this] {
                                             ++onPollCalls;
                                             clock.advanceFrame();
                                         });
    for (int poll = 1; poll <= 7; ++poll) {
        EXPECT_FALSE(source.pending()) << "poll " << poll;
        EXPECT_FALSE(source.next().has_value()) << "poll " << poll;
    }
    EXPECT_EQ(onPollCalls, 7);
    EXPECT_EQ(clock.frame(), 7u);

    ASSERT_TRUE(source.pending());  // frame 8: exactly origin + 0.3 s
    EXPECT_EQ(clock.frame(), 8u);
    EXPECT_EQ(takeAll(source), (std::vector<std::string>{"P h", "R h"}));
    EXPECT_EQ(clock.frame(), 8u) << "next() must not advance the clock";

    ASSERT_TRUE(source.pending());  // frame 9: 0.4 s ≥ 0.35 s
    EXPECT_EQ(takeAll(source), (std::vector<std::string>{"P l"}));
    // The tenth poll: the callback still runs although the script is used up, which gives the 10
    // calls checked next.
    EXPECT_FALSE(source.pending());
    EXPECT_EQ(onPollCalls, 10);
}

TEST_F(ScriptedSource, MergesTheInnerSourceScriptedEventsFirst) {
    int innerPolls = 0;
    auto inner = std::make_unique<QueueSource>(&innerPolls);
    // Ownership moves into the source below, so this plain pointer is the test's way to add events
    // later.
    QueueSource* innerQueue = inner.get();
    // With the current time as origin, the item at 0 is due without moving the clock.
    platform::ScriptedEventSource source(platform::parseKeyScript("0:s+,1:close"), clock,
                                         clock.currentTime(), std::move(inner));

    innerQueue->events.push_back(platform::scriptKeyEvent("t", false));
    ASSERT_TRUE(source.pending());
    EXPECT_EQ(takeAll(source), (std::vector<std::string>{"P s", "R t"}));
    EXPECT_FALSE(source.pending());
    EXPECT_GE(innerPolls, 1) << "the inner source must be polled";

    // Only the inner source has something; the script's close is still ahead.
    innerQueue->events.push_back(platform::scriptKeyEvent("h", true));
    EXPECT_TRUE(source.pending());
    EXPECT_EQ(takeAll(source), (std::vector<std::string>{"P h"}));

    // Ten frames of 100000 µs bring the clock exactly to the close at 1 s.
    for (int frame = 0; frame < 10; ++frame) clock.advanceFrame();
    innerQueue->events.push_back(platform::scriptKeyEvent("escape", true));
    ASSERT_TRUE(source.pending());
    EXPECT_EQ(takeAll(source), (std::vector<std::string>{"close", "P \x1B"}));
}

TEST_F(ScriptedSource, AHandBuiltScriptIsDeliveredInTimeOrder) {
    std::vector<ScriptedEvent> script{{200000, platform::scriptKeyEvent("l", true)},
                                      {100000, platform::scriptKeyEvent("h", true)}};
    platform::ScriptedEventSource source(std::move(script), clock, clock.currentTime());
    // One frame is enough for the second entry but not for the first. next() must work here
    // without a pending() before it.
    clock.advanceFrame();
    EXPECT_EQ(takeAll(source), (std::vector<std::string>{"P h"}));
    clock.advanceFrame();
    EXPECT_EQ(takeAll(source), (std::vector<std::string>{"P l"}));
}

// An event whose time cannot be counted from the origin in 64 bits never
// comes, instead of wrapping round to a time already past.
TEST_F(ScriptedSource, AnEventTooFarAwayNeverComes) {
    // Added to an origin above 5, this time passes the 64-bit limit: with an origin of 10 a plain
    // sum would wrap to 4, and the event would seem due at the first frame.
    std::vector<ScriptedEvent> script{
        {std::numeric_limits<std::uint64_t>::max() - 5, platform::scriptKeyEvent("escape", false)}};
    platform::ScriptedEventSource source(std::move(script), clock, clock.currentTime());
    for (int frame = 0; frame < 3; ++frame) {
        clock.advanceFrame();
        EXPECT_FALSE(source.pending());
    }
}

}  // namespace
