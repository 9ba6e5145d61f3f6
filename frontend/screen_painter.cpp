#include "frontend/screen_painter.h"

#include <algorithm>

namespace pc {

void ScreenPainter::SetDepth(ColourDepth depth) {
    if (depth != depth_) {
        depth_ = depth;
        Invalidate();
    }
}

void ScreenPainter::Resize(int columns, int rows) {
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    if (columns != columns_ || rows != rows_) {
        columns_ = columns;
        rows_ = rows;
        Invalidate();
    }
}

void ScreenPainter::Invalidate() {
    full_ = true;
    cursorShown_ = true;  // not known: hide it explicitly before drawing
}

void ScreenPainter::PlaceViewport(const VideoBuffer& video) {
    const int pcRows = video.Rows();
    // Columns: the whole width when it fits, else the part with the cursor.
    if (columns_ >= VideoBuffer::kColumns) {
        offsetX_ = 0;
    } else {
        int cx = video.cursorX - 1;
        if (cx < offsetX_) offsetX_ = cx;
        if (cx >= offsetX_ + columns_) offsetX_ = cx - columns_ + 1;
        offsetX_ = std::clamp(offsetX_, 0, VideoBuffer::kColumns - columns_);
    }
    // Rows: all of them, or the status line on the last line and above it
    // the rows around the cursor.
    if (rows_ >= pcRows) {
        offsetY_ = 0;
    } else {
        int body = std::max(rows_ - 1, 1);
        int bodyRows = pcRows - 1;
        int cy = video.cursorY - 1;
        if (rows_ == 1) {
            offsetY_ = cy;
        } else if (cy < bodyRows) {
            if (cy < offsetY_) offsetY_ = cy;
            if (cy >= offsetY_ + body) offsetY_ = cy - body + 1;
        }
        offsetY_ = std::clamp(offsetY_, 0, std::max(bodyRows - body, 0));
        if (rows_ == 1) offsetY_ = std::clamp(cy, 0, pcRows - 1);
    }
}

// The PC row (1-based) that a terminal line shows, or 0 for none.
int ScreenPainter::PcRowOfLine(const VideoBuffer& video, int line) const {
    const int pcRows = video.Rows();
    if (rows_ >= pcRows) return line < pcRows ? line + 1 : 0;
    if (rows_ == 1) return offsetY_ + 1;
    if (line == rows_ - 1) return pcRows;
    return offsetY_ + line + 1;
}

void ScreenPainter::HideCursor(std::string& out) {
    if (cursorShown_) {
        out += "\x1b[?25l";
        cursorShown_ = false;
    }
}

void ScreenPainter::MoveTo(std::string& out, int line, int col) {
    if (curLine_ == line && curCol_ == col) return;
    if (curLine_ == line && curCol_ >= 0 && col > curCol_) {
        int n = col - curCol_;
        out += n == 1 ? std::string("\x1b[C") : "\x1b[" + std::to_string(n) + "C";
    } else {
        out += "\x1b[" + std::to_string(line + 1) + ";" + std::to_string(col + 1) + "H";
    }
    curLine_ = line;
    curCol_ = col;
}

void ScreenPainter::Render(const VideoBuffer& video, std::string& out) {
    if (video.mono != mono_ || video.Rows() != pcRows_) {
        mono_ = video.mono;
        pcRows_ = video.Rows();
        full_ = true;
    }
    PlaceViewport(video);
    const int visibleCols = std::min(columns_, VideoBuffer::kColumns);
    const int visibleLines = std::min(rows_, pcRows_);
    if (full_) {
        HideCursor(out);
        out += "\x1b[0m\x1b[H\x1b[2J";
        curLine_ = curCol_ = -1;
        curAttr_ = -1;
        shown_.assign(size_t(columns_) * rows_, Shown{});
        full_ = false;
    }
    // The changed cells go into body first. Characters written from where
    // the cursor stands up to where the PC's cursor is now (typing) need no
    // hiding of the cursor; any other drawing hides it while it runs.
    std::string body;
    bool moved = false;
    for (int line = 0; line < visibleLines; ++line) {
        const int y = PcRowOfLine(video, line);
        for (int col = 0; col < visibleCols; ++col) {
            const VideoCell& cell = video.At(offsetX_ + col + 1, y);
            Shown& s = shown_[size_t(line) * columns_ + col];
            if (s.valid && s.ch == cell.ch && s.attr == cell.attr) continue;
            if (curLine_ != line || curCol_ != col) moved = true;
            MoveTo(body, line, col);
            if (curAttr_ != cell.attr) {
                body += AttributeSgr(cell.attr, mono_, depth_);
                curAttr_ = cell.attr;
            }
            bool blank = mono_ && (cell.attr & 0x77) == 0;
            AppendUtf8(body, blank ? U' ' : Cp437ToUnicode(cell.ch));
            s = {cell.ch, cell.attr, true};
            // Past the last column the terminal's cursor position is its own
            // business; the next write places it afresh.
            curCol_ = col + 1 < columns_ ? col + 1 : -1;
        }
    }
    // The cursor where the PC's is, when that is on the terminal.
    int line = -1;
    const int col = video.cursorX - 1 - offsetX_;
    for (int l = 0; l < visibleLines; ++l)
        if (PcRowOfLine(video, l) == video.cursorY) line = l;
    const bool want = video.cursorVisible && line >= 0 && col >= 0 && col < visibleCols;
    if (!body.empty()) {
        const bool typed = !moved && want && curLine_ == line && curCol_ == col;
        if (!typed) HideCursor(out);
        out += body;
    }
    if (want) {
        // A shown cursor can simply move there.
        MoveTo(out, line, col);
        if (!cursorShown_) {
            out += "\x1b[?25h";
            cursorShown_ = true;
        }
    } else {
        HideCursor(out);
    }
}

}  // namespace pc
