// The status line: title, command menu and key labels by shift state, the
// version indicator's colours, messages and prompts.
#include <gtest/gtest.h>

#include <string>

#include "pc/keyboard.h"
#include "tests/support/test_machine.h"
#include "serial/com.h"
#include "screen/escape.h"
#include "screen/hostfunc.h"
#include "screen/status.h"
#include "screen/store.h"
#include "tools/capture.h"
#include "tools/printer.h"
#include "tests/support/program_fixture.h"

namespace {

using namespace pc::shift;

// Rows are compared whole, all 80 cells, so trailing blanks count. resize() pads a short text and
// would cut one longer than 80.
std::string Padded(std::string s) {
    s.resize(80, ' ');
    return s;
}

const std::string Title = Padded(" Brantel v3.9n - BT44 terminal emulator");
const std::string Menu =
    Padded(" Capture  Dial  dEbug  Feed  Hangup  Image  Lines  dOs  Print  Run  Setpr  eXit");

// Labels: F1 "Dir", F2 "Copy files" (cut to six), F3 with a return in it,
// F10 "END"; Shift-F1 "S1" and Shift-F10 "s10".
const std::string Program = std::string{ESC, 'F', 'W'} + "Dir\x03" "Copy files\x03" "a\rb" +
                            std::string(7, '\x03') + "END\x03" "S1" + std::string(9, '\x03') + "s10\x04";

// The label line for ten labels of six cells each, at the columns of the
// keyboard's function-key groups, with the indicator at column 75.
std::string LabelLine(const std::string (&labels)[10]) {
    // The columns are 1-based, hence the minus 1. A label is not clipped here, so callers pass it
    // already cut to six: "Copy f" at column 8 fills 8 to 13 and leaves 14 as the gap. An empty
    // label replaces nothing and its cells stay blank.
    std::string line(80, ' ');
    const int columns[10] = {1, 8, 15, 22, 31, 38, 45, 52, 61, 68};
    for (int i = 0; i < 10; ++i) line.replace(columns[i] - 1, labels[i].size(), labels[i]);
    line.replace(74, 5, "B3.9n");
    return line;
}

// Of the seven separators after F3 in Program, the first ends F3 and the other six stand for empty
// F4 to F9. The return inside F3 takes one cell and shows as a blank.
const std::string PlainLabels = LabelLine({"Dir", "Copy f", "a b", "", "", "", "", "", "", "END"});
const std::string ShiftLabels = LabelLine({"S1", "", "", "", "", "", "", "", "", "s10"});

TEST(StatusLine, TitleAtStartInTheStatusAttribute) {
    Terminal t;
    EXPECT_EQ(t.tm.Row(25), Title);
    for (int x : {1, 2, 40, 80}) EXPECT_EQ(t.tm.Attr(x, 25), 0x70) << x;
    EXPECT_EQ(t.tm.CursorX(), 1);
    EXPECT_EQ(t.tm.CursorY(), 1);
}

struct ShiftCase {
    const char* name;
    uint8_t flags;
    bool programmed;
    const std::string* shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of a dump of its bytes.
void PrintTo(const ShiftCase& c, std::ostream* os) { *os << c.name; }

class ShiftStates : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftStates, SelectWhatTheLineShows) {
    const ShiftCase& c = GetParam();
    Terminal t;
    if (c.programmed) t.Send(Program);
    // Four characters take the cursor from column 1 to 5, so the checks below notice a redraw that
    // leaves it anywhere else.
    t.Send("text");
    t.tm.Hold(c.flags);
    EXPECT_EQ(t.tm.Row(25), *c.shown);
    // The terminal's cursor is left where it was.
    EXPECT_EQ(t.tm.CursorX(), 5);
    EXPECT_EQ(t.tm.CursorY(), 1);
    // Lock keys in the upper bits do not count.
    t.tm.Hold(uint8_t(c.flags | 0x70));
    EXPECT_EQ(t.tm.Row(25), *c.shown);
}

// Alt alone gives the menu with or without labels. Labels need nothing or just Shift held. Ctrl,
// or Alt together with Shift, gives the title even when labels are programmed, and so does Shift
// when none are.
INSTANTIATE_TEST_SUITE_P(
    StatusLine, ShiftStates,
    ::testing::Values(ShiftCase{"NothingHeld", 0, false, &Title}, ShiftCase{"Alt", kAlt, false, &Menu},
                      ShiftCase{"AltShift", kAlt | kLeftShift, false, &Title},
                      ShiftCase{"Ctrl", kCtrl, false, &Title}, ShiftCase{"CtrlAlt", kCtrl | kAlt, false, &Title},
                      ShiftCase{"ShiftWithoutLabels", kRightShift, false, &Title},
                      ShiftCase{"Labels", 0, true, &PlainLabels},
                      ShiftCase{"RightShiftLabels", kRightShift, true, &ShiftLabels},
                      ShiftCase{"LeftShiftLabels", kLeftShift, true, &ShiftLabels},
                      ShiftCase{"BothShiftLabels", kLeftShift | kRightShift, true, &ShiftLabels},
                      ShiftCase{"AltWithLabels", kAlt, true, &Menu},
                      ShiftCase{"AltShiftWithLabels", kAlt | kRightShift, true, &Title},
                      ShiftCase{"CtrlWithLabels", kCtrl, true, &Title},
                      ShiftCase{"CtrlShiftWithLabels", kCtrl | kLeftShift, true, &Title}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusLine, ReleasingAltBringsBackTitleOrLabels) {
    Terminal t;
    t.tm.Hold(kAlt);
    EXPECT_EQ(t.tm.Row(25), Menu);
    t.tm.Hold(0);
    EXPECT_EQ(t.tm.Row(25), Title);
    // Programming redraws at once with the labels.
    t.Send(Program);
    EXPECT_EQ(t.tm.Row(25), PlainLabels);
    t.tm.Hold(kAlt);
    EXPECT_EQ(t.tm.Row(25), Menu);
    t.tm.Hold(0);
    EXPECT_EQ(t.tm.Row(25), PlainLabels);
}

TEST(StatusLine, LabelsAreBlackOnGreyWithTheTerminalColoursBetween) {
    Terminal t;
    t.Send(Program + std::string{ESC, '&', ESC, '2'});  // the current attribute: 28h
    // Pressing and releasing Shift has the line drawn again after the colour change, so the gaps
    // take the new attribute.
    t.tm.Hold(kLeftShift);
    t.tm.Hold(0);
    const uint8_t terminal = t.Get([] { return pc::TextAttr(); });
    EXPECT_EQ(terminal, 0x28);
    // Both ends of a six-cell label are sampled: 1 and 6, 8 and 13, 68 and 73. Column 31 belongs
    // to F5, which has no text, so an empty label is grey too.
    for (int x : {1, 6, 8, 13, 31, 68, 73}) EXPECT_EQ(t.tm.Attr(x, 25), 0x70) << x;
    for (int x : {7, 14, 28, 29, 30, 58, 60, 74, 80}) EXPECT_EQ(t.tm.Attr(x, 25), terminal) << x;
    for (int x = 75; x <= 79; ++x) EXPECT_EQ(t.tm.Attr(x, 25), 0x01) << x;  // blue on black
}

// An EOT straight after ESC F W still counts as programming: the title gives way to ten blank
// labels and the indicator.
TEST(StatusLine, ProgrammingWithNoTextShowsBlankLabels) {
    Terminal t;
    t.Send(std::string{ESC, 'F', 'W', '\x04'});
    EXPECT_EQ(t.tm.Row(25), Padded(std::string(74, ' ') + "B3.9n"));
}

struct IndicatorCase {
    const char* name;
    bool printerEscape, printerOpen, captureOpen;
    uint8_t attr;
};

void PrintTo(const IndicatorCase& c, std::ostream* os) { *os << c.name; }

class Indicator : public ::testing::TestWithParam<IndicatorCase> {};

TEST_P(Indicator, ShowsPrinterAndCaptureState) {
    const IndicatorCase& c = GetParam();
    Terminal t;
    // The indicator is part of the label line and the title has none, so labels must be programmed
    // first.
    t.Send(Program);
    // Just the flags are set; no printer or capture file is opened. The two open flags therefore
    // go back to 0 within the same call, before the program runs on, while the cells keep the
    // colours drawn by the refresh.
    t.tm.Call([&] {
        PrinterEscapeMode = c.printerEscape;
        PrinterOpen = c.printerOpen;
        CaptureOpen = c.captureOpen;
        RefreshStatusLine();
        PrinterOpen = 0;
        CaptureOpen = 0;
    });
    EXPECT_EQ(t.tm.Row(25).substr(74, 5), "B3.9n");
    for (int x = 75; x <= 79; ++x) EXPECT_EQ(t.tm.Attr(x, 25), c.attr) << x;
}

// The attribute is a sum: 01h for blue, or 04h for red in printer escape mode, plus 08h (bright)
// for an open printer and 80h (blink) for an open capture. With everything on, 04h + 08h + 80h =
// 8Ch.
INSTANTIATE_TEST_SUITE_P(StatusLine, Indicator,
                         ::testing::Values(IndicatorCase{"Plain", false, false, false, 0x01},
                                           IndicatorCase{"PrinterEscape", true, false, false, 0x04},
                                           IndicatorCase{"PrinterOn", false, true, false, 0x09},
                                           IndicatorCase{"CaptureOn", false, false, true, 0x81},
                                           IndicatorCase{"All", true, true, true, 0x8C}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusLine, PrinterEscapeTurnsTheIndicatorRedAtTheNextPass) {
    Terminal t;
    t.Send(Program + std::string{ESC, '['});
    for (int x = 75; x <= 79; ++x) EXPECT_EQ(t.tm.Attr(x, 25), 0x04) << x;
}

TEST(StatusLine, MessageStaysUntilTheNextPass) {
    Terminal t;
    t.Send(At(10, 5));
    std::string shown;
    uint8_t attr = 0;
    int x = 0, y = 0, state = 0;
    const size_t tones = t.tm.Tones().size();
    // Row, attribute and cursor are read inside the call, because the main loop replaces the
    // message as soon as the call is over.
    t.tm.Call([&] {
        pc::SetTextAttr(0x1E);
        ShowMessage("Can't access printer...", 300);
        shown = t.tm.Row(25);
        attr = t.tm.Attr(2, 25);
        x = pc::WhereX();
        y = pc::WhereY();
        state = ShownShiftState;
        EXPECT_EQ(pc::TextAttr(), 0x1E);
        pc::SetTextAttr(0x0B);
    });
    EXPECT_EQ(shown, Padded(" Can't access printer..."));
    EXPECT_EQ(attr, 0x70);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 5);
    // The four shift bits give 0 to 15, so 255 matches no real state and the next pass finds the
    // line out of date.
    EXPECT_EQ(state, 255);
    ASSERT_EQ(t.tm.Tones().size(), tones + 1);
    EXPECT_EQ(t.tm.Tones().back().hz, 50u);
    // The length is passed in milliseconds and the clock counts microseconds: 300 becomes 300000.
    EXPECT_EQ(t.tm.Tones().back().end - t.tm.Tones().back().start, 300000);
    // The main loop's next pass has drawn the title again.
    EXPECT_EQ(t.tm.Row(25), Title);
    // The window is rows 1 to 24 again: the bottom-right cell scrolls row 24.
    t.Send(At(80, 24) + "z");
    // The scroll lifts the z from row 24 to 23. With row 25 still in the window nothing would
    // scroll and it would stay on 24.
    EXPECT_EQ(t.tm.Char(80, 23), 'z');
    EXPECT_EQ(t.tm.Row(25), Title);
}

// A message is written after one blank. With 79 characters that fills all 80 cells, so the line
// scrolls away and the rest starts at column 1. With 78 characters column 80 stays free and
// nothing is lost.
TEST(StatusLine, LongMessageKeepsOnlyWhatFollowsTheLineEnd) {
    Terminal t;
    std::string shown;
    t.tm.Call([&] {
        ShowMessage(std::string(79, 'a') + "tail", 0);
        shown = t.tm.RowText(25);
    });
    EXPECT_EQ(shown, "tail");
    t.tm.Call([&] {
        ShowMessage(std::string(78, 'b'), 0);
        shown = t.tm.Row(25);
    });
    EXPECT_EQ(shown, " " + std::string(78, 'b') + " ");
}

TEST(StatusLine, PromptReadsALineOfAtMost80Characters) {
    struct Answer {
        std::string typed;
        std::string result;
    };
    const Answer answers[] = {
        {"\r", ""},
        {"dir *.txt\r", "dir *.txt"},
        {"abx\bc\r", "abc"},
        {"gone\x1bnew\r", "new"},
        {std::string(100, 'w') + "\r", std::string(80, 'w')},
    };
    Terminal t;
    t.Send(At(7, 3));
    for (const Answer& a : answers) {
        std::string result = "unset";
        bool done = false;
        // The call comes back while PromptLine still waits for keys, so done is false here. The
        // lambda writes to result and done later, during Type, and both must still exist then.
        t.tm.Call([&] {
            result = PromptLine("Command ...");
            done = true;
        });
        ASSERT_FALSE(done);
        EXPECT_EQ(t.tm.Row(25), Padded(" Command ..."));
        // The leading blank and the 11 characters of the prompt end at column 12; one more blank
        // puts the answer at 14.
        EXPECT_EQ(t.tm.CursorX(), 14);
        EXPECT_EQ(t.tm.CursorY(), 25);
        t.tm.Type(a.typed);
        ASSERT_TRUE(done);
        EXPECT_EQ(result, a.result);
        // The position set once before the loop must survive every round, or the next answer would
        // fail here.
        EXPECT_EQ(t.tm.CursorX(), 7);
        EXPECT_EQ(t.tm.CursorY(), 3);
    }
}

TEST(StatusLine, OnA50RowScreenTheStatusLineIsRow50) {
    pc::MachineConfig config;
    config.startMode = pc::kModeCO80 + pc::kFont8x8;
    Terminal t(config);
    EXPECT_EQ(t.tm.Row(50), Title);
    t.tm.Hold(kAlt);
    EXPECT_EQ(t.tm.Row(50), Menu);
    EXPECT_EQ(t.tm.RowText(49), "");
    std::string shown;
    t.tm.Call([&] {
        pc::GotoXY(3, 40);
        ShowMessage("Saving...", 0);
        shown = t.tm.Row(50);
        // Row 40 lies outside a 24-row window, so this also shows that the message restores the
        // window of the taller screen.
        EXPECT_EQ(pc::WhereY(), 40);
    });
    EXPECT_EQ(shown, Padded(" Saving..."));
}

}  // namespace
