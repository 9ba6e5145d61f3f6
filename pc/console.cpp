// The PC text console: text modes, the output window, the cursor, clearing,
// line insert and delete, writing with wrap and scroll, and line input.
#include "pc/console.h"

#include <algorithm>

#include "pc/ascii.h"
#include "pc/pc.h"

namespace pc {

namespace {
constexpr size_t kMaxLine = 255;  // a counted string's length

int RowsFor(DisplayAdapter adapter, int mode) {
    if (adapter == DisplayAdapter::Mono || !(mode & kFont8x8)) return 25;
    return adapter == DisplayAdapter::Ega ? 43 : 50;
}
}  // namespace

void VideoBuffer::Reset(int rows, uint8_t attr) {
    rows_ = rows;
    cells_.assign(size_t(kColumns) * size_t(rows), VideoCell{' ', attr});
    cursorX = cursorY = 1;
    dirty = true;
}

std::string VideoBuffer::RowText(int y) const {
    std::string row;
    if (y < 1 || y > rows_) return row;
    for (int x = 1; x <= kColumns; ++x) row += char(At(x, y).ch);
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

Console::Console(DisplayAdapter adapter, int startMode) : adapter_(adapter), mode_(startMode) {
    TextMode(startMode);
}

void Console::TextMode(int mode) {
    int base = mode & 0xFF;
    // This console has 80 columns only; the 40-column modes fall back to CO80.
    if (base != kModeBW80 && base != kModeCO80 && base != kModeMono) base = kModeCO80;
    mode_ = base | (mode & kFont8x8);
    video_.mono = adapter_ == DisplayAdapter::Mono || base == kModeMono;
    video_.Reset(RowsFor(adapter_, mode_), 0x07);
    attr_ = 0x07;
    wx1_ = 1;
    wy1_ = 1;
    wx2_ = VideoBuffer::kColumns;
    wy2_ = video_.Rows();
}

void Console::Window(int x1, int y1, int x2, int y2) {
    if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > VideoBuffer::kColumns || y2 > video_.Rows())
        return;
    wx1_ = x1;
    wy1_ = y1;
    wx2_ = x2;
    wy2_ = y2;
    video_.cursorX = x1;
    video_.cursorY = y1;
    video_.dirty = true;
}

void Console::GotoXY(int x, int y) {
    if (x < 1 || y < 1 || x > wx2_ - wx1_ + 1 || y > wy2_ - wy1_ + 1) return;
    video_.cursorX = wx1_ + x - 1;
    video_.cursorY = wy1_ + y - 1;
    video_.dirty = true;
}

int Console::WhereX() const { return video_.cursorX - wx1_ + 1; }
int Console::WhereY() const { return video_.cursorY - wy1_ + 1; }

// The window's rows as runs of cells. Cells are bytes, which may alias
// anything, so the loops below take the window's bounds and the blank first.
void Console::FillRows(int top, int bottom, VideoCell cell) {
    const int width = wx2_ - wx1_ + 1;
    for (int y = top; y <= bottom; ++y) std::fill_n(&video_.At(wx1_, y), width, cell);
}

// Moves rows from..from+count-1 of the window to start at row to.
void Console::MoveRows(int from, int to, int count) {
    const int width = wx2_ - wx1_ + 1;
    if (count <= 0) return;
    if (to < from) {
        for (int i = 0; i < count; ++i) std::copy_n(&video_.At(wx1_, from + i), width, &video_.At(wx1_, to + i));
    } else {
        for (int i = count - 1; i >= 0; --i) std::copy_n(&video_.At(wx1_, from + i), width, &video_.At(wx1_, to + i));
    }
}

void Console::ClrScr() {
    FillRows(wy1_, wy2_, {' ', attr_});
    video_.cursorX = wx1_;
    video_.cursorY = wy1_;
    video_.dirty = true;
}

void Console::ClrEol() {
    const int x = video_.cursorX;
    if (x <= wx2_) std::fill_n(&video_.At(x, video_.cursorY), wx2_ - x + 1, VideoCell{' ', attr_});
    video_.dirty = true;
}

void Console::InsLine() {
    const int y = video_.cursorY;
    MoveRows(y, y + 1, wy2_ - y);
    FillRows(y, y, {' ', attr_});
    video_.dirty = true;
}

void Console::DelLine() {
    const int y = video_.cursorY;
    MoveRows(y + 1, y, wy2_ - y);
    FillRows(wy2_, wy2_, {' ', attr_});
    video_.dirty = true;
}

// Moves the window's rows up one; the new bottom row is blank in TextAttr.
void Console::ScrollUp() {
    MoveRows(wy1_ + 1, wy1_, wy2_ - wy1_);
    FillRows(wy2_, wy2_, {' ', attr_});
    video_.dirty = true;
}

void Console::WriteAny(uint8_t b) {
    switch (b) {
        case ascii::BEL:
            if (onBell) onBell();
            return;
        case ascii::BS:
            if (video_.cursorX > wx1_) --video_.cursorX;
            break;
        case ascii::CR:
            video_.cursorX = wx1_;
            break;
        case ascii::LF:
            if (video_.cursorY < wy2_) ++video_.cursorY;
            else ScrollUp();
            break;
        default:
            video_.At(video_.cursorX, video_.cursorY) = {b, attr_};
            if (++video_.cursorX > wx2_) {
                video_.cursorX = wx1_;
                if (video_.cursorY < wy2_) ++video_.cursorY;
                else ScrollUp();
            }
            break;
    }
    video_.dirty = true;
}

std::string Console::ReadLine(const std::function<uint8_t()>& readKey) {
    std::string line;
    size_t echoed = 0;  // the leading part of line that is shown
    // Removes the last character, and its echo when it has one.
    auto rubOut = [&] {
        if (line.empty()) return;
        if (line.size() == echoed) {
            Write(char(ascii::BS));
            Write(' ');
            Write(char(ascii::BS));
            --echoed;
        }
        line.pop_back();
    };
    for (;;) {
        uint8_t k = readKey();
        if (k == 0) {
            readKey();  // the scan code of an extended key
        } else if (k == ascii::CR) {
            return line;
        } else if (k == ascii::BS) {
            rubOut();
        } else if (k == ascii::ESC) {
            while (!line.empty()) rubOut();
        } else if (k >= 32 && k != ascii::DEL && line.size() < kMaxLine) {
            // Echo stops short of the right edge so that a one-row window never scrolls.
            bool echo = line.size() == echoed && video_.cursorX < wx2_;
            line += char(k);
            if (echo) {
                Write(char(k));
                ++echoed;
            }
        }
    }
}

}  // namespace pc
