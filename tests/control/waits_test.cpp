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

// A window of 24 rows with no field.
control::ProgramSnapshot EveryCellProtected() {
    control::ProgramSnapshot program;
    program.windowRows = 24;
    program.protectedCells.assign(24 * 80, true);
    return program;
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
        {{"request", "wait"}, {"text", "x"}, {"regex", "x"}},
        {{"request", "wait"}, {"text", "x"}, {"stable", -5}},
        {{"request", "wait"}, {"change", -1}},
        {{"request", "wait"}, {"change", "3"}},
        {{"request", "wait"}, {"field", false}},
        {{"request", "wait"}, {"field", -1}},
        {{"request", "wait"}, {"field", {{"row", 1}}}},
        {{"request", "wait"}, {"field", {{"label", 3}}}},
        {{"request", "wait"}, {"regex", "[a-"}},
        {{"request", "wait"}, {"regex", "x"}, {"area", {{"row", 1}, {"col", 1}, {"rows", 0}, {"cols", 5}}}},
        {{"request", "wait"}, {"regex", "x"}, {"area", {{"row", 1}, {"col", 80}, {"rows", 1}, {"cols", 2}}}},
        {{"request", "wait"}, {"carrier", "sideways"}},
        {{"request", "wait"}, {"printer", "busy"}},
        {{"request", "wait"}, {"line", "loud"}, {"ms", 5}},
        {{"request", "wait"}, {"line", "quiet"}},
        {{"request", "wait"}, {"ready", 1}},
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

// Fields are runs of unprotected cells in reading order, across a row's end
// where the run goes on; a field wait names one by index, by a cell in it or
// by its label.
TEST(ControlWaits, TheCursorsFieldIsTheRunOfOpenCellsAroundIt) {
    VideoBuffer v;
    v.Reset(25, 0x07);
    control::ProgramSnapshot program = EveryCellProtected();
    auto open = [&program](int row, int col, int n) {
        for (int i = 0; i < n; ++i) program.protectedCells[size_t((row - 1) * 80 + col - 1 + i)] = false;
    };
    open(2, 10, 5);   // field 0
    open(3, 75, 6);   // field 1, running on into row 4
    open(4, 1, 4);
    open(4, 20, 3);   // field 2
    auto write = [&v](int row, int col, const char* text) {
        for (int i = 0; text[i]; ++i) v.At(col + i, row).ch = uint8_t(text[i]);
    };
    write(2, 4, "Name");  // field 0's label
    write(4, 15, "Qty");  // field 2's
    control::Activity activity;
    struct Case {
        int cursorRow, cursorCol;
        json field;
        bool met;
    };
    const Case cases[] = {
        {2, 12, true, true},
        {2, 15, true, false},  // just past the field
        {2, 12, 0, true},
        {2, 12, 1, false},
        {4, 2, 1, true},       // the wrapped part of field 1
        {4, 2, {{"row", 3}, {"col", 75}}, true},
        {4, 21, 2, true},
        {4, 21, {{"row", 3}, {"col", 75}}, false},
        {25, 1, true, false},  // the status line has no fields
        {2, 12, {{"label", "Name"}}, true},
        {4, 21, {{"label", "Name"}}, false},
        {4, 21, {{"label", "Qty"}}, true},
        {2, 12, {{"label", "Nam"}}, false},
        {4, 2, {{"label", ""}}, true},  // field 1 has no label: the first without one
    };
    for (const Case& c : cases) {
        v.cursorY = c.cursorRow;
        v.cursorX = c.cursorCol;
        Wait w = Parse({{"request", "wait"}, {"field", c.field}});
        EXPECT_EQ(control::WaitMet(w, control::WaitScene{v, activity, 0, &program}), c.met)
            << c.field.dump() << " at " << c.cursorRow << "," << c.cursorCol;
    }
}

// A wait that must hold is met only once its condition has been true, with
// the screen unchanged, for that long; a change starts the hold again, and
// the wait is looked at again the moment it would have held.
TEST(ControlWaits, AStableWaitHoldsFromTheLastChange) {
    VideoBuffer v;
    v.Reset(25, 0x07);
    v.At(5, 5).ch = 'A';
    control::Activity activity;
    activity.NoteScreen(v, 0);
    Wait w = Parse({{"request", "wait"}, {"text", "A"}, {"stable", 300}, {"timeout", 5000}}, 100000);
    auto met = [&](pc::Micros now) { return control::WaitMet(w, control::WaitScene{v, activity, now}); };
    EXPECT_FALSE(met(100000)) << "true, but only just";
    EXPECT_EQ(control::WaitDue(w, activity, 100000), 400000);
    v.At(6, 5).ch = 'B';
    activity.NoteScreen(v, 250000);
    EXPECT_FALSE(met(400000)) << "the screen changed at 250 ms";
    EXPECT_EQ(control::WaitDue(w, activity, 400000), 550000);
    EXPECT_TRUE(met(550000));
    v.At(5, 5).ch = 'C';  // gone, and back: the hold starts again
    activity.NoteScreen(v, 600000);
    EXPECT_FALSE(met(600000));
    v.At(5, 5).ch = 'A';
    activity.NoteScreen(v, 700000);  // the frame that draws it is when the wait is looked at
    EXPECT_FALSE(met(700000));
    EXPECT_FALSE(met(900000));
    EXPECT_TRUE(met(1000000));
}

// A ready wait whose line has long been quiet but whose cursor is on a
// protected cell is not looked at again until its deadline: waiting on it
// costs no turns.
TEST(ControlWaits, AReadyWaitOnAProtectedCellNeedsNoTurnsUntilItsDeadline) {
    VideoBuffer v;
    v.Reset(25, 0x07);
    control::ProgramSnapshot program = EveryCellProtected();
    control::Activity activity;
    activity.NoteScreen(v, 0);
    activity.NoteLine(0);
    Wait w = Parse({{"request", "wait"}, {"ready", true}, {"timeout", 5000}}, 1000000);
    EXPECT_FALSE(control::WaitMet(w, control::WaitScene{v, activity, 1000000, &program}));
    EXPECT_EQ(control::WaitDue(w, activity, 1000000), 6000000);
    program.protectedCells[0] = false;
    EXPECT_TRUE(control::WaitMet(w, control::WaitScene{v, activity, 1000000, &program}));
}
