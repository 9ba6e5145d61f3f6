// Escape sequences: erasing on a form in both write modes, addressing,
// line insert and delete, scrolling, colours, tones and repeat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_machine.h"
#include "serial/com.h"
#include "screen/escape.h"
#include "screen/received.h"
#include "screen/store.h"
#include "tools/printer.h"
#include "tests/support/program_fixture.h"

namespace {

// Sends escape sequences to a terminal on the test machine and checks what they leave behind. The
// window's rows and the rows of the store are read separately, because some sequences change just
// one of them. The ring line is checked as well, to tell a scroll that moves the store from one
// that moves the window alone. Erasing, addressing, line edits, cursor moves and repeats run from
// case tables, and a fresh terminal serves each case; the other tests follow one terminal through
// several sequences whose effects build on each other.
std::string Esc(char c) { return {ESC, c}; }
// Unprotected and Protected must stay above Form, which is built from them: strings at namespace
// scope in one file are initialized in the order they are defined.
const std::string Unprotected = Esc('&');
const std::string Protected = Esc('\'');

// Two rows of a form: labels protected, fields unprotected.
const std::string Form = "\f" "Name:" + Unprotected + "abcdefghij" + Protected + "Age:" + Unprotected + "xy" +
                         At(1, 2) + Protected + "Tel:" + Unprotected + "1234";
// Name: fills columns 1 to 5, its field 6 to 15, Age: 16 to 19 and its field 20 to 21. Column 8,
// where the erase cases start, therefore holds the c, and ab in front of it must survive.
const char* const FormRow1 = "Name:abcdefghijAge:xy";
const char* const FormRow2 = "Tel:1234";

struct EraseCase {
    char sequence;
    bool protectMode;
    std::string row1, row2;  // from the cursor on column 8 of row 1
};

// The first character of each entry is the sequence and the rest is its name, so ",Comma" gives
// Comma and "KK" gives K. GoogleTest wants names that are unique and free of punctuation; a
// sequence added to EraseCases needs an entry here too, or its name is the mode alone.
std::string Name(const EraseCase& c) {
    const char* names[] = {",Comma", "-Dash", "JJ", "KK", "TT", "YY", "kk", "oo", "pp"};
    std::string n;
    for (const char* name : names)
        if (name[0] == c.sequence) n = name + 1;
    return n + (c.protectMode ? "Protected" : "Unprotected");
}

// GoogleTest finds this through the parameter's type, so it has to stay in the same namespace as
// EraseCase.
void PrintTo(const EraseCase& c, std::ostream* os) { *os << Name(c); }

std::vector<EraseCase> EraseCases() {
    const std::string lineKeep = "Name:ab        Age:";  // protected cells kept
    const std::string field = "Name:ab        Age:xy";
    std::vector<EraseCase> cases;
    // These four erase to the end of the window. With protect mode clear the labels stay and the
    // fields go, 1234 in row 2 included; with it set the labels go as well.
    for (char s : {',', 'J', 'Y', 'k'}) {
        cases.push_back({s, false, lineKeep, "Tel:"});
        cases.push_back({s, true, "Name:ab", ""});
    }
    // These three stop at the end of the cursor's row, so row 2 stays whole in both modes.
    for (char s : {'-', 'K', 'T'}) {
        cases.push_back({s, false, lineKeep, FormRow2});
        cases.push_back({s, true, "Name:ab", FormRow2});
    }
    // For these two the mode makes no difference: o spares protected cells down to the end of the
    // window, and p erases the cursor's field alone, leaving xy behind the next label.
    for (bool pm : {false, true}) {
        cases.push_back({'o', pm, lineKeep, "Tel:"});
        cases.push_back({'p', pm, field, FormRow2});
    }
    return cases;
}

class EraseOnAForm : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseOnAForm, SparesWhatTheModeProtects) {
    const EraseCase& c = GetParam();
    Terminal t;
    // The mode is set after the form, as the form itself ends unprotected. ESC 2 then turns on
    // reverse colours, so the current attribute differs from that of the form's cells and the
    // attribute check below can tell that the erase rewrote column 8.
    t.Send(Form + (c.protectMode ? Protected : Unprotected) + At(8, 1) + Esc('2'));
    ASSERT_EQ(t.tm.RowText(1), FormRow1);
    ASSERT_EQ(t.tm.RowText(2), FormRow2);
    const uint8_t attr = t.Attribute();
    t.Send(Esc(c.sequence));
    EXPECT_EQ(t.tm.RowText(1), c.row1);
    EXPECT_EQ(t.tm.RowText(2), c.row2);
    EXPECT_EQ(t.StoreRow(1), c.row1);
    EXPECT_EQ(t.StoreRow(2), c.row2);
    // Kept labels keep their protected bit; erased cells lose it.
    const std::string kept1 = c.row1.size() > 15 ? "PPPPP..........PPPP" : "PPPPP";
    EXPECT_EQ(t.ProtectedCells(1), kept1);
    // The pattern ends at the last protected cell: 1234 behind Tel: is unprotected and does not
    // appear in it.
    EXPECT_EQ(t.ProtectedCells(2), c.row2.empty() ? "" : "PPPP");
    // Erased cells are written in the current attribute.
    EXPECT_EQ(t.tm.Attr(8, 1), attr);
    t.ExpectCursor(8, 1);
}

