// Drawing the PC's screen on the user's terminal, with no terminal: code
// page 437, the colour mapping and the painter's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frontend/screen_painter.h"

namespace pc {
namespace {

// ---- code page 437 ----------------------------------------------------------------

std::string Utf8Of(uint8_t code) {
    std::string s;
    AppendUtf8(s, Cp437ToUnicode(code));
    return s;
}

TEST(TerminalCp437, GlyphsAreDrawnAsUtf8) {
    // Keyed by int, not uint8_t, so a failure prints the code as a number and not as a character.
    const std::map<int, std::string> samples = {
        {0x00, " "},           {0x01, "\u263A"}, {0x0F, "\u263C"}, {0x1B, "\u2190"}, {'A', "A"},
        {0x7F, "\u2302"},      {0x80, "\u00C7"}, {0x9E, "\u20A7"}, {0xB0, "\u2591"}, {0xB3, "\u2502"},
        {0xC9, "\u2554"},      {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xE6, "\u00B5"}, {0xF9, "\u2219"},
        {0xFB, "\u221A"},      {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
    };
    for (auto [code, utf8] : samples) EXPECT_EQ(Utf8Of(uint8_t(code)), utf8) << code;
}

TEST(TerminalCp437, TypedCharactersMapBackToTheCodePage) {
    // Starts at 128 because the mapping is not one to one below it: 0x00 is drawn as a space, so
    // that glyph could not lead back to its code.
    for (int code = 128; code < 256; ++code)
        EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(uint8_t(code))), code) << code;
    EXPECT_EQ(UnicodeToCp437(U'a'), 'a');
    // The euro sign is not in the code page. The answer must be wider than a byte, so that -1
    // stays distinct from 0xFF.
    EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);
}

// ---- colours -------------------------------------------------------------------------

TEST(TerminalColours, PcColoursInThe256Palette) {
    // Indices come from the 6x6x6 cube (16 + 36r + 6g + b) or the grey ramp after it. Brown,
    // 170;85;0, is nearest to cube levels 3, 1 and 0: 16 + 108 + 6 = 130. Light grey is 248
    // because that grey (168) is closer to 170 than the cube's 175. Nothing maps below 16, where
    // terminals let users redefine the colours.
    const int expected[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Nearest256(PcColour(i)), expected[i]) << i;
}

TEST(TerminalColours, PcColoursInSixteenAnsiColours) {
    // Blue is ANSI blue (4), brown ANSI yellow (3), bright the bright ones.
    const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    // The PC keeps blue in bit 0 and red in bit 2, ANSI the reverse, so those two bits trade
    // places and green and intensity stay: 1 becomes 4, 12 becomes 9, 5 stays 5.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(PcToAnsi16(i), expected[i]) << i;
}

TEST(TerminalColours, AttributesAsSgr) {
    struct Case {
        uint8_t attr;
        bool mono;
        ColourDepth depth;
        const char* sgr;
    };
    // The low four bits are the foreground, bits 4 to 6 the background and bit 7 blink. 0x1E in
    // Ansi16 is foreground 14, ANSI 11, so 93, on background 1, ANSI 4, so 44. Ansi8 has no bright
    // colours and uses bold instead. Mono ignores the depth and yields only underline, bold,
    // reverse and blink. Each sequence starts with 0, so it never depends on the attribute set
    // before it.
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
    // A recognised word outranks the colour count, here only 8, and so does the true flag. An
    // unknown word such as "yes" falls back to the count.
    EXPECT_EQ(ChooseColourDepth("truecolor", false, 8), ColourDepth::TrueColour);
    EXPECT_EQ(ChooseColourDepth("24bit", false, 256), ColourDepth::TrueColour);
    EXPECT_EQ(ChooseColourDepth(nullptr, true, 256), ColourDepth::TrueColour);
    EXPECT_EQ(ChooseColourDepth("yes", false, 256), ColourDepth::Palette256);
    EXPECT_EQ(ChooseColourDepth(nullptr, false, 16), ColourDepth::Ansi16);
    EXPECT_EQ(ChooseColourDepth(nullptr, false, 8), ColourDepth::Ansi8);
    EXPECT_EQ(ChooseColourDepth(nullptr, false, 0), ColourDepth::None);
    // -1 is not treated like 0: an unknown count still gets sixteen colours, while 0 means no
    // colour at all.
    EXPECT_EQ(ChooseColourDepth(nullptr, false, -1), ColourDepth::Ansi16);
}

// ---- the painter -----------------------------------------------------------------------

