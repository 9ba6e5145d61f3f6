// Drawing the PC's text screen on the user's terminal: a painter that keeps
// a copy of what the terminal shows and writes only the cells that changed.
// Everything here produces bytes into a string; nothing touches a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/colours.h"
#include "pc/console.h"
#include "pc/cp437.h"

namespace pc {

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