INSTANTIATE_TEST_SUITE_P(Escape, EraseOnAForm, ::testing::ValuesIn(EraseCases()),
                         [](const auto& info) { return Name(info.param); });

TEST(Escape, EraseNeverTouchesTheLastCellOfTheWindow) {
    Terminal t;
    t.Send("top");
    for (char s : {',', 'J', 'Y', 'k', 'o', '-', 'K', 'T', 'p'}) {
        SCOPED_TRACE(s);
        // Both cells are put into the store directly and without the 128 that marks a protected
        // cell, so protection cannot be what saves them. They are set anew in each round because
        // the erase from column 70 blanks column 79.
        t.tm.Call([] {
            CellAt(79, 24) = 'R';
            CellAt(80, 24) = 'Q';
        });
        t.Send(At(80, 24) + Esc(s));
        EXPECT_EQ(t.Get([] { return CellAt(80, 24); }), 'Q');
        EXPECT_EQ(t.Get([] { return CellAt(79, 24); }), 'R');
        // An unchanged ring line and the text in row 1 show that the erase at the window's corner
        // neither scrolled nor ran on into row 1.
        EXPECT_EQ(t.Ring(), 24);
        EXPECT_EQ(t.tm.RowText(1), "top");
        t.ExpectCursor(80, 24);
        // From column 70 the bottom row is erased up to column 79 only.
        t.Send(At(70, 24) + Esc(s));
        EXPECT_EQ(t.Get([] { return CellAt(79, 24); }), ' ');
        EXPECT_EQ(t.Get([] { return CellAt(80, 24); }), 'Q');
        EXPECT_EQ(t.tm.RowText(1), "top");
    }
}

TEST(Escape, EraseLineInColumn80ErasesOnlyThatCell) {
    Terminal t;
    // The 160 characters fill rows 3 and 4. An erase that ran past column 80 would blank the start
    // of row 4. Unlike on the bottom row, column 80 itself is erased here.
    t.Send(At(1, 3) + std::string(160, 'x') + At(80, 3) + Esc('K'));
    EXPECT_EQ(t.tm.RowText(3), std::string(79, 'x'));
    EXPECT_EQ(t.tm.RowText(4), std::string(80, 'x'));
    EXPECT_EQ(t.StoreRow(3), std::string(79, 'x'));
    t.ExpectCursor(80, 3);
}

TEST(Escape, EraseFieldRunsAcrossTheLineEnd) {
    Terminal t;
    // L stands in column 74, a to f in 75 to 80, g to i in columns 1 to 3 of row 2, and M in
    // column 4. Erasing from column 77 removes c to i and stops at the protected M.
    t.Send(At(74, 1) + "L" + Unprotected + "abcdefghi" + Protected + "M" + Unprotected + At(77, 1) + Esc('p'));
    EXPECT_EQ(t.tm.RowText(1), std::string(73, ' ') + "Lab");
    EXPECT_EQ(t.tm.RowText(2), "   M");
    EXPECT_EQ(t.StoreRow(1), std::string(73, ' ') + "Lab");
    EXPECT_EQ(t.StoreRow(2), "   M");
    t.ExpectCursor(77, 1);
    // Starting on a protected cell erases nothing.
    t.Send(Protected + At(74, 1) + Esc('p'));
    EXPECT_EQ(t.tm.RowText(1), std::string(73, ' ') + "Lab");
    EXPECT_EQ(t.StoreRow(1), std::string(73, ' ') + "Lab");
}