// Enough of a terminal to replay the painter's output: cursor addressing,
// cursor forward, clear, cursor on and off, SGR (remembered per cell) and
// UTF-8 text, with no wrap at the right margin.
struct TerminalModel {
    int cols, rows;
    std::vector<std::string> glyph;
    // Starts as empty strings, which match no AttributeSgr result, so a cell the painter never
    // wrote fails ExpectShows even if it should be blank.
    std::vector<std::string> sgr;
    // Zero-based, while CSI H and VideoBuffer count from 1.
    int x = 0, y = 0;
    bool cursorOn = true;
    std::string currentSgr;

    TerminalModel(int c, int r) : cols(c), rows(r), glyph(size_t(c * r), " "), sgr(size_t(c * r)) {}
    std::string& At(int cx, int cy) { return glyph[size_t(cy * cols + cx)]; }

    // Keeps the screen between calls but no half-read sequence, so every string must end on a
    // complete one. A failed ASSERT leaves only this function; the test goes on.
    void Play(const std::string& s) {
        for (size_t i = 0; i < s.size();) {
            if (s[i] == '\x1b') {
                ASSERT_LT(i + 1, s.size());
                ASSERT_EQ(s[i + 1], '[') << "only CSI sequences are expected";
                size_t j = i + 2;
                while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
                ASSERT_LT(j, s.size());
                // For "\x1b[12;40H" at i = 0, j stops at 7: the parameters are "12;40", the final
                // byte is H and the whole is all 8 characters.
                Csi(s.substr(i + 2, j - i - 2), s[j], s.substr(i, j - i + 1));
                i = j + 1;
                continue;
            }
            // The lead byte gives the length of the UTF-8 character: U+2554 starts with 0xE2, so
            // three bytes make one cell.
            size_t n = (uint8_t(s[i]) < 0x80) ? 1 : (uint8_t(s[i]) < 0xE0) ? 2 : (uint8_t(s[i]) < 0xF0) ? 3 : 4;
            ASSERT_GE(uint8_t(s[i]), 0x20) << "no control characters";
            if (x < cols && y < rows) {
                At(x, y) = s.substr(i, n);
                sgr[size_t(y * cols + x)] = currentSgr;
            }
            // In the last column the cursor stays put, so a further character would overwrite that
            // cell. The painter has to address the next row itself.
            if (x < cols - 1) ++x;
            i += n;
        }
    }

    void Csi(const std::string& p, char f, const std::string& whole) {
        if (f == 'H') {
            int r = 1, c = 1;
            if (!p.empty()) sscanf(p.c_str(), "%d;%d", &r, &c);
            y = r - 1, x = c - 1;
        } else if (f == 'C') {
            x = std::min(cols - 1, x + (p.empty() ? 1 : std::stoi(p)));
        } else if (f == 'J') {
            std::fill(glyph.begin(), glyph.end(), " ");
        } else if (f == 'm') {
            // Replaces rather than merges, which is enough because a painter SGR begins with a
            // reset.
            currentSgr = whole;
        } else if (p == "?25" && (f == 'h' || f == 'l')) {
            cursorOn = f == 'h';
        } else {
            ADD_FAILURE() << "unexpected sequence " << p << f;
        }
    }
};

std::string Glyph(uint8_t ch) {
    std::string s;
    AppendUtf8(s, Cp437ToUnicode(ch));
    return s;
}

// Compares from the top-left corner, so it suits only a view that is not scrolled. ASSERT stops at
// the first wrong cell instead of reporting up to 2000.
void ExpectShows(TerminalModel& t, const VideoBuffer& v, ColourDepth depth) {
    for (int y = 1; y <= std::min(t.rows, v.Rows()); ++y)
        for (int x = 1; x <= std::min(t.cols, 80); ++x) {
            ASSERT_EQ(t.At(x - 1, y - 1), Glyph(v.At(x, y).ch)) << x << "," << y;
            ASSERT_EQ(t.sgr[size_t((y - 1) * t.cols + x - 1)], AttributeSgr(v.At(x, y).attr, v.mono, depth))
                << x << "," << y;
        }
    EXPECT_EQ(t.cursorOn, v.cursorVisible);
    // A hidden cursor may be left anywhere.
    if (v.cursorVisible) {
        EXPECT_EQ(t.x, v.cursorX - 1);
        EXPECT_EQ(t.y, v.cursorY - 1);
    }
}

// Does not clip: the text must fit in the row from x.
void Put(VideoBuffer& v, int x, int y, std::string_view text, uint8_t attr) {
    for (char c : text) v.At(x++, y) = {uint8_t(c), attr};
}

