// Received characters in the terminal view (printable text, control
// characters, the deferred line feed, addressing) and in the debug view.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "main/mainloop.h"
#include "main/startup.h"
#include "tests/support/test_machine.h"
#include "serial/com.h"
#include "screen/hostfunc.h"
#include "screen/received.h"
#include "screen/store.h"
#include "tools/capture.h"
#include "tools/printer.h"
#include "tests/support/program_fixture.h"

namespace {

// The braces build a string of the two characters ESC and '&'. Once it is received ProtectMode is
// clear, and text after it is stored without bit 7.
const std::string Unprotected{ESC, '&'};
// Sets ProtectMode again, so that text after it is stored with bit 7 set and becomes a label,
// which the cursor steps over while ProtectMode is clear.
const std::string Protected{ESC, '\''};

// ProtectMode is set on a fresh Terminal, so 'H' (48h) is stored as C8h and shown in colour 0Bh.
// With the mode clear the letter a is stored as a bare 61h and shown in colour 0Ah.
TEST(Received, PrintableTextIsStoredProtectedAndShownInTheProtectedColour) {
    Terminal t;
    t.Send("Hello");
    EXPECT_EQ(t.tm.RowText(1), "Hello");
    EXPECT_EQ(t.StoreRow(1), "Hello");
    EXPECT_EQ(t.Get([] { return CellAt(1, 1); }), 'H' + 128);
    EXPECT_EQ(t.tm.Attr(1, 1), 0x0B);
    EXPECT_EQ(t.tm.CursorX(), 6);
    // Bit 7 is dropped: E1h is the letter a, stored without the protected bit
    // while ProtectMode is clear.
    t.Send(Unprotected + "\xE1");
    EXPECT_EQ(t.tm.Char(6, 1), 'a');
    EXPECT_EQ(t.Get([] { return CellAt(6, 1); }), 'a');
    EXPECT_EQ(t.tm.Attr(6, 1), 0x0A);
}

// The text holds no CR or LF, so y reaches row 2 by the wrap alone. Window and store are checked
// separately, since a cell can differ between them.
TEST(Received, TextWrapsAtColumn80IntoTheNextRow) {
    Terminal t;
    t.Send(std::string(80, 'x') + "y");
    EXPECT_EQ(t.tm.RowText(1), std::string(80, 'x'));
    EXPECT_EQ(t.tm.RowText(2), "y");
    EXPECT_EQ(t.StoreRow(2), "y");
    EXPECT_EQ(t.tm.CursorY(), 2);
}

// One way to go on after a line feed on the bottom row. The two flags are independent: a second
// line feed carries out the first scroll and then leaves its own pending, so it sets both.
struct PendingCase {
    const char* name;
    std::string next;  // what follows the line feed on the bottom row
    bool scrolls;
    bool staysPending;
};

// GoogleTest finds this overload through the parameter's type, so it must stay in the same
// namespace as the struct. Failures then show the case name instead of a dump of the bytes.
void PrintTo(const PendingCase& c, std::ostream* os) { *os << c.name; }

class DeferredLineFeed : public ::testing::TestWithParam<PendingCase> {};

TEST_P(DeferredLineFeed, FollowsTheTable) {
    const PendingCase& c = GetParam();
    Terminal t;
    t.Send(At(1, 24) + "last\r\n");
    // The ring position is taken while the line feed is still pending, so the difference measured
    // below belongs to c.next alone.
    const int top = t.Ring();
    EXPECT_EQ(t.Pending(), 1);
    EXPECT_EQ(t.tm.RowText(24), "last");  // no scroll yet
    t.Send(c.next);
    // A scroll moves the ring on by one line, so "last" goes from row 24 to row 23 in both window
    // and store.
    EXPECT_EQ(t.Ring(), top + (c.scrolls ? 1 : 0));
    EXPECT_EQ(t.tm.RowText(c.scrolls ? 23 : 24), "last");
    EXPECT_EQ(t.StoreRow(c.scrolls ? 23 : 24), "last");
    EXPECT_EQ(t.Pending(), c.staysPending ? 1 : 0);
}

// Three groups. A line feed or a printable character carries out the scroll; F8h counts as
// printable because dropping bit 7 leaves 78h, 'x'. NUL, bell, CR, DLE with its operand and ESC (
// leave it pending. Tab, DEL and VT cancel it without scrolling, even though VT '7' addresses row
// 24 itself. NUL is built with a count because a plain literal would end before it. The suite
// needs unique names of letters, digits or underscores, which the last argument takes from the
// case.
INSTANTIATE_TEST_SUITE_P(
    Received, DeferredLineFeed,
    ::testing::Values(PendingCase{"LineFeed", "\n", true, true}, PendingCase{"Letter", "x", true, false},
                      PendingCase{"Space", " ", true, false}, PendingCase{"Tilde", "~", true, false},
                      PendingCase{"Nul", std::string(1, '\0'), false, true}, PendingCase{"Bell", "\a", false, true},
                      PendingCase{"Return", "\r", false, true}, PendingCase{"Dle", "\x10\x05", false, true},
                      PendingCase{"Esc", "\x1b(", false, true}, PendingCase{"Bit7Letter", "\xF8", true, false},
                      PendingCase{"Tab", "\t", false, false}, PendingCase{"Del", "\x7f", false, false},
                      PendingCase{"Vt", "\x0b\x37", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The first line feed is held back, the second scrolls for the first and is held back in turn, and
// b scrolls for the second. So "a" is on row 23 after two line feeds and on row 22 after the
// letter.
TEST(Received, TwoLineFeedsOnTheBottomRowScrollOnceAndLeaveOnePending) {
    Terminal t;
    t.Send(At(1, 24) + "a\n\n");
    EXPECT_EQ(t.tm.RowText(23), "a");
    EXPECT_EQ(t.Pending(), 1);
    t.Send("b");
    EXPECT_EQ(t.tm.RowText(22), "a");
    EXPECT_EQ(t.tm.RowText(24), " b");  // the line feed keeps the column
    EXPECT_EQ(t.StoreRow(24), " b");
    EXPECT_EQ(t.Pending(), 0);
}

TEST(Received, ClearingOrAddressingCancelsThePendingScroll) {
    struct Cancel {
        std::string bytes;
        int ringAdvance;  // a clear moves a page into history
    };
    // All four cases run on one Terminal, so the ring keeps its advance from case to case: from 24
    // to 48, 72, 72 and 96.
    const Cancel cancels[] = {{"\f", 24}, {"\x1a", 24}, {At(1, 10), 0}, {{ESC, '+'}, 24}};
    Terminal t;
    for (const Cancel& c : cancels) {
        // The last byte tells the cases apart in a failure: 12 for form feed, 26 for SUB, 43 for
        // ESC '+'.
        SCOPED_TRACE(int(c.bytes[c.bytes.size() - 1]));
        t.Send(At(1, 24) + "x\n");
        ASSERT_EQ(t.Pending(), 1);
        const int top = t.Ring();
        t.Send(c.bytes);
        EXPECT_EQ(t.Pending(), 0);
        t.Send("y");
        // Had the scroll survived, y would have moved the ring one line further. The ring has 720
        // lines, hence the remainder.
        EXPECT_EQ(t.Ring(), (top + c.ringAdvance) % 720);
        if (c.ringAdvance == 0) {
            EXPECT_EQ(t.tm.RowText(24), "x");
        }
    }
}

// With the mode clear both line feeds are dropped instead of held back, so b follows a directly in
// column 2 of row 24.
TEST(Received, LineFeedOnTheBottomRowIsIgnoredWithProtectModeClear) {
    Terminal t;
    t.Send(Unprotected + At(1, 24) + "a\n\nb");
    EXPECT_EQ(t.tm.RowText(24), "ab");
    EXPECT_EQ(t.tm.RowText(23), "");
    EXPECT_EQ(t.Pending(), 0);
    // Above the bottom row a line feed moves down and keeps the column.
    t.Send(At(7, 3) + "\nc");
    EXPECT_EQ(t.tm.Char(7, 4), 'c');
}

// Filling column 80 of row 24 scrolls at once, unlike a line feed there: b is already on row 23,
// the ring has gone from 24 to 25, and the cursor waits at the start of a blank bottom row.
TEST(Received, BottomRightCellWithProtectModeSetScrollsWindowAndRing) {
    Terminal t;
    t.Send("top" + At(79, 24) + "ab");
    EXPECT_EQ(t.Ring(), 25);
    EXPECT_EQ(t.tm.Char(80, 23), 'b');
    EXPECT_EQ(t.Get([] { return CellAt(80, 23); }), 'b' + 128);
    EXPECT_EQ(t.tm.RowText(24), "");
    EXPECT_EQ(t.StoreRow(24), "");
    EXPECT_EQ(t.tm.CursorX(), 1);
    EXPECT_EQ(t.tm.CursorY(), 24);
}

// Here window and store differ on purpose: the store holds b at column 80 of row 24 while the
// window shows a blank. The cursor goes back to column 1 of the same row and nothing scrolls, so
// "top" stays on row 1.
TEST(Received, BottomRightCellWithProtectModeClearIsStoredButNotDrawn) {
    Terminal t;
    t.Send("top" + Unprotected + At(79, 24) + "ab");
    EXPECT_EQ(t.Ring(), 24);
    EXPECT_EQ(t.tm.RowText(1), "top");
    EXPECT_EQ(t.Get([] { return CellAt(80, 24); }), 'b');
    EXPECT_EQ(t.tm.Char(79, 24), 'a');
    EXPECT_EQ(t.tm.Char(80, 24), ' ');
    EXPECT_EQ(t.tm.CursorX(), 1);
    EXPECT_EQ(t.tm.CursorY(), 24);
    t.Send("c");
    EXPECT_EQ(t.tm.Char(1, 24), 'c');
    EXPECT_EQ(t.tm.RowText(1), "top");
}

TEST(Received, UnprotectedTextSkipsProtectedCells) {
    Terminal t;
    // A label ending at column 80 of row 2 and going on at the start of row 3.
    t.Send(At(71, 2) + "LabelLabelMore" + Unprotected);
    // The cursor never rests on a protected cell: from column 71 of row 2 it
    // goes on behind the label.
    t.Send(At(70, 2) + "yz");
    // The label's 14 characters fill columns 71 to 80 of row 2 and columns 1 to 4 of row 3. After
    // y in column 70 the next free cell is therefore column 5 of row 3, where z lands.
    EXPECT_EQ(t.tm.Char(70, 2), 'y');
    EXPECT_EQ(t.tm.Char(5, 3), 'z');
    EXPECT_EQ(t.Get([] { return CellAt(5, 3); }), 'z');
    EXPECT_EQ(t.Get([] { return CellAt(71, 2); }), 'L' + 128);
    EXPECT_EQ(t.tm.CursorX(), 6);
    // Addressing onto a label moves the cursor on to the first unprotected
    // cell behind it at once.
    t.Send(At(73, 2));
    EXPECT_EQ(t.tm.CursorX(), 5);
    EXPECT_EQ(t.tm.CursorY(), 3);
    t.Send("w");
    EXPECT_EQ(t.tm.Char(5, 3), 'w');
}

// The label fills columns 1 to 5. Addressing column 10 first takes the cursor clear of it, so it
// is the return that puts the cursor on the L; the bell then moves it to column 6, the first
// unprotected cell.
TEST(Received, CarriageReturnMayRestOnAProtectedCell) {
    Terminal t;
    t.Send("Label" + Unprotected + At(10, 1) + "\r");
    EXPECT_EQ(t.tm.CursorX(), 1);
    EXPECT_EQ(t.tm.CursorY(), 1);
    t.Send("\a");  // any other character moves it on
    EXPECT_EQ(t.tm.CursorX(), 6);
}

// A form: a protected label, a three-cell unprotected field, a protected label.
std::string SmallForm() {
    // The form feed comes first because clearing also sets ProtectMode, which makes "Code:"
    // protected whatever the mode was before. The label takes columns 1 to 5, the field 6 to 8 and
    // the bar 9. The string ends with ProtectMode clear and the cursor on the field's first cell,
    // ready for input.
    return std::string{'\f'} + "Code:" + Unprotected + "   " + Protected + "|" + Unprotected + At(6, 1);
}

TEST(Received, TypingTheLastCellOfAFieldWithLocalEchoSendsAReturn) {
    Terminal t;
    t.Send(std::string{ESC, 'F', 'E'} + SmallForm());
    // Local echo is switched on ahead of the form, so this also shows that the form feed in the
    // form leaves it on.
    ASSERT_EQ(t.Get([] { return int(LocalEcho); }), 1);
    t.tm.Type("ab");
    EXPECT_EQ(t.host.Received(), "ab");
    // The third letter fills column 8, and column 9 is protected: the field is full, and the
    // return follows the letter without being typed.
    t.tm.Type("c");
    EXPECT_EQ(t.host.Received(), "abc\r");
    EXPECT_EQ(t.tm.RowText(1), "Code:abc|");
    // The cursor went on behind the label.
    EXPECT_EQ(t.tm.CursorX(), 10);
}

// The same letters fill the same field, but they arrive from the host and local echo is not
// switched on. A return sent here would answer the host's own output.
TEST(Received, HostEchoIntoTheLastCellSendsNothing) {
    Terminal t;
    t.Send(SmallForm() + "abc");
    EXPECT_EQ(t.tm.RowText(1), "Code:abc|");
    EXPECT_EQ(t.host.Received(), "");
}

struct AddressCase {
    const char* name;
    std::string bytes;
    int x, y;  // where the cursor goes from column 5, row 7
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class ControlAddressing : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ControlAddressing, MovesAsTheOperandSays) {
    const AddressCase& c = GetParam();
    Terminal t;
    // Starting away from the corner makes a refused or missing operand visible: the cursor then
    // stays at column 5, row 7. DLE changes the column alone and VT the row alone.
    t.Send(At(5, 7) + c.bytes);
    EXPECT_EQ(t.tm.CursorX(), c.x);
    EXPECT_EQ(t.tm.CursorY(), c.y);
    // The position before the move is saved in every case.
    EXPECT_EQ(t.Get([] { return SavedCursor.column; }), 5);
    EXPECT_EQ(t.Get([] { return SavedCursor.row; }), 7);
}

// The DLE results fit a column of tens digit times 10 plus units digit, mod 80, plus 1: 25h gives
// 26, and A5h gives 105, so 25 and again 26. The VT results fit the low five bits plus 1: '7'
// (37h) gives 23 + 1 = 24, while '8' would give row 25 and is refused. DLE 7Fh and VT NUL move
// nothing. Literals such as "\x0b" "A" are split because the hex escape would otherwise take in
// the next digit.
INSTANTIATE_TEST_SUITE_P(
    Received, ControlAddressing,
    ::testing::Values(AddressCase{"DleZero", std::string("\x10\x00", 2), 1, 7},
                      AddressCase{"Dle09", "\x10\x09", 10, 7}, AddressCase{"Dle25", "\x10\x25", 26, 7},
                      AddressCase{"Dle79", "\x10\x79", 80, 7}, AddressCase{"Dle7F", "\x10\x7f", 5, 7},
                      AddressCase{"DleA5", "\x10\xa5", 26, 7},  // 16 tens wrap: 160 mod 80
                      AddressCase{"DleTimeout", "\x10", 5, 7}, AddressCase{"VtSpace", "\x0b ", 5, 1},
                      AddressCase{"VtAt", "\x0b@", 5, 1}, AddressCase{"VtA", "\x0b" "A", 5, 2},
                      AddressCase{"VtDigit7", "\x0b" "7", 5, 24}, AddressCase{"VtBeyondWindow", "\x0b" "8", 5, 7},
                      AddressCase{"VtZero", std::string("\x0b\x00", 2), 5, 7},
                      AddressCase{"VtTimeout", "\x0b", 5, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Received, AddressingCharactersAreNotShown) {
    Terminal t;
    // DLE 25h goes to column 26, where a is shown; VT 'B' then goes to row 3 and keeps column 27
    // for b. Both operands, '%' and 'B', are printable, so a stray one would show up on the
    // screen.
    t.Send("\x10\x25" "a\x0b" "Bb");
    EXPECT_EQ(t.tm.Char(26, 1), 'a');
    EXPECT_EQ(t.tm.Char(27, 3), 'b');
    EXPECT_EQ(t.tm.RowText(1), std::string(25, ' ') + "a");
}

TEST(Received, AddressingTimeOutLeavesTheNextCharacterToTheLoop) {
    Terminal t;
    t.Send(At(5, 7) + "\x0b");
    // The wait for the row operand has to run out first; otherwise q would be taken as the operand
    // instead of being shown.
    t.tm.Advance(6000);
    t.Send("q");
    EXPECT_EQ(t.tm.Char(5, 7), 'q');
}

struct BackspaceCase {
    const char* name;
    int x, y;          // cursor before the backspace
    int toX, toY;      // cursor after it
};

void PrintTo(const BackspaceCase& c, std::ostream* os) { *os << c.name; }

class Backspace : public ::testing::TestWithParam<BackspaceCase> {};

TEST_P(Backspace, BlanksTheCellItEndsOn) {
    const BackspaceCase& c = GetParam();
    Terminal t;
    std::string fill;
    // Each of the six rows gets its own letter, 'b' for row 1 up to 'g' for row 6, so an untouched
    // cell in row y reads 'a' + y.
    for (int r = 1; r <= 6; ++r) fill += At(1, r) + std::string(80, char('a' + r));
    t.Send(fill + At(c.x, c.y) + "\b");
    EXPECT_EQ(t.tm.CursorX(), c.toX);
    EXPECT_EQ(t.tm.CursorY(), c.toY);
    EXPECT_EQ(t.tm.Char(c.toX, c.toY), ' ');
    // The blank is a bare 32, without the protected bit, although the text it replaces was stored
    // with ProtectMode set.
    EXPECT_EQ(t.Get([&] { return CellAt(c.toX, c.toY); }), 32);
    // Nothing else was touched.
    if (c.toX > 1) {
        EXPECT_EQ(t.tm.Char(c.toX - 1, c.toY), 'a' + c.toY);
    }
    // The cell the backspace started from must keep its letter. In the top left corner that cell
    // is the one blanked, so from column 1 the neighbour in column 2 is checked instead.
    EXPECT_EQ(t.tm.Char(c.x == 1 ? 2 : c.x, c.y), 'a' + c.y);
}

// From column 1 the cursor backs up to column 80 of the row above; in the top left corner it has
// nowhere to go and stays.
INSTANTIATE_TEST_SUITE_P(Received, Backspace,
                         ::testing::Values(BackspaceCase{"MidRow", 10, 3, 9, 3},
                                           BackspaceCase{"Column1OfRow5", 1, 5, 80, 4},
                                           BackspaceCase{"Column80", 80, 2, 79, 2},
                                           BackspaceCase{"Column2", 2, 4, 1, 4},
                                           BackspaceCase{"TopLeftCorner", 1, 1, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Received, FormFeedAndSubClearTheScreen) {
    Terminal t;
    int top = t.Ring();
    for (char clear : {'\f', '\x1a'}) {
        SCOPED_TRACE(int(clear));
        // ProtectMode is cleared before the page, so finding it set below is the work of the
        // clearing character.
        t.Send(Unprotected + "page" + std::string{ESC, '2', clear});
        top += 24;
        EXPECT_EQ(t.Ring(), top);
        EXPECT_EQ(t.tm.RowText(1), "");
        EXPECT_EQ(t.Get([] { return int(ProtectMode); }), 1);
        EXPECT_EQ(t.Get([] { return pc::TextAttr(); }), 0x0B);
        // The far corner of the window shows that the blank cells took the protected colour too,
        // not just the attribute for later text.
        EXPECT_EQ(t.tm.Attr(80, 24), 0x0B);
    }
}

TEST(Received, BellSoundsA220HzToneFor200Ms) {
    Terminal t;
    const size_t before = t.tm.Tones().size();
    t.Send("\a");
    ASSERT_EQ(t.tm.Tones().size(), before + 1);
    const pc::ToneRecord& tone = t.tm.Tones().back();
    EXPECT_EQ(tone.hz, 220u);
    // Tone times are in microseconds, so 200000 is 200 ms.
    EXPECT_EQ(tone.end - tone.start, 200000);
    EXPECT_EQ(t.tm.RowText(1), "");
}

TEST(Received, TypedKeyFlagIsClearedByEveryCharacter) {
    Terminal t;
    t.tm.Call([] { TypedKeyFlag = 1; });
    // A control character is enough to clear the flag; it need not be one that is shown.
    t.Send("\x01");
    EXPECT_EQ(t.Get([] { return int(TypedKeyFlag); }), 0);
}

struct DebugCase {
    const char* name;
    std::string bytes;
    std::string shown;
};

void PrintTo(const DebugCase& c, std::ostream* os) { *os << c.name; }

class DebugView : public ::testing::TestWithParam<DebugCase> {};

TEST_P(DebugView, ShowsControlCodesAsNumbers) {
    const DebugCase& c = GetParam();
    Terminal t;
    t.tm.Call([] { ToggleDebugView(); });
    // Taken after the switch to the debug view, which itself moves a page into history and so
    // advances the ring.
    const int top = t.Ring();
    t.Send(c.bytes);
    EXPECT_EQ(t.tm.RowText(1), c.shown);
    // Nothing is interpreted or stored.
    EXPECT_EQ(t.Ring(), top);
    EXPECT_EQ(t.StoreRow(1), "");
}

// Codes outside 20h to 7Eh appear as decimal numbers, with bit 7 kept: E1h is <225>. The operand
// of DLE or VT is shown as a number even when printable, so '%' is <37>, and an operand that never
// comes is <-1>. The characters after ESC are shown as plain text. The controls need an explicit
// length because they end in NUL.
INSTANTIATE_TEST_SUITE_P(
    Received, DebugView,
    ::testing::Values(DebugCase{"EscapeSequence", "\x1b=!0", "<27>=!0"}, DebugCase{"Vt", "\x0b" "E", "<11><69>"},
                      DebugCase{"Dle", "\x10\x25", "<16><37>"}, DebugCase{"DleTimeout", "\x10", "<16><-1>"},
                      DebugCase{"HighBytes", "\xe1\x7f\xff", "<225><127><255>"},
                      DebugCase{"Controls", std::string("\r\n\f\0", 4), "<13><10><12><0>"},
                      DebugCase{"Text", "plain text", "plain text"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Received, DebugViewTogglesThePrintScreenVectorAndClearsTheWindow) {
    Terminal t;
    t.Send("page");
    t.tm.Call([] { ToggleDebugView(); });
    EXPECT_EQ(t.Get([] { return int(TerminalView); }), 0);
    // While the debug view is on, the print screen vector is the saved one; the program's hook is
    // put back on return to the terminal view.
    EXPECT_EQ(t.Get([] { return pc::GetVector(pc::kVecPrintScreen) == SavedPrintScreenVector; }), true);
    EXPECT_EQ(t.Ring(), 48);  // the page went into history
    EXPECT_EQ(t.tm.RowText(1), "");
    t.Send("\x1b" "E");
    EXPECT_EQ(t.tm.RowText(1), "<27>E");
    t.tm.Call([] { ToggleDebugView(); });
    EXPECT_EQ(t.Get([] { return int(TerminalView); }), 1);
    EXPECT_EQ(t.Get([] { return pc::GetVector(pc::kVecPrintScreen) == PrintScreenHook; }), true);
    EXPECT_EQ(t.tm.RowText(1), "");
    EXPECT_EQ(t.tm.CursorX(), 1);
    EXPECT_EQ(t.tm.CursorY(), 1);
    // Unlike the switch to the debug view, the way back adds no page to history: the debug text
    // was never in the store, and the ring stays at 48.
    EXPECT_EQ(t.Ring(), 48);
}

// A file in a directory of its own, for the capture file and the printer.
struct TempFile {
    std::string Contents() const { return ReadFile(path); }
    const TempDir dir{TempDir::kStayOutside};
    // Must be declared after dir: members are initialised in order of declaration, and the path is
    // built from the directory.
    const std::string path = dir.path + "/out.txt";
};

TEST(Received, EveryFetchedCharacterGoesToTheCaptureFile) {
    TempFile file;
    Terminal t;
    t.tm.Call([&] {
        pc::Assign(CaptureFile, file.path);
        // Capture counts as open only if Rewrite reports 0, so a file that could not be created
        // fails the check below instead of the comparison at the end.
        CaptureOpen = pc::Rewrite(CaptureFile) == 0;
    });
    ASSERT_EQ(t.Get([] { return int(CaptureOpen); }), 1);
    // Operands and the characters after ESC too, all eight bits, in order.
    const std::string bytes = "a\xe1\x1b=!%\x10\x25\x0b" "A" "\x1b" "FWk\x04" "z\r\n";
    t.Send(bytes);
    t.tm.Call([] {
        pc::Close(CaptureFile);
        CaptureOpen = 0;
    });
    // The file keeps E1h with bit 7 set, although the same byte is shown as a plain a: capture
    // takes the character as fetched, before it is interpreted.
    EXPECT_EQ(file.Contents(), bytes);
    // ESC = with '!' addresses row 2, 33 less 31, so z does not join the two letters on row 1.
    EXPECT_EQ(t.tm.RowText(1), "aa");
}

TEST(Received, AFailedCaptureWriteSwitchesCaptureOff) {
    Terminal t;
    // A printer port with no printer behind it opens but takes no data.
    t.tm.Call([] {
        pc::Assign(CaptureFile, "LPT2");
        CaptureOpen = pc::Rewrite(CaptureFile) == 0;
    });
    ASSERT_EQ(t.Get([] { return int(CaptureOpen); }), 1);
    const size_t tones = t.tm.Tones().size();
    t.Send("xy");
    EXPECT_EQ(t.Get([] { return int(CaptureOpen); }), 0);
    // The character is handled all the same, and reception goes on.
    EXPECT_EQ(t.tm.RowText(1), "xy");
    // An ASSERT, because the next lines index the tone at this position and would read past the
    // end if no tone had been added.
    ASSERT_GT(t.tm.Tones().size(), tones);
    // The first new tone is the error signal for the failed write: 50 Hz for 1000000 microseconds,
    // one second.
    EXPECT_EQ(t.tm.Tones()[tones].hz, 50u);
    EXPECT_EQ(t.tm.Tones()[tones].end - t.tm.Tones()[tones].start, 1000000);
}

TEST(Received, PrintableCharactersGoToAnOpenPrinterAndEtxClosesIt) {
    TempFile file;
    pc::MachineConfig config;
    config.env["BRANTEL_LPT1"] = file.path;
    Terminal t(config);
    // ESC F A opens the printer. The text sent ahead of it must not turn up in the file.
    t.Send("before" + std::string{ESC, 'F', 'A'});
    ASSERT_EQ(t.Get([] { return int(PrinterOpen); }), 1);
    // Text, CR, LF and FF are printed; other controls, escape sequences and
    // their operands are not; bit 7 is dropped.
    t.Send("Ab\r\n\a\x01\x1b(\x10\x05" "c\xe4\f" + At(1, 3) + "d\x03" "after");
    EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 0);
    // The first d is E4h without bit 7. The second comes after the cursor was addressed to row 3,
    // and the ETX behind it closes the printer, so "after" reaches the screen but not the file.
    EXPECT_EQ(file.Contents(), "Ab\r\nc" "d\f" "d");
    EXPECT_EQ(t.tm.RowText(3), "dafter");
}

// Random host data through the whole program: whatever arrives, and with
// whatever pauses, the cursor stays inside the window, the store holds only
// text in the lines in use, and the program runs on.
TEST(Received, RandomHostBytesKeepCursorAndStoreInBounds) {
    pc::MachineConfig config;
    config.env["BRANTEL_LPT1"] = "/dev/null";  // a printer that takes everything
    Terminal t(config);
    // The fixed seed gives the same bytes and pauses on every run, so a failure can be repeated
    // and its chunk number found again.
    std::mt19937 random(44);
    size_t sent = 0;
    for (int chunk = 0; sent < 6000; ++chunk) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        // Chunks are 1 to 48 bytes long, so the last one may take the total past 6000, to 6047 at
        // most.
        std::string bytes(1 + random() % 48, '\0');
        for (char& b : bytes) b = char(random() % 256);
        sent += bytes.size();
        t.host.Send(bytes);
        switch (random() % 3) {
            case 0: t.Settle(); break;                              // until all is handled
            case 1: t.tm.Advance(unsigned(random() % 20)); break;  // the next chunk follows at once
            default: t.tm.Advance(5000 + unsigned(random() % 2000)); break;  // a pause beyond every wait
        }
        ASSERT_FALSE(t.tm.Exited());
        int rows = 0;
        std::string badCell;
        // The store is scanned inside Call and the findings are carried out in rows and badCell,
        // so the assertions, which return from the function they stand in, are made in the test
        // body.
        t.tm.Call([&] {
            rows = ScreenRows;
            // The scan stops after the first line with a bad cell, but that line is read to its
            // end, so badCell names its last bad column. The line is the position in the ring, not
            // a row of the window.
            for (int line = 0; line < RingLines && badCell.empty(); ++line) {
                if (!LineInUse(line)) continue;
                for (int c = 0; c < StoreColumns; ++c) {
                    // The protected bit is masked off first, so a protected blank, 160, counts as
                    // a space. DEL, 127, is not text.
                    const int ch = ScreenStore[c][line] & 127;
                    if (ch < 32 || ch > 126)
                        badCell = "line " + std::to_string(line) + " column " + std::to_string(c + 1) + ": " +
                                  std::to_string(ScreenStore[c][line]);
                }
            }
        });
        // Checked before the cursor, because rows is the lower bound of the window in the last
        // check.
        ASSERT_EQ(rows, 24);
        ASSERT_EQ(badCell, "");
        ASSERT_GE(t.tm.CursorX(), 1);
        ASSERT_LE(t.tm.CursorX(), 80);
        ASSERT_GE(t.tm.CursorY(), 1);
        ASSERT_LE(t.tm.CursorY(), rows);
        // ESC "!" holds everything until a key is pressed.
        if (!t.tm.Tones().empty() && t.tm.Tones().back().end == pc::kNever && t.tm.Tones().back().hz == 50)
            t.tm.Type("k");
    }
}

}  // namespace
