// The PC's text-mode display: the video buffer (a character and an
// attribute per cell) and the console operations that write to it, with
// the window, cursor, wrap and scroll rules of a PC text console.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pc {

enum class DisplayAdapter { Vga, Ega, Mono };

struct VideoCell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const VideoCell&) const = default;
};

// What a front end draws: 80 columns by Rows() rows, plus the cursor.
class VideoBuffer {
public:
    static constexpr int kColumns = 80;
    int Rows() const { return rows_; }
    const VideoCell& At(int x, int y) const { return cells_[(y - 1) * kColumns + (x - 1)]; }
    VideoCell& At(int x, int y) { return cells_[(y - 1) * kColumns + (x - 1)]; }
    void Reset(int rows, uint8_t attr);
    // The characters of screen row y (code page 437) up to its last
    // non-blank one.
    std::string RowText(int y) const;
    // Screen coordinates of the cursor, 1-based.
    int cursorX = 1, cursorY = 1;
    bool cursorVisible = true;
    // Raised by every change; a front end clears it when it has drawn.
    bool dirty = true;
    // True when the adapter is monochrome (mode 7).
    bool mono = false;

private:
    int rows_ = 25;
    std::vector<VideoCell> cells_ = std::vector<VideoCell>(kColumns * 25);
};

class Console {
public:
    // The adapter and the mode it is in at start (e.g. 3, 3 + kFont8x8, 7).
    Console(DisplayAdapter adapter, int startMode);

    VideoBuffer& Video() { return video_; }
    const VideoBuffer& Video() const { return video_; }

    DisplayAdapter Adapter() const { return adapter_; }
    int LastMode() const { return mode_; }
    void TextMode(int mode);
    int ScreenHeight() const { return video_.Rows(); }

    void Window(int x1, int y1, int x2, int y2);
    void GotoXY(int x, int y);
    int WhereX() const;
    int WhereY() const;
    void ClrScr();
    void ClrEol();
    void InsLine();
    void DelLine();
    uint8_t TextAttr() const { return attr_; }
    void SetTextAttr(uint8_t a) { attr_ = a; }
    // Writes at the cursor in the text attribute. Nearly every character
    // is no control the console acts on (BEL, BS, LF, CR: all below 14)
    // and stops short of the window's right edge; it is written here, the
    // rest by WriteAny.
    void Write(char c) {
        const auto b = uint8_t(c);
        if (b < 14 || video_.cursorX >= wx2_) return WriteAny(b);
        video_.At(video_.cursorX++, video_.cursorY) = {b, attr_};
        video_.dirty = true;
    }

    // Line input at the cursor: printable keys are echoed and kept,
    // Backspace removes the last one, Esc the whole line, Enter ends it.
    // Extended keys (0 then a scan code) are ignored. readKey blocks.
    std::string ReadLine(const std::function<uint8_t()>& readKey);

    // Called for BEL.
    std::function<void()> onBell;

private:
    void WriteAny(uint8_t b);
    void ScrollUp();
    void FillRows(int top, int bottom, VideoCell cell);
    void MoveRows(int from, int to, int count);
    DisplayAdapter adapter_;
    int mode_;
    VideoBuffer video_;
    uint8_t attr_ = 0x07;
    int wx1_ = 1, wy1_ = 1, wx2_ = 80, wy2_ = 25;  // window, screen coordinates
};

}  // namespace pc