TEST(TerminalPainter, TheTerminalFollowsTheVideoBuffer) {
    VideoBuffer v;
    v.Reset(25, 0x07);
    ScreenPainter p(ColourDepth::Ansi16);
    p.Resize(80, 25);
    TerminalModel t(80, 25);
    std::string out;
    p.Render(v, out);
    t.Play(out);
    ExpectShows(t, v, ColourDepth::Ansi16);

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
        out.clear();
        p.Render(v, out);
        // The same model takes every frame, so a change the painter leaves out stays visible as a
        // stale cell.
        t.Play(out);
        SCOPED_TRACE(i);
        ExpectShows(t, v, ColourDepth::Ansi16);
    }
    // Nothing changed: nothing written.
    out.clear();
    p.Render(v, out);
    EXPECT_EQ(out, "");
}

TEST(TerminalPainter, OneCellChangeCostsAFewBytes) {
    VideoBuffer v;
    v.Reset(25, 0x07);
    ScreenPainter p(ColourDepth::TrueColour);
    p.Resize(80, 25);
    std::string out;
    p.Render(v, out);
    // 80 x 25 cells take at least one byte each.
    EXPECT_GT(out.size(), 2000u);  // the first frame paints every cell

    v.At(40, 12).ch = 'A';
    v.cursorX = 41, v.cursorY = 12;  // as after writing it
    out.clear();
    p.Render(v, out);
    // A TrueColour SGR alone is longer than 24 bytes, so this also proves that an unchanged
    // attribute is not sent again.
    EXPECT_LE(out.size(), 24u) << out;
    EXPECT_NE(out.find("\x1b[12;40H"), std::string::npos);
    EXPECT_NE(out.find('A'), std::string::npos);

    // A new attribute costs its SGR once.
    v.At(10, 5) = {'B', 0x1F};
    out.clear();
    p.Render(v, out);
    // The SGR is 34 bytes, so the limit is 66, and sending it twice (68) would fail.
    EXPECT_LE(out.size(), 32u + AttributeSgr(0x1F, false, ColourDepth::TrueColour).size()) << out;
}

TEST(TerminalPainter, SmallTerminalKeepsTheCursorAndTheStatusLineInView) {
    VideoBuffer v;
    v.Reset(25, 0x07);
    for (int y = 1; y <= 25; ++y) Put(v, 1, y, std::string(80, char('A' + (y - 1) % 26)), 0x07);
    // Row 20 gets column digits in place of its letter, so the cell under the cursor at column 60
    // must read 0.
    for (int x = 1; x <= 80; ++x) v.At(x, 20).ch = uint8_t('0' + x % 10);
    v.cursorX = 60, v.cursorY = 20;
    ScreenPainter p(ColourDepth::Ansi16);
    p.Resize(40, 12);
    TerminalModel t(40, 12);
    std::string out;
    p.Render(v, out);
    t.Play(out);
    // The cursor's cell is on the terminal, under the terminal's cursor.
    EXPECT_EQ(t.At(t.x, t.y), "0");
    EXPECT_EQ(p.OffsetX() + t.x + 1, 60);
    EXPECT_EQ(p.OffsetY() + t.y + 1, 20);
    // The last line shows the PC's last row.
    EXPECT_EQ(t.At(0, 11), "Y");
    // Terminal row 9 shows PC row OffsetY + 10. The letter formula holds for any row but 20, which
    // has digits.
    EXPECT_EQ(t.At(0, 9), std::string(1, char('A' + (p.OffsetY() + 9) % 26)));

    // The status line's cursor (a prompt) is shown on the last line.
    v.cursorX = 30, v.cursorY = 25;
    out.clear();
    p.Render(v, out);
    t.Play(out);
    // The last line is pinned to row 25, so OffsetY does not apply to it and only the column is
    // checked through an offset.
    EXPECT_EQ(t.y, 11);
    EXPECT_EQ(p.OffsetX() + t.x + 1, 30);

    // A larger terminal shows it all again, from the top-left corner.
    p.Resize(100, 30);
    // A new, empty model: the painter must repaint everything after Resize, not just what differs
    // from its last frame.
    TerminalModel big(100, 30);
    out.clear();
    p.Render(v, out);
    big.Play(out);
    ExpectShows(big, v, ColourDepth::Ansi16);
}

TEST(TerminalPainter, MonochromeBlankCellsShowNothing) {
    VideoBuffer v;
    v.Reset(25, 0x07);
    v.mono = true;
    Put(v, 1, 1, "secret", 0x00);
    Put(v, 1, 2, "under", 0x01);
    ScreenPainter p(ColourDepth::TrueColour);
    p.Resize(80, 25);
    TerminalModel t(80, 25);
    std::string out;
    p.Render(v, out);
    t.Play(out);
    EXPECT_EQ(t.At(0, 0), " ");
    EXPECT_EQ(t.At(0, 1), "u");
    // Index 80 is the first cell of row 2; attribute 0x01 is underline in mono.
    EXPECT_EQ(t.sgr[80], "\x1b[0;4m");
}

}  // namespace
}  // namespace pc
