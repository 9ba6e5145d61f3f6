// Drawing the PC's text screen on the user's terminal: code page 437 as
// UTF-8, PC colours in the terminal's colour depth, and a painter that keeps
// a copy of what the terminal shows and writes only the cells that changed.
// Everything here produces bytes into a string; nothing touches a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/console.h"
#include "pc/cp437.h"

namespace pc {

// ---- colours -----------------------------------------------------------------

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// The sixteen colours of the PC's text attributes (0 black .. 15 white).
Rgb PcColour(int index);
// The xterm 256-colour palette entry nearest to a colour; only the colour
// cube and the grey ramp (16..255) are used, since the first sixteen are
// whatever the user's terminal makes of them.
int Nearest256(Rgb colour);
// The ANSI colour number (0..7, +8 bright) of a PC colour (0..15): PC blue
// is ANSI blue, PC brown is ANSI yellow.
int PcToAnsi16(int index);

enum class ColourDepth { None, Ansi8, Ansi16, Palette256, TrueColour };

// How the user's terminal shows colour, from the environment and terminfo
// values: COLORTERM, the RGB or Tc flags, and the number of colours.
ColourDepth ChooseColourDepth(const char* colorterm, bool rgbFlag, int colours);

// The SGR sequence (ESC [ ... m) that draws a cell of this attribute.
// Starts from a reset, so it does not depend on what was set before.
std::string AttributeSgr(uint8_t attr, bool mono, ColourDepth depth);

// ---- the painter ---------------------------------------------------------------

// Keeps what the terminal shows and turns a video buffer into the bytes
// that bring the terminal up to date. When the terminal is smaller than the
// PC screen it shows the part around the cursor, and the PC's last row (the
// status line) always on the terminal's last row.
class ScreenPainter {
public:
    explicit ScreenPainter(ColourDepth depth = ColourDepth::Ansi16) : depth_(depth) {}

    void SetDepth(ColourDepth depth);
    // The size of the user's terminal; a change repaints everything.
    void Resize(int columns, int rows);
    // The terminal's contents are unknown (after a child program or a
    // resize): the next frame clears it and paints every cell.
    void Invalidate();
    // Appends to out what brings the terminal to the video buffer's state.
    void Render(const VideoBuffer& video, std::string& out);

    int Columns() const { return columns_; }
    int Rows() const { return rows_; }
    // The PC cell shown in the terminal's top-left corner (0-based offsets).
    int OffsetX() const { return offsetX_; }
    int OffsetY() const { return offsetY_; }

private:
    struct Shown {
        uint8_t ch = 0, attr = 0;
        bool valid = false;
    };
    void PlaceViewport(const VideoBuffer& video);
    int PcRowOfLine(const VideoBuffer& video, int line) const;
    void MoveTo(std::string& out, int line, int col);
    void HideCursor(std::string& out);

    ColourDepth depth_;
    int columns_ = 80, rows_ = 25;
    int offsetX_ = 0, offsetY_ = 0;
    int pcRows_ = 0;
    bool mono_ = false;
    bool full_ = true;
    std::vector<Shown> shown_;  // terminal line * columns_ + column, 0-based
    // What the terminal itself is in now.
    int curLine_ = -1, curCol_ = -1;  // -1: unknown
    int curAttr_ = -1;                // -1: unknown
    bool cursorShown_ = true;
};

}  // namespace pc
