#include "frontend/screen_painter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pc {

// ---- code page 437 -----------------------------------------------------------

namespace {

// The glyphs of the PC's character generator, by code.
constexpr std::array<char16_t, 256> kCp437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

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

char32_t Cp437ToUnicode(uint8_t code) { return kCp437[code]; }

int UnicodeToCp437(char32_t c) {
    if (c < 0x80) return int(c);
    // A sorted copy of the upper half, built once.
    static const auto kReverse = [] {
        std::array<std::pair<char32_t, uint8_t>, 128> r{};
        for (int i = 0; i < 128; ++i) r[i] = {kCp437[128 + i], uint8_t(128 + i)};
        std::sort(r.begin(), r.end());
        return r;
    }();
    auto it = std::lower_bound(kReverse.begin(), kReverse.end(), std::pair<char32_t, uint8_t>{c, 0});
    if (it != kReverse.end() && it->first == c) return it->second;
    return -1;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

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
