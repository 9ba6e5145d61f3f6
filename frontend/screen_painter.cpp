#include "frontend/screen_painter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pc {

namespace {

constexpr std::array<Rgb, 16> kPcPalette = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

// The PC orders its colours blue-green-red (bit 0 blue); ANSI red-green-blue.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Levels of the xterm colour cube's six steps.
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

Rgb Palette256(int index) {
    if (index >= 232) {
        auto v = uint8_t(8 + 10 * (index - 232));
        return {v, v, v};
    }
    int i = index - 16;
    return {uint8_t(kCubeLevels[i / 36]), uint8_t(kCubeLevels[(i / 6) % 6]), uint8_t(kCubeLevels[i % 6])};
}

int Luma(Rgb c) { return 3 * c.r + 6 * c.g + c.b; }

}  // namespace

// ---- colours -----------------------------------------------------------------

Rgb PcColour(int index) { return kPcPalette[index & 15]; }

int Nearest256(Rgb colour) {
    int best = 16;
    long bestDistance = -1;
    for (int i = 16; i < 256; ++i) {
        Rgb p = Palette256(i);
        long dr = long(p.r) - colour.r, dg = long(p.g) - colour.g, db = long(p.b) - colour.b;
        long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

int PcToAnsi16(int index) { return kPcToAnsi[index & 7] + (index & 8); }

ColourDepth ChooseColourDepth(const char* colorterm, bool rgbFlag, int colours) {
    if (colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return ColourDepth::TrueColour;
    if (rgbFlag) return ColourDepth::TrueColour;
    if (colours < 0) return ColourDepth::Ansi16;  // no description: assume an ANSI terminal
    if (colours >= 256) return ColourDepth::Palette256;
    if (colours >= 16) return ColourDepth::Ansi16;
    if (colours >= 8) return ColourDepth::Ansi8;
    return ColourDepth::None;
}

std::string AttributeSgr(uint8_t attr, bool mono, ColourDepth depth) {
    std::string s = "\x1b[0";
    const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    const bool blink = attr & 0x80;
    if (mono) {
        // The monochrome adapter: black on black is blank, black on grey
        // reverse, foreground 1 underlined, bit 3 intense.
        if ((fg & 7) == 0 && bg == 0) return s + "m";
        if ((fg & 7) == 0 && bg == 7) {
            s += ";7";
        } else {
            if ((fg & 7) == 1) s += ";4";
            if (fg & 8) s += ";1";
        }
        if (blink) s += ";5";
        return s + "m";
    }
    auto number = [&s](int n) { s += ';' + std::to_string(n); };
    switch (depth) {
        case ColourDepth::TrueColour: {
            Rgb f = PcColour(fg), b = PcColour(bg);
            s += ";38;2";
            number(f.r), number(f.g), number(f.b);
            s += ";48;2";
            number(b.r), number(b.g), number(b.b);
            break;
        }
        case ColourDepth::Palette256: {
            // The search of the palette is done once per PC colour.
            static const auto kNearest = [] {
                std::array<int, 16> nearest{};
                for (int i = 0; i < 16; ++i) nearest[size_t(i)] = Nearest256(PcColour(i));
                return nearest;
            }();
            s += ";38;5";
            number(kNearest[size_t(fg)]);
            s += ";48;5";
            number(kNearest[size_t(bg)]);
            break;
        }
        case ColourDepth::Ansi16: {
            int a = PcToAnsi16(fg);
            number(a < 8 ? 30 + a : 90 + a - 8);
            number(40 + PcToAnsi16(bg));
            break;
        }
        case ColourDepth::Ansi8: {
            int a = PcToAnsi16(fg);
            if (a >= 8) s += ";1";
            number(30 + (a & 7));
            number(40 + PcToAnsi16(bg));
            break;
        }
        case ColourDepth::None:
            if (fg & 8) s += ";1";
            if (Luma(PcColour(bg)) > Luma(PcColour(fg))) s += ";7";
            break;
    }
    if (blink) s += ";5";
    return s + "m";
}

// ---- the painter ---------------------------------------------------------------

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