struct AddressCase {
    const char* name;
    std::string operands;
    int x, y;  // from column 5 of row 24, with a line feed pending
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class CursorAddressing : public ::testing::TestWithParam<AddressCase> {};

TEST_P(CursorAddressing, MovesSavesAndCancelsThePendingLineFeed) {
    const AddressCase& c = GetParam();
    Terminal t;
    // The x moves the cursor to column 5, and the line feed on the bottom row is held as pending
    // instead of scrolling at once.
    t.Send(At(4, 24) + "x\n");
    ASSERT_EQ(t.Get([] { return int(PendingLineFeed); }), 1);
    t.Send(std::string{ESC, '='} + c.operands);
    t.ExpectCursor(c.x, c.y);
    // The old position is saved and the pending line feed dropped even in the cases where the
    // operands are bad or absent and the cursor stays put.
    EXPECT_EQ(t.Get([] { return SavedCursor.column; }), 5);
    EXPECT_EQ(t.Get([] { return SavedCursor.row; }), 24);
    EXPECT_EQ(t.Get([] { return int(PendingLineFeed); }), 0);
    // Still 24, so the pending line feed was cancelled and not carried out late.
    EXPECT_EQ(t.Ring(), 24);
}

// The row comes first, then the column, each as its number plus 31: "7o" is 55 - 31 = 24 and 111 -
// 31 = 80. A number too large keeps that coordinate and still applies the other, as "8)" moves to
// column 10. A code below the space cancels the whole move. Bit 7 is not masked here: 0xA0 would
// otherwise count as a space and lead to 1,1.
INSTANTIATE_TEST_SUITE_P(
    Escape, CursorAddressing,
    ::testing::Values(AddressCase{"BothSpaces", "  ", 1, 1}, AddressCase{"Column81KeepsTheColumn", "!p", 5, 2},
                      AddressCase{"RowCode31", "\x1f ", 5, 24}, AddressCase{"ColumnCode31", " \x1f", 5, 24},
                      AddressCase{"LastCell", "7o", 80, 24}, AddressCase{"Row25KeepsTheRow", "8)", 10, 24},
                      AddressCase{"HighCodesKeepBoth", "\xa0\xa0", 5, 24},
                      AddressCase{"NoOperands", "", 5, 24}, AddressCase{"NoColumn", "!", 5, 24}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Escape, InsertAndDeleteLineOnTheBottomRowOnlyBlankIt) {
    Terminal t;
    for (char s : {'E', 'R'}) {
        SCOPED_TRACE(s);
        // Both rows are written again in each round, since the sequence before has blanked row 24.
        t.Send(At(1, 23) + "row 23" + At(1, 24) + "row 24" + At(3, 24) + Esc(s));
        EXPECT_EQ(t.tm.RowText(23), "row 23");
        EXPECT_EQ(t.tm.RowText(24), "");
        EXPECT_EQ(t.StoreRow(23), "row 23");
        EXPECT_EQ(t.StoreRow(24), "");
        EXPECT_EQ(t.Ring(), 24);
        t.ExpectCursor(3, 24);
    }
}

class LineEdit : public ::testing::TestWithParam<char> {};

TEST_P(LineEdit, WindowAndStoreShowTheSameRows) {
    const char s = GetParam();
    Terminal t;
    std::string page;
    for (int r = 1; r <= 24; ++r) page += At(1, r) + "r" + std::to_string(r);
    t.Send(page + At(3, 10) + Esc(s));
    for (int r = 1; r <= 24; ++r) {
        auto label = [](int n) { return std::string("r") + std::to_string(n); };
        std::string expected = label(r);
        // Insert at row 10 blanks it and moves r10 to row 11, with r24 falling off the end. Delete
        // brings r11 up to row 10 and leaves row 24 blank.
        if (s == 'E' && r == 10) expected = "";
        if (s == 'E' && r > 10) expected = label(r - 1);
        if (s == 'R' && r >= 10) expected = r == 24 ? "" : label(r + 1);
        EXPECT_EQ(t.tm.RowText(r), expected) << r;
        EXPECT_EQ(t.StoreRow(r), expected) << r;
    }
    // The labels were written protected. The inserted row has no protected cells, while after a
    // delete row 10 holds r11 with its three protected cells, so protection moves along with the
    // text.
    EXPECT_EQ(t.ProtectedCells(10), s == 'E' ? "" : "PPP");
    t.ExpectCursor(3, 10);
}

INSTANTIATE_TEST_SUITE_P(Escape, LineEdit, ::testing::Values('E', 'R'));

TEST(Escape, LineFeedWithScrollMovesTheRingOnlyFromTheBottomRow) {
    Terminal t;
    t.Send(At(7, 23) + Esc('L'));
    t.ExpectCursor(7, 24);
    EXPECT_EQ(t.Ring(), 24);
    // The a is written in row 24 and the cursor put back on it, so the scroll must carry it to row
    // 23 and keep the column.
    t.Send("a" + At(7, 24) + Esc('L'));
    t.ExpectCursor(7, 24);
    EXPECT_EQ(t.Ring(), 25);
    EXPECT_EQ(t.tm.Char(7, 23), 'a');
    // The store marks a protected character by adding 128; the window shows the plain letter.
    EXPECT_EQ(t.Get([] { return CellAt(7, 23); }), 'a' + 128);
    EXPECT_EQ(t.StoreRow(24), "");
    // From ring line 719 the scroll wraps to 0.
    t.tm.Call([] { RingTop = 719; });
    t.Send(Esc('L'));
    EXPECT_EQ(t.Ring(), 0);
}

struct MoveCase {
    const char* name;
    int fromX, fromY;
    std::string sequence;
    int toX, toY;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class CursorMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(CursorMoves, StayInsideTheWindow) {
    const MoveCase& c = GetParam();
    Terminal t;
    // The text in row 1 and the ring line serve as witnesses: a move that scrolled would disturb
    // them.
    t.Send("top" + At(c.fromX, c.fromY) + c.sequence);
    t.ExpectCursor(c.toX, c.toY);
    // None of them scrolls the ring.
    EXPECT_EQ(t.Ring(), 24);
    EXPECT_EQ(t.StoreRow(1), "top");
}

// ESC * goes to column 1 of the next row, but on the bottom row it does nothing and even keeps the
// column. Right in column 80 goes on to the next row. 0xBC without bit 7 is 0x3C, the < of Left.
// The NUL case gives its length because a plain C string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Escape, CursorMoves,
    ::testing::Values(MoveCase{"NextRow", 9, 5, Esc('*'), 1, 6}, MoveCase{"NextRowOnBottom", 9, 24, Esc('*'), 9, 24},
                      MoveCase{"Left", 9, 5, Esc('<'), 8, 5}, MoveCase{"LeftInColumn1", 1, 5, Esc('<'), 1, 5},
                      MoveCase{"Up", 9, 5, Esc('M'), 9, 4}, MoveCase{"UpOnRow1", 9, 1, Esc('M'), 9, 1},
                      MoveCase{"Right", 9, 5, Esc('>'), 10, 5}, MoveCase{"RightInColumn80", 80, 5, Esc('>'), 1, 6},
                      MoveCase{"NewLine", 9, 5, Esc('b'), 1, 6}, MoveCase{"Home", 9, 5, Esc('Z'), 1, 1},
                      MoveCase{"Bit7SelectsTheSame", 9, 5, "\x1b\xbc", 8, 5},
                      MoveCase{"UnknownDoesNothing", 9, 5, Esc('Q'), 9, 5},
                      MoveCase{"NulDoesNothing", 9, 5, std::string("\x1b\0", 2), 9, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Escape, RightAndNewLineOnTheBottomRowScrollTheWindowButNotTheStore) {
    Terminal t;
    t.Send("top" + At(1, 24) + "bottom" + At(80, 24) + Esc('>'));
    t.ExpectCursor(1, 24);
    EXPECT_EQ(t.tm.RowText(23), "bottom");
    EXPECT_EQ(t.tm.RowText(24), "");
    EXPECT_EQ(t.Ring(), 24);
    // The window has scrolled but the store has not, so bottom is in row 23 of the one and still
    // in row 24 of the other. ESC L, by contrast, moves the ring.
    EXPECT_EQ(t.StoreRow(24), "bottom");
    t.Send(Esc('b'));
    EXPECT_EQ(t.tm.RowText(22), "bottom");
    EXPECT_EQ(t.Ring(), 24);
}

TEST(Escape, HomeSkipsALabelOnlyWithProtectModeClear) {
    Terminal t;
    // With protect mode clear, Home stops behind the five protected cells of Name:, in column 6.
    t.Send("Name:" + Unprotected + At(30, 9) + Esc('Z'));
    t.ExpectCursor(6, 1);
    t.Send(Protected + At(30, 9) + Esc('Z'));
    t.ExpectCursor(1, 1);
}

TEST(Escape, BackspaceSpaceBlanksTheWindowOnly) {
    Terminal t;
    // ESC space steps left and blanks the cell it lands on. In column 1 it cannot step and blanks
    // that column; from column 3 it blanks the b in column 2.
    t.Send("abc" + At(1, 1) + Esc(' '));
    t.ExpectCursor(1, 1);
    EXPECT_EQ(t.tm.RowText(1), " bc");
    EXPECT_EQ(t.StoreRow(1), "abc");
    t.Send(At(3, 1) + Esc(' '));
    t.ExpectCursor(2, 1);
    EXPECT_EQ(t.tm.RowText(1), "  c");
    EXPECT_EQ(t.StoreRow(1), "abc");
}

TEST(Escape, ColourSequencesChangeOnlyTheirBits) {
    Terminal t;  // bright cyan on black, ProtectMode set
    struct Step {
        std::string sequence;
        uint8_t attr;
    };
    // The steps build on each other, so their order matters. Bits 0 to 2 are the foreground, bit 3
    // is bright, bits 4 to 6 are the background and bit 7 is blink. Protected after the reverse,
    // for example, turns 0xA8 into 0xAB: the foreground becomes 3 and the background stays 2.
    const Step steps[] = {
        {Esc('2'), 0x38},        // reverse: black on cyan, bright kept
        {Esc('N'), 0xB8},        // blink on
        {Esc('1'), 0x8B},        // normal again, blink and bright kept
        {Esc(')'), 0x83},        // bright off
        {Unprotected, 0x82},     // foreground only
        {Esc('2'), 0xA0},        // reverse of the unprotected colour
        {Esc('('), 0xA8},        // bright on
        {Protected, 0xAB},       // foreground only
        {Esc('1'), 0x8B},
        {Esc('O'), 0x0B},        // blink off
        {"\x1b\xa8", 0x0B},      // bit 7 set: ESC "(" again
    };
    for (const Step& s : steps) {
        // The x puts the attribute on a cell, which is then read one column left of the cursor.
        t.Send(s.sequence + "x");
        EXPECT_EQ(t.Attribute(), s.attr) << int(s.attr);
        EXPECT_EQ(t.tm.Attr(t.tm.CursorX() - 1, t.tm.CursorY()), s.attr);
    }
}

TEST(Escape, Bit7CharacterActsAsItsSevenBitValue) {
    Terminal t;
    t.Send(At(1, 5) + "five" + At(1, 5) + "\x1b\xc5");  // 197: ESC "E"
    EXPECT_EQ(t.tm.RowText(5), "");
    EXPECT_EQ(t.tm.RowText(6), "five");
}

TEST(Escape, AnEscapeThatNothingFollowsIsDropped) {
    Terminal t;
    t.Send("a\x1b");
    // The wait for the next character has to run out first; otherwise b would complete the
    // sequence as ESC b, a new line.
    t.tm.Advance(6000);
    t.Send("b");
    EXPECT_EQ(t.tm.RowText(1), "ab");
}

struct RepeatCase {
    const char* name;
    std::string operands;
    std::string shown;
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class Repeat : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(Repeat, InjectsTheCharacterCountTimes) {
    const RepeatCase& c = GetParam();
    Terminal t;
    t.Send(std::string{ESC, 'e'} + c.operands);
    // Lets the wait for a missing count or character run out, so that the ! is not taken as an
    // operand. Printed as text, it marks where the repeated characters end.
    t.tm.Advance(6000);
    t.Send("!");
    // Row 1 is taken at full width because 130 characters fill its 80 columns and go on for 50 in
    // row 2.
    std::string shown = t.tm.Row(1) + t.tm.RowText(2);
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    EXPECT_EQ(shown, c.shown + "!");
}

// The operands are the count and then the character. Bit 7 is dropped from the character, so 0xF8
// gives x, but not from the count, so 0x82 means 130. A count of zero injects nothing.
INSTANTIATE_TEST_SUITE_P(
    Escape, Repeat,
    ::testing::Values(RepeatCase{"Three", "\x03x", "xxx"}, RepeatCase{"Zero", std::string("\0x", 2), ""},
                      RepeatCase{"MaskedCharacter", "\x02\xf8", "xx"},
                      RepeatCase{"CountUnmasked", "\x82y", std::string(130, 'y')},
                      RepeatCase{"NoCharacter", "\x03", ""}, RepeatCase{"NoCount", "", ""},
                      RepeatCase{"RepeatedEscape", "\x02\x1b", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Escape, RepeatedCharactersComeAfterWhatWasReceived) {
    Terminal t;
    // ESC "!" holds the loop while the whole sequence arrives in the ring.
    t.Send(Esc('!') + std::string{ESC, 'e', '\x02', 'x'} + "ab");
    t.tm.Type("k");
    // The key ends the hold. By then ab is already waiting, and the two x join behind it; injected
    // ahead of it they would give xxab.
    EXPECT_EQ(t.tm.RowText(1), "abxx");
}

TEST(Escape, TonesAndTheReturnKey) {
    Terminal t;
    size_t tones = t.tm.Tones().size();
    t.Send(Esc('5'));
    ASSERT_EQ(t.tm.Tones().size(), tones + 1);
    EXPECT_EQ(t.tm.Tones().back().hz, 220u);
    EXPECT_EQ(t.tm.Tones().back().end - t.tm.Tones().back().start, 200000);
    t.Send(Esc('@'));
    EXPECT_EQ(t.host.Received(), "\r");
    // ESC "!" sounds until a key is waiting; the key then goes to the host.
    t.Send(Esc('!'));
    t.tm.Advance(3000);
    ASSERT_EQ(t.tm.Tones().size(), tones + 2);
    EXPECT_EQ(t.tm.Tones().back().hz, 50u);
    // An end of kNever means that the tone is still sounding.
    EXPECT_EQ(t.tm.Tones().back().end, pc::kNever);
    t.Send("z");  // held up until the key
    EXPECT_EQ(t.tm.RowText(1), "");
    t.tm.Type("k");
    // The key ends the tone, reaches the host behind the earlier return, and lets the held z onto
    // the screen.
    EXPECT_NE(t.tm.Tones().back().end, pc::kNever);
    EXPECT_EQ(t.host.Received(), "\rk");
    EXPECT_EQ(t.tm.RowText(1), "z");
}

TEST(Escape, PrinterEscapeModeTurnsLineDeleteIntoPrinterOn) {
    Terminal t;
    std::string page;
    for (int r = 1; r <= 3; ++r) page += At(1, r) + "r" + std::to_string(r);
    t.Send(page + Esc('['));
    // In this mode ESC R and ESC T act on the printer; the steps below need it to stay set.
    EXPECT_EQ(t.Get([] { return int(PrinterEscapeMode); }), 1);
    // ESC "T" with the printer closed still erases to the end of the line.
    t.Send(At(2, 3) + Esc('T'));
    EXPECT_EQ(t.tm.RowText(3), "r");
    // ESC "R" switches the printer on and deletes nothing, also when the
    // printer is already open.
    t.Send(At(1, 1) + Esc('R'));
    EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 1);
    EXPECT_EQ(t.tm.RowText(1), "r1");
    t.Send(Esc('R'));
    // A line delete would have brought r2 up to row 1.
    EXPECT_EQ(t.tm.RowText(1), "r1");
    EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 1);
    // ESC "T" with the printer open switches it off and erases nothing.
    t.Send(Esc('T'));
    EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 0);
    EXPECT_EQ(t.tm.RowText(1), "r1");
}

TEST(Escape, PrintScreenSendsTheWindowToThePrinter) {
    const TempDir dir(TempDir::kStayOutside);
    const std::string path = dir.path + "/printer.txt";
    pc::MachineConfig config;
    // Sends the printer's output to a file in the temporary directory, which is declared outside
    // the block below so that it outlives the terminal.
    config.env["BRANTEL_LPT1"] = path;
    {
        // The inner block destroys the terminal before the file is read.
        Terminal t(config);
        t.Send("top" + At(5, 2) + "x" + Esc('P'));
        EXPECT_EQ(t.Get([] { return int(PrinterOpen); }), 0);
    }
    // Rows are printed without trailing spaces and end in CR LF; blank rows still give a line,
    // here 22 of them for rows 3 to 24.
    std::string expected = "top\r\n    x\r\n";
    for (int r = 3; r <= 24; ++r) expected += "\r\n";
    EXPECT_EQ(ReadFile(path), expected);
}

}  // namespace
