// The text console and the BIOS keyboard buffer, driven directly.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "pc/console.h"
#include "pc/keyboard.h"
#include "pc/pc.h"

namespace pc {
namespace {

// Columns x1..x2 of screen row y as text.
std::string Row(const Console& c, int y, int x1 = 1, int x2 = VideoBuffer::kColumns) {
    std::string s;
    // Both ends are included and count from 1. The cells come straight from video memory, so x and
    // y are screen positions even while a window is set.
    for (int x = x1; x <= x2; ++x) s += char(c.Video().At(x, y).ch);
    return s;
}

void Put(Console& c, std::string_view text) {
    // Going through Write lets control characters act, and the text obeys the current window,
    // cursor and attribute.
    for (char ch : text) c.Write(ch);
}

// Fills screen row y of the whole screen with the letter ch.
void FillRow(Console& c, int y, char ch) {
    // The cells are set directly, past Write: the cursor stays put, no window clips the row, and
    // the attribute is 0x07 whatever SetTextAttr chose. Tests rely on this to tell old cells from
    // those the console blanks.
    for (int x = 1; x <= VideoBuffer::kColumns; ++x) c.Video().At(x, y) = {uint8_t(ch), 0x07};
}

TEST(ConsoleModes, RowsAndMonoByAdapterAndFont) {
    struct Case {
        DisplayAdapter adapter;
        int mode;
        int rows;
        bool mono;
    } cases[] = {
        {DisplayAdapter::Vga, kModeCO80, 25, false},
        {DisplayAdapter::Vga, kModeCO80 + kFont8x8, 50, false},
        {DisplayAdapter::Ega, kModeCO80, 25, false},
        {DisplayAdapter::Ega, kModeCO80 + kFont8x8, 43, false},
        {DisplayAdapter::Vga, kModeBW80 + kFont8x8, 50, false},
        {DisplayAdapter::Mono, kModeMono, 25, true},
        {DisplayAdapter::Mono, kModeMono + kFont8x8, 25, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        Console c(k.adapter, kModeCO80);
        // Attribute, window, cursor and cell (5,5) are all moved off their defaults first; on a
        // fresh console the checks after TextMode would hold even if it reset nothing.
        c.SetTextAttr(0x1E);
        c.Window(5, 5, 10, 10);
        Put(c, "junk");
        c.TextMode(k.mode);
        // The mode is reported as it was asked for, even where the font bit changes nothing: Mono
        // with kFont8x8 keeps the bit in LastMode but still has 25 rows.
        EXPECT_EQ(c.LastMode(), k.mode);
        EXPECT_EQ(c.ScreenHeight(), k.rows);
        EXPECT_EQ(c.Video().Rows(), k.rows);
        EXPECT_EQ(c.Video().mono, k.mono);
        EXPECT_EQ(c.TextAttr(), 0x07);
        EXPECT_EQ(c.Video().At(5, 5), (VideoCell{' ', 0x07}));
        // The whole screen is the window, cursor at its top left.
        EXPECT_EQ(c.WhereX(), 1);
        EXPECT_EQ(c.WhereY(), 1);
        // GotoXY ignores a target outside the window, so arriving at the last column and row shows
        // that the window grew to the whole screen.
        c.GotoXY(80, k.rows);
        EXPECT_EQ(c.WhereX(), 80);
        EXPECT_EQ(c.WhereY(), k.rows);
    }
}

TEST(ConsoleModes, StartModeIsInEffect) {
    // No TextMode call follows: the constructor alone has to apply the font bit and give 50 rows.
    Console c(DisplayAdapter::Vga, kModeCO80 + kFont8x8);
    EXPECT_EQ(c.LastMode(), kModeCO80 + kFont8x8);
    EXPECT_EQ(c.ScreenHeight(), 50);
}

TEST(ConsoleWindow, PositionsAreRelativeAndMovesOutsideAreIgnored) {
    Console c(DisplayAdapter::Vga, kModeCO80);
    // The window is 10 columns by 3 rows. Window position (3, 2) is therefore screen column 11 + 3
    // - 1 = 13 and row 6 + 2 - 1 = 7.
    c.Window(11, 6, 20, 8);
    EXPECT_EQ(c.Video().cursorX, 11);
    EXPECT_EQ(c.Video().cursorY, 6);
    c.GotoXY(3, 2);
    EXPECT_EQ(c.Video().cursorX, 13);
    EXPECT_EQ(c.Video().cursorY, 7);
    EXPECT_EQ(c.WhereX(), 3);
    EXPECT_EQ(c.WhereY(), 2);
    // Each pair breaks one bound of the 10 by 3 window: column 0, row 0, column 11, row 4 and a
    // negative column. A refused move changes neither coordinate, not even the one in range.
    for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {11, 1}, {1, 4}, {-1, 2}}) {
        c.GotoXY(x, y);
        EXPECT_EQ(c.WhereX(), 3);
        EXPECT_EQ(c.WhereY(), 2);
    }
    // Invalid rectangles leave the window as it was.
    for (auto [x1, y1, x2, y2] : {std::tuple{0, 1, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26},
                                  {30, 1, 29, 25}, {1, 10, 80, 9}}) {
        c.Window(x1, y1, x2, y2);
        EXPECT_EQ(c.WhereX(), 3);
        // Checked together with WhereX: relative column 3 at screen column 13 means the left edge
        // is still 11.
        EXPECT_EQ(c.Video().cursorX, 13);
    }
}

TEST(ConsoleWindow, ClearAndClearToEndOfLineStayInside) {
    Console c(DisplayAdapter::Vga, kModeCO80);
    for (int y = 1; y <= 25; ++y) FillRow(c, y, 'x');
    c.Window(11, 6, 20, 8);
    c.SetTextAttr(0x70);
    c.GotoXY(4, 2);
    // Window column 4 is screen column 14, so the erase covers 14 to 20: 13 x's stay on the left,
    // 7 blanks follow, and 5 x's remain past the window's right edge.
    c.ClrEol();
    EXPECT_EQ(Row(c, 7, 1, 25), "xxxxxxxxxxxxx       xxxxx");
    EXPECT_EQ(c.Video().At(14, 7), (VideoCell{' ', 0x70}));
    EXPECT_EQ(c.WhereX(), 4);  // the cursor stays

    c.ClrScr();
    EXPECT_EQ(Row(c, 5, 9, 22), "xxxxxxxxxxxxxx");
    for (int y = 6; y <= 8; ++y) EXPECT_EQ(Row(c, y, 9, 22), "xx          xx");
    EXPECT_EQ(Row(c, 9, 9, 22), "xxxxxxxxxxxxxx");
    EXPECT_EQ(c.Video().At(11, 6).attr, 0x70);
    EXPECT_EQ(c.WhereX(), 1);
    EXPECT_EQ(c.WhereY(), 1);
}

TEST(ConsoleWrite, ControlsMoveTheCursor) {
    Console c(DisplayAdapter::Vga, kModeCO80);
    int bells = 0;
    c.onBell = [&] { ++bells; };
    Put(c, "ab\b");
    EXPECT_EQ(c.WhereX(), 2);
    EXPECT_EQ(Row(c, 1, 1, 3), "ab ");  // BS does not erase
    Put(c, "\b\b\b");
    EXPECT_EQ(c.WhereX(), 1);  // stops at column 1
    c.GotoXY(5, 3);
    // Line feed moves down only; the column stays 5 until a carriage return.
    Put(c, "\n");
    EXPECT_EQ(c.WhereX(), 5);
    EXPECT_EQ(c.WhereY(), 4);
    // The bell calls onBell and neither prints a cell nor moves the cursor.
    Put(c, "\a");
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(c.WhereX(), 5);
    EXPECT_EQ(c.Video().At(5, 4).ch, ' ');
    Put(c, "\r");
    EXPECT_EQ(c.WhereX(), 1);
    EXPECT_EQ(c.WhereY(), 4);
}

TEST(ConsoleWrite, BackspaceStopsAtTheWindowsLeftEdge) {
    Console c(DisplayAdapter::Vga, kModeCO80);
    c.Window(11, 6, 20, 8);
    // The 'a' takes the cursor to screen column 12, the first backspace to 11, and the second has
    // nowhere to go. The carriage return also goes to the window's column 1, not the screen's.
    Put(c, "a\b\b\r");
    EXPECT_EQ(c.Video().cursorX, 11);
}

TEST(ConsoleWrite, WrapsAtTheRightEdgeAndScrollsFromTheBottomRightCell) {
    Console c(DisplayAdapter::Vga, kModeCO80);
    FillRow(c, 1, 'T');
    c.SetTextAttr(0x1F);
    c.GotoXY(79, 10);
    // 'a' lands in column 79 and 'b' in 80. Filling column 80 wraps at once, without waiting for
    // another character, so the cursor is already on row 11.
    Put(c, "ab");
    EXPECT_EQ(c.WhereX(), 1);
    EXPECT_EQ(c.WhereY(), 11);
    EXPECT_EQ(c.Video().At(80, 10), (VideoCell{'b', 0x1F}));

    c.GotoXY(80, 25);
    Put(c, "Z");  // scrolls at once
    EXPECT_EQ(c.WhereX(), 1);
    EXPECT_EQ(c.WhereY(), 25);
    EXPECT_EQ(c.Video().At(80, 24).ch, 'Z');
    // Written on row 10, it moved up with the rest of the screen.
    EXPECT_EQ(c.Video().At(79, 9).ch, 'a');
    EXPECT_EQ(Row(c, 1, 1, 3), "   ");  // row 1 scrolled off
    // The row that scrolls in is blank in the current attribute, 0x1F, including the cell where Z
    // was typed.
    EXPECT_EQ(c.Video().At(1, 25), (VideoCell{' ', 0x1F}));
    EXPECT_EQ(c.Video().At(80, 25), (VideoCell{' ', 0x1F}));
}

TEST(ConsoleWrite, LineFeedOnTheBottomRowScrollsOnlyTheWindow) {
    Console c(DisplayAdapter::Vga, kModeCO80);
    // Each row gets its own letter, row 5 'e' to row 9 'i', so a cell that moved shows which row
    // it came from.
    for (int y = 1; y <= 25; ++y) FillRow(c, y, char('a' + y - 1));
    c.Window(11, 6, 20, 8);
    c.SetTextAttr(0x4E);
    c.GotoXY(4, 3);
    Put(c, "\n");
    EXPECT_EQ(c.WhereX(), 4);
    EXPECT_EQ(c.WhereY(), 3);
    EXPECT_EQ(Row(c, 5, 9, 22), "eeeeeeeeeeeeee");
    // Inside the window the g's of row 7 have moved up; the two columns on either side still show
    // row 6's own f's.
    EXPECT_EQ(Row(c, 6, 9, 22), "ffggggggggggff");
    EXPECT_EQ(Row(c, 7, 9, 22), "gghhhhhhhhhhgg");
    EXPECT_EQ(Row(c, 8, 9, 22), "hh          hh");
    EXPECT_EQ(Row(c, 9, 9, 22), "iiiiiiiiiiiiii");
    EXPECT_EQ(c.Video().At(11, 8).attr, 0x4E);
    EXPECT_EQ(c.Video().At(10, 8).attr, 0x07);

    // A character in the window's last cell scrolls it, from column 1 of its bottom row.
    c.GotoXY(10, 3);
    // Window cell (10, 3) is screen column 20, row 8. The '!' is stored there first and then
    // scrolls up to row 7, leaving row 8 blank again.
    Put(c, "!");
    EXPECT_EQ(Row(c, 7, 9, 22), "gg         !gg");
    EXPECT_EQ(Row(c, 8, 9, 22), "hh          hh");
    EXPECT_EQ(c.WhereX(), 1);
    EXPECT_EQ(c.WhereY(), 3);
}

TEST(ConsoleLines, InsertAndDeleteWithinTheWindow) {
    struct Case {
        const char* name;
        bool insert;
        int cursorRow;  // window row
        // Inserting and deleting on the bottom row give the same result, since there is no row
        // below to move: the last row is just blanked.
        const char* rows;  // window rows 1..4 after the operation, one letter each ('_' blank)
    } cases[] = {
        {"insert middle", true, 2, "a_bc"},
        {"delete middle", false, 2, "acd_"},
        {"insert bottom", true, 4, "abc_"},
        {"delete bottom", false, 4, "abc_"},
        {"insert top", true, 1, "_abc"},
        {"delete top", false, 1, "bcd_"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Console c(DisplayAdapter::Vga, kModeCO80);
        // Screen rows 5 to 8, the window's four, hold a to d. The rows of '#' just above and below
        // them would show a shift that ran past the window.
        for (int y = 1; y <= 25; ++y) FillRow(c, y, char('a' + y - 5));
        FillRow(c, 4, '#');
        FillRow(c, 9, '#');
        c.Window(3, 5, 70, 8);
        c.SetTextAttr(0x30);
        c.GotoXY(7, k.cursorRow);
        if (k.insert) c.InsLine();
        else c.DelLine();
        EXPECT_EQ(c.WhereX(), 7);
        EXPECT_EQ(c.WhereY(), k.cursorRow);
        EXPECT_EQ(Row(c, 4), std::string(80, '#'));
        EXPECT_EQ(Row(c, 9), std::string(80, '#'));
        for (int r = 1; r <= 4; ++r) {
            char want = k.rows[r - 1] == '_' ? ' ' : k.rows[r - 1];
            // Window row r is screen row 4 + r, and columns 3 to 70 are 68 cells.
            EXPECT_EQ(Row(c, 4 + r, 3, 70), std::string(68, want)) << "row " << r;
            // Outside the window's columns nothing moved.
            EXPECT_EQ(c.Video().At(2, 4 + r).ch, 'a' + r - 1);
            EXPECT_EQ(c.Video().At(71, 4 + r).ch, 'a' + r - 1);
            if (want == ' ') {
                EXPECT_EQ(c.Video().At(3, 4 + r).attr, 0x30);
            }
        }
    }
}

TEST(ConsoleWrite, EveryChangeRaisesDirty) {
    Console c(DisplayAdapter::Vga, kModeCO80);
    // The flag is lowered before each operation, so each must raise it by itself. Several, such as
    // ClrEol on a row already blank, leave the picture the same and still count as changes.
    auto check = [&](const char* what, auto&& op) {
        c.Video().dirty = false;
        op();
        EXPECT_TRUE(c.Video().dirty) << what;
    };
    check("write", [&] { c.Write('x'); });
    check("gotoxy", [&] { c.GotoXY(3, 3); });
    check("clreol", [&] { c.ClrEol(); });
    check("insline", [&] { c.InsLine(); });
    check("delline", [&] { c.DelLine(); });
    check("clrscr", [&] { c.ClrScr(); });
    check("window", [&] { c.Window(1, 1, 40, 10); });
    check("textmode", [&] { c.TextMode(kModeCO80); });
}

// Feeds ReadLine from a script of key bytes.
std::string ReadScript(Console& c, std::deque<uint8_t> keys) {
    return c.ReadLine([&] {
        EXPECT_FALSE(keys.empty()) << "ReadLine wanted more keys";
        // A script that runs out has already failed the check above; Enter then ends ReadLine,
        // which would otherwise go on asking for keys.
        if (keys.empty()) return uint8_t(13);
        uint8_t k = keys.front();
        keys.pop_front();
        return k;
    });
}

// Taking a string_view made from a std::string keeps embedded NULs, which the extended keys need.
std::deque<uint8_t> Keys(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ConsoleReadLine, Editing) {
    struct Case {
        const char* name;
        // The extended-key script gives its length, 7, because it contains NULs, and splits the
        // literal so that the 'b' is not read as another hex digit of \x48. ReadLine has to drop
        // the byte after each zero too, or 'H' and 'K' would join the line.
        std::string keys;
        std::string line;
        std::string echo;  // columns 10..19 afterwards
    } cases[] = {
        {"plain", "dir\r", "dir", "dir       "},
        {"enter alone", "\r", "", "          "},
        {"backspace", "abc\bd\r", "abd", "abd       "},
        {"backspace on empty", "\b\bx\r", "x", "x         "},
        {"escape", "abc\x1bxy\r", "xy", "xy        "},
        {"extended keys", std::string("a\0\x48" "b\0\x4b\r", 7), "ab", "ab        "},
        {"controls and DEL", "a\x01\x7f\tb\r", "ab", "ab        "},
        {"high bytes", "\x82\xff\r", "\x82\xff", "\x82\xff        "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Console c(DisplayAdapter::Vga, kModeCO80);
        c.SetTextAttr(0x70);
        c.GotoXY(10, 5);
        EXPECT_EQ(ReadScript(c, Keys(k.keys)), k.line);
        EXPECT_EQ(Row(c, 5, 10, 19), k.echo);
        // The cursor ends just after the last echoed character: Enter itself neither echoes nor
        // moves it.
        EXPECT_EQ(c.WhereX(), 10 + int(k.line.size()));
        EXPECT_EQ(c.WhereY(), 5);
        if (!k.line.empty()) {
            EXPECT_EQ(c.Video().At(10, 5).attr, 0x70);
        }
    }
}

TEST(ConsoleReadLine, KeepsAtMost255Characters) {
    Console c(DisplayAdapter::Vga, kModeCO80);
    // Keys past the 255th are dropped, but Enter must still be taken and end the line.
    std::string keys(300, 'q');
    keys += "\r";
    EXPECT_EQ(ReadScript(c, Keys(keys)), std::string(255, 'q'));
}

TEST(ConsoleReadLine, OverflowOnTheStatusLineIsKeptButNotEchoed) {
    Console c(DisplayAdapter::Vga, kModeCO80);
    FillRow(c, 24, '=');
    c.Window(1, 25, 80, 25);
    c.SetTextAttr(0x70);
    Put(c, " Command ...");
    // Columns 70 to 79 take ten echoes. Column 80 stays unused, because writing it would scroll
    // the one-row window and lose the prompt.
    c.GotoXY(70, 1);
    std::string typed = "0123456789ABCDEFGHIJ";  // 20 characters, room for 10 echoes
    // The first ten backspaces remove A to J, which were never echoed, so they must leave the
    // screen alone. The eleventh removes the 9 and its echo in column 79, where z then appears.
    std::string keys = typed + std::string(10, '\b') + "\b" + "z\r";
    EXPECT_EQ(ReadScript(c, Keys(keys)), "012345678z");
    EXPECT_EQ(Row(c, 25, 1, 12), " Command ...");  // never scrolled
    EXPECT_EQ(Row(c, 24), std::string(80, '='));
    EXPECT_EQ(Row(c, 25, 70, 80), "012345678z ");

    // Without backspaces the whole line comes back.
    c.GotoXY(70, 1);
    EXPECT_EQ(ReadScript(c, Keys(typed + "\r")), typed);
    EXPECT_EQ(Row(c, 25, 70, 80), "0123456789 ");
    EXPECT_EQ(c.WhereX(), 80);
    EXPECT_EQ(Row(c, 25, 1, 12), " Command ...");
}

TEST(ConsoleReadLine, EscapeAfterOverflowErasesTheEcho) {
    Console c(DisplayAdapter::Vga, kModeCO80);
    c.Window(1, 25, 80, 25);
    // Only a to e fit, in columns 75 to 79; f, g and h are kept unseen. Escape must erase five
    // cells, not eight, or the cursor would back up past column 75 and k would land too far left.
    c.GotoXY(75, 1);
    EXPECT_EQ(ReadScript(c, Keys("abcdefgh\x1bk\r")), "k");
    EXPECT_EQ(Row(c, 25, 75, 80), "k     ");
}

TEST(Keyboard, BufferHoldsSixteenKeys) {
    Keyboard kb;
    EXPECT_FALSE(kb.HasKey());
    for (int i = 0; i < Keyboard::kBufferSize; ++i) EXPECT_TRUE(kb.Push({uint8_t('a' + i), 0}));
    // A full buffer refuses the new key and keeps the old ones: the loop below takes them out in
    // order and finds nothing after them.
    EXPECT_FALSE(kb.Push({'z', 0}));
    for (int i = 0; i < Keyboard::kBufferSize; ++i) EXPECT_EQ(kb.TakeByte(), 'a' + i);
    EXPECT_FALSE(kb.HasKey());
    EXPECT_TRUE(kb.Push({'z', 0}));
    kb.Clear();
    EXPECT_FALSE(kb.HasKey());
}

TEST(Keyboard, ExtendedKeyGivesZeroThenScanCode) {
    Keyboard kb;
    kb.Push({0, scan::kPgUp});
    kb.Push({'x', 45});
    // A key with character 0 takes two TakeByte calls, and HasKey stays true between them so that
    // a reader knows to fetch the second half.
    EXPECT_EQ(kb.TakeByte(), 0);
    EXPECT_TRUE(kb.HasKey());
    EXPECT_EQ(kb.TakeByte(), scan::kPgUp);
    EXPECT_EQ(kb.TakeByte(), 'x');  // an ordinary key's scan code is not given
    EXPECT_FALSE(kb.HasKey());

    // The scan code still waiting counts as a key; Clear drops it.
    kb.Push({0, scan::kF1});
    EXPECT_EQ(kb.TakeByte(), 0);
    // If it were left behind, the next TakeByte would return the scan code as though it were an
    // ordinary character.
    kb.Clear();
    EXPECT_FALSE(kb.HasKey());
}

TEST(Keyboard, AltLetterScanCodes) {
    const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    // Scan codes run on by one along each keyboard row, so the row's first code plus the position
    // gives the letter's: X is second after Z, 44 + 1 = 45.
    const uint8_t first[] = {16, 30, 44};
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; rows[r][i]; ++i) {
            char up = rows[r][i];
            EXPECT_EQ(AltLetterScan(up), first[r] + i) << up;
            EXPECT_EQ(AltLetterScan(char(up - 'A' + 'a')), first[r] + i) << up;
        }
    }
    EXPECT_EQ(AltLetterScan('X'), scan::kAltX);
    EXPECT_EQ(AltLetterScan('o'), scan::kAltO);
    // '@' and '[' sit just before 'A' and just after 'Z' in ASCII, so they test both ends of the
    // letter range; 0 means there is no such key.
    for (char c : {'1', '@', '[', ' ', '\0'}) EXPECT_EQ(AltLetterScan(c), 0) << int(c);
}

}  // namespace
}  // namespace pc
