// The waits: text at a position counted in cells (not bytes), what a wait
// request must say, and quiet measured from the last change.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "frontend/control/waits.h"

using control::Wait;
using nlohmann::json;
using pc::VideoBuffer;

namespace {

Wait Parse(const json& body, pc::Micros now = 0) {
    return control::ParseWait({body["request"].get<std::string>(), body}, now);
}

}  // namespace

TEST(ControlWaits, TextAtAPositionCountsCellsNotBytes) {
    VideoBuffer v;
    v.Reset(25, 0x07);
    v.At(1, 4).ch = 0xB3;  // a box line: three bytes in UTF-8
    v.At(2, 4).ch = 0xB3;
    const char* name = "Name";
    for (int i = 0; i < 4; ++i) v.At(3 + i, 4).ch = uint8_t(name[i]);
    control::Activity activity;
    struct Case {
        json request;
        bool met;
    };
    const Case cases[] = {
        {{{"request", "wait"}, {"text", "Name"}, {"row", 4}, {"col", 3}}, true},
        {{{"request", "wait"}, {"text", "\u2502Name"}, {"row", 4}, {"col", 2}}, true},
        {{{"request", "wait"}, {"text", "Name"}, {"row", 4}, {"col", 4}}, false},
        {{{"request", "wait"}, {"text", "Name"}, {"row", 26}, {"col", 3}}, false},
        {{{"request", "wait"}, {"text", "Name"}, {"row", 4}, {"col", 0}}, false},
        {{{"request", "wait"}, {"text", "\u2502\u2502Na"}}, true},
        {{{"request", "wait"}, {"cursor", {{"row", 1}, {"col", 1}}}}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(control::WaitMet(Parse(c.request), v, 0, activity), c.met) << c.request.dump();
}

TEST(ControlWaits, ABadWaitIsRefusedBeforeItWaits) {
    const json bad[] = {
        {{"request", "wait"}},
        {{"request", "wait"}, {"text", "x"}, {"cursor", {{"row", 1}, {"col", 1}}}},
        {{"request", "wait"}, {"text", 5}},
        {{"request", "wait"}, {"text", "x"}, {"row", 1}},
        {{"request", "wait"}, {"text", "x"}, {"row", 1.5}, {"col", 1}},
        {{"request", "wait"}, {"cursor", 3}},
        {{"request", "wait"}, {"text", "x"}, {"timeout", "soon"}},
        {{"request", "quiet"}},
        {{"request", "quiet"}, {"ms", -1}},
        {{"request", "quiet"}, {"ms", NAN}},
        {{"request", "quiet"}, {"ms", 100}, {"timeout", INFINITY}},
        {{"request", "wait"}, {"text", "x"}, {"timeout", -INFINITY}},
    };
    for (const json& b : bad) EXPECT_THROW(Parse(b), std::invalid_argument) << b.dump();
    EXPECT_EQ(Parse({{"request", "wait"}, {"text", "x"}}, 5).deadline, 5 + control::kDefaultTimeoutMs * 1000);
}

// Times beyond the longest a wait can last count as the longest, with no
// overflow on the way (the sanitizer build checks).
TEST(ControlWaits, AHugeTimeoutIsTheLongestWait) {
    const pc::Micros longest = control::kMaxMillis * 1000;
    const json huge[] = {9.3e15, 1e300, std::numeric_limits<int64_t>::max(), std::numeric_limits<uint64_t>::max()};
    for (const json& ms : huge) {
        EXPECT_EQ(Parse({{"request", "wait"}, {"text", "x"}, {"timeout", ms}}, 5).deadline, 5 + longest) << ms;
        const Wait quiet = Parse({{"request", "quiet"}, {"ms", ms}, {"timeout", ms}}, 5);
        EXPECT_EQ(quiet.quiet, longest) << ms;
        EXPECT_EQ(quiet.deadline, 5 + longest) << ms;
    }
}

TEST(ControlWaits, QuietIsMeasuredFromTheLastChangeOfTheScreenOrTheLine) {
    VideoBuffer v;
    v.Reset(25, 0x07);
    control::Activity activity;
    activity.NoteScreen(v, 1000);
    const Wait quiet = Parse({{"request", "quiet"}, {"ms", 200}, {"timeout", 1000}}, 1000);
    EXPECT_EQ(control::WaitDue(quiet, activity), 201000);
    activity.NoteScreen(v, 50000);  // nothing changed
    EXPECT_TRUE(control::WaitMet(quiet, v, 201000, activity));
    activity.NoteLine(100000);
    EXPECT_FALSE(control::WaitMet(quiet, v, 201000, activity));
    v.At(1, 1).ch = 'x';
    activity.NoteScreen(v, 150000);
    EXPECT_EQ(control::WaitDue(quiet, activity), 350000);
    EXPECT_TRUE(control::WaitMet(quiet, v, 350000, activity));
    v.cursorX = 2;  // the cursor moved: a change
    activity.NoteScreen(v, 950000);
    EXPECT_EQ(control::WaitDue(quiet, activity), 1001000) << "the deadline comes first";
}
