// Drawing the PC's screen on the user's terminal, with no terminal: code
// page 437, the colour mapping and the painter's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frontend/terminal/screen_painter.h"
#include "pc/pc.h"
#include "tests/support/vterm_screen.h"

namespace frontend {
namespace {

// ---- code page 437 ----------------------------------------------------------------

std::string Utf8Of(uint8_t code) {
    std::string s;
    pc::AppendUtf8(s, pc::Cp437ToUnicode(code));
    return s;
}

TEST(TerminalCp437, GlyphsAreDrawnAsUtf8) {
    const std::map<int, std::string> samples = {
        {0x00, " "},           {0x01, "\u263A"}, {0x0F, "\u263C"}, {0x1B, "\u2190"}, {'A', "A"},
        {0x7F, "\u2302"},      {0x80, "\u00C7"}, {0x9E, "\u20A7"}, {0xB0, "\u2591"}, {0xB3, "\u2502"},
        {0xC9, "\u2554"},      {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xE6, "\u00B5"}, {0xF9, "\u2219"},
        {0xFB, "\u221A"},      {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
    };
    for (auto [code, utf8] : samples) EXPECT_EQ(Utf8Of(uint8_t(code)), utf8) << code;
}

TEST(TerminalCp437, TypedCharactersMapBackToTheCodePage) {
    for (int code = 128; code < 256; ++code)
        EXPECT_EQ(pc::UnicodeToCp437(pc::Cp437ToUnicode(uint8_t(code))), code) << code;
    EXPECT_EQ(pc::UnicodeToCp437(U'a'), 'a');
    EXPECT_EQ(pc::UnicodeToCp437(U'\u20AC'), -1);
}

// ---- colours -------------------------------------------------------------------------

TEST(TerminalColours, PcColoursInThe256Palette) {
    const int expected[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Nearest256(PcColour(i)), expected[i]) << i;
}

TEST(TerminalColours, PcColoursInSixteenAnsiColours) {
    // Blue is ANSI blue (4), brown ANSI yellow (3), bright the bright ones.
    const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(PcToAnsi16(i), expected[i]) << i;
}

TEST(TerminalColours, AttributesAsSgr) {
    struct Case {
        uint8_t attr;
        bool mono;
        ColourDepth depth;
        const char* sgr;
    };
    const Case cases[] = {
        {0x1E, false, ColourDepth::Ansi16, "\x1b[0;93;44m"},
        {0x06, false, ColourDepth::Ansi16, "\x1b[0;33;40m"},
        {0x87, false, ColourDepth::Ansi16, "\x1b[0;37;40;5m"},
        {0x70, false, ColourDepth::Ansi16, "\x1b[0;30;47m"},
        {0x1E, false, ColourDepth::Ansi8, "\x1b[0;1;33;44m"},
        {0x1F, false, ColourDepth::TrueColour, "\x1b[0;38;2;255;255;255;48;2;0;0;170m"},
        {0x06, false, ColourDepth::TrueColour, "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},
        {0x4E, false, ColourDepth::Palette256, "\x1b[0;38;5;227;48;5;124m"},
        {0x70, false, ColourDepth::None, "\x1b[0;7m"},
        {0x0F, false, ColourDepth::None, "\x1b[0;1m"},
        {0x07, true, ColourDepth::TrueColour, "\x1b[0m"},
        {0x0F, true, ColourDepth::TrueColour, "\x1b[0;1m"},
        {0x01, true, ColourDepth::TrueColour, "\x1b[0;4m"},
        {0x09, true, ColourDepth::TrueColour, "\x1b[0;4;1m"},
        {0x70, true, ColourDepth::TrueColour, "\x1b[0;7m"},
        {0x87, true, ColourDepth::TrueColour, "\x1b[0;5m"},
        {0x00, true, ColourDepth::TrueColour, "\x1b[0m"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AttributeSgr(c.attr, c.mono, c.depth), c.sgr) << int(c.attr) << " depth " << int(c.depth);
}

TEST(TerminalColours, DepthFromEnvironmentAndTerminfo) {
    EXPECT_EQ(ChooseColourDepth("truecolor", false, 8), ColourDepth::TrueColour);
    EXPECT_EQ(ChooseColourDepth("24bit", false, 256), ColourDepth::TrueColour);
    EXPECT_EQ(ChooseColourDepth(nullptr, true, 256), ColourDepth::TrueColour);
    EXPECT_EQ(ChooseColourDepth("yes", false, 256), ColourDepth::Palette256);
    EXPECT_EQ(ChooseColourDepth(nullptr, false, 16), ColourDepth::Ansi16);
    EXPECT_EQ(ChooseColourDepth(nullptr, false, 8), ColourDepth::Ansi8);
    EXPECT_EQ(ChooseColourDepth(nullptr, false, 0), ColourDepth::None);
    EXPECT_EQ(ChooseColourDepth(nullptr, false, -1), ColourDepth::Ansi16);
}

// ---- the painter -----------------------------------------------------------------------

void Put(pc::VideoBuffer& v, int x, int y, std::string_view text, uint8_t attr) {
    for (char c : text) v.At(x++, y) = {uint8_t(c), attr};
}

// A painter and a terminal of the same size: each frame is rendered,
// played into the terminal and compared with the video buffer.
struct PaintedTerminal {
    PaintedTerminal(ColourDepth d, int columns = 80, int rows = 25) : depth(d), p(d), t(columns, rows) {
        p.Resize(columns, rows);
    }
    const std::string& Frame(const pc::VideoBuffer& v) {
        out.clear();
        p.Render(v, out);
        t.Play(out);
        ExpectShows(t, v, depth);
        return out;
    }
    std::string Shown() const { return ::testing::PrintToString(out); }
    ColourDepth depth;
    ScreenPainter p;
    VtermScreen t;
    std::string out;
};

TEST(TerminalPainter, TheTerminalFollowsTheVideoBuffer) {
    pc::VideoBuffer v;
    v.Reset(25, 0x07);
    PaintedTerminal pt(ColourDepth::Ansi16);
    pt.Frame(v);

    // A form, box drawing, the status line, the last column, a moved and
    // a hidden cursor: after each frame the terminal shows the buffer.
    const std::vector<std::function<void()>> steps = {
        [&] { Put(v, 1, 1, "Customer:", 0x0B), Put(v, 11, 1, "     ", 0x20), v.cursorX = 11; },
        [&] { Put(v, 1, 3, "\xc9\xcd\xcd\xbb", 0x1E), Put(v, 77, 3, "edge", 0x4F); },
        [&] { Put(v, 2, 25, "Capture  Dial", 0x70), v.cursorY = 25, v.cursorX = 80; },
        [&] { v.cursorVisible = false, Put(v, 1, 1, "X", 0x87); },
        [&] { v.cursorVisible = true, v.cursorX = 5, v.cursorY = 12; },
        [&] { v.Reset(25, 0x17); },
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i]();
        SCOPED_TRACE(i);
        pt.Frame(v);
    }
    // Nothing changed: nothing written.
    EXPECT_EQ(pt.Frame(v), "");
}

// What one change costs, and that the cursor is hidden only while drawing
// goes on away from it; a small change there keeps it in its place.
TEST(TerminalPainter, OneChangeCostsOnlyWhatDiffers) {
    pc::VideoBuffer v;
    v.Reset(25, 0x0A);
    PaintedTerminal pt(ColourDepth::Palette256);
    pt.Frame(v);
    // Typing: the character alone.
    v.At(1, 1).ch = 'a';
    v.cursorX = 2;
    EXPECT_EQ(pt.Frame(v), "a");
    // The host writes one cell elsewhere and the cursor follows it: a move
    // and the character; the cursor stays shown.
    v.At(40, 12).ch = 'A';
    v.cursorX = 41, v.cursorY = 12;
    EXPECT_EQ(pt.Frame(v), "\x1b[12;40HA");
    // A cell of a new foreground: only the foreground changes.
    v.At(41, 12) = {'B', 0x0B};
    v.cursorX = 42;
    EXPECT_EQ(pt.Frame(v), "\x1b[38;5;87mB");
    // Blink on and off, with the colours kept.
    v.At(42, 12) = {'C', 0x8B};
    v.At(43, 12) = {'D', 0x0B};
    v.cursorX = 44;
    EXPECT_EQ(pt.Frame(v), "\x1b[5mC\x1b[25mD");
    // One cell away from the cursor: the terminal saves the cursor with
    // its pen, and restores both.
    v.At(70, 1).ch = '9';
    EXPECT_EQ(pt.Frame(v), "\x1b" "7\x1b[1;70H\x1b[38;5;83m9\x1b" "8");
    // So typing goes on in the pen it had.
    v.At(44, 12) = {'E', 0x0B};
    v.cursorX = 45;
    EXPECT_EQ(pt.Frame(v), "E");
    // More than that away from the cursor hides it while it is drawn.
    for (int x = 70; x < 78; ++x) v.At(x, 1) = {'0', 0x0E};
    EXPECT_EQ(pt.Frame(v), "\x1b[?25l\x1b[1;70H\x1b[38;5;227m00000000\x1b[12;45H\x1b[?25h");
    // Nothing changed: nothing written.
    EXPECT_EQ(pt.Frame(v), "");
}

// A window that scrolls, and lines inserted and deleted in it, are moved by
// the terminal's own scrolling: a frame costs about the new text.
TEST(TerminalPainter, MovedRowsAreScrolledByTheTerminal) {
    pc::Console console(pc::DisplayAdapter::Vga, pc::kModeCO80);
    pc::VideoBuffer& v = console.Video();
    for (int x = 1; x <= 80; ++x) v.At(x, 25) = {' ', 0x70};
    Put(v, 2, 25, "status line", 0x70);
    console.Window(1, 1, 80, 24);
    console.SetTextAttr(0x0A);
    PaintedTerminal pt(ColourDepth::Palette256);
    auto write = [&](const std::string& s) {
        for (char c : s) console.Write(c);
    };
    for (int i = 0; i < 30; ++i) write("filling line " + std::to_string(i) + "\r\n");
    pt.Frame(v);
    // One line a frame, then three. The first sets the scroll region and
    // the pen that the new lines are blanked in.
    for (int i = 0; i < 5; ++i) {
        const std::string line = "listing line " + std::to_string(i) + " with some text on it";
        write(line + "\r\n");
        EXPECT_LE(pt.Frame(v).size(), line.size() + (i == 0 ? 48 : 6)) << pt.Shown();
    }
    const std::string three = "one\r\ntwo\r\nthree\r\n";
    write(three);
    EXPECT_LE(pt.Frame(v).size(), three.size() + 8) << pt.Shown();
    // A line inserted at row 5 and one deleted at row 10.
    console.GotoXY(1, 5);
    console.InsLine();
    EXPECT_LE(pt.Frame(v).size(), 32u) << pt.Shown();
    console.GotoXY(1, 10);
    console.DelLine();
    EXPECT_LE(pt.Frame(v).size(), 32u) << pt.Shown();
}

TEST(TerminalPainter, MonochromeBlankCellsShowNothing) {
    pc::VideoBuffer v;
    v.Reset(25, 0x07);
    v.mono = true;
    Put(v, 1, 1, "secret", 0x00);
    Put(v, 1, 2, "under", 0x01);
    PaintedTerminal pt(ColourDepth::TrueColour);
    pt.Frame(v);
    EXPECT_EQ(pt.t.Char(0, 0), U' ');
    EXPECT_EQ(pt.t.Char(0, 1), U'u');
    EXPECT_TRUE(pt.t.At(0, 1).attrs.underline);
}

}  // namespace
}  // namespace frontend
