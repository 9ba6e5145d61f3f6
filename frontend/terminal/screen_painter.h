// Drawing the PC's text screen on the user's terminal: a painter that keeps
// a copy of what the terminal shows and writes only the cells that changed.
// Everything here produces bytes into a string; nothing touches a terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/terminal/colours.h"
#include "pc/console.h"
#include "pc/cp437.h"

namespace frontend {

// Keeps what the terminal shows and turns a video buffer into the bytes
// that bring the terminal up to date: only the cells that differ, the
// terminal's own scrolling when rows moved, and no SGR or cursor movement
// that the terminal's state already makes needless. It paints the video
// buffer from the terminal's top-left corner: a terminal smaller than the
// PC's screen is given a view of it that fits (screen_fit.h), and of a
// buffer larger than the terminal only the top-left part shows.
class ScreenPainter {
public:
    // Written by a front end before it gives the terminal back: the painter
    // leaves a scroll region set between frames.
    static constexpr std::string_view kRelease = "\x1b[r";
    // The cursor hidden and shown (DECTCEM), where the terminal's
    // description names nothing else.
    static constexpr std::string_view kHideCursor = "\x1b[?25l", kShowCursor = "\x1b[?25h";

    explicit ScreenPainter(ColourDepth depth = ColourDepth::Ansi16) : depth_(depth) {}

    void SetDepth(ColourDepth depth);
    // Whether the terminal erases and scrolls in the current background
    // colour (terminfo's bce). Without it, erasing helps only where the
    // PC's colours are the terminal's own defaults.
    void SetBackColourErase(bool bce);
    // How the terminal hides and shows its cursor (terminfo's civis, cnorm).
    void SetCursorControls(std::string hide, std::string show) {
        hide_ = std::move(hide);
        show_ = std::move(show);
    }
    // The size of the user's terminal; a change repaints everything.
    void Resize(int columns, int rows);
    // The terminal's contents are unknown (after a child program or a
    // resize): the next frame clears it and paints every cell.
    void Invalidate();
    // Appends to out what brings the terminal to the video buffer's state.
    void Render(const pc::VideoBuffer& video, std::string& out);

    int Columns() const { return columns_; }
    int Rows() const { return rows_; }

private:
    // A cell as it looks: its character and how it is drawn. A blank's
    // look is only what shows of it (the background), so blanks of
    // different foregrounds are the same.
    struct Cell {
        uint32_t glyph = kUnknown;
        uint64_t look = 0;
        bool operator==(const Cell&) const = default;
    };
    static constexpr uint32_t kUnknown = 0xFFFFFFFF;

    // How many cells of each attribute a wanted line has, and how many of
    // them are blank: the few attributes of a line, or over when it has
    // more than that.
    struct Tally {
        static constexpr int kMax = 8;
        int n = 0;
        bool over = false;
        std::array<uint8_t, kMax> attr{}, cells{}, blanks{};
    };

    void BuildWanted(const pc::VideoBuffer& video);
    void BuildLine(int line, const pc::VideoCell* v);
    void CopyLine(int from, int to);
    void Synced(int line);
    bool InSync(int line) const;
    void Recount();
    void Check(int line);
    void FindBlank();
    void SumCells();
    void Repaint(std::string& out);
    Cell ErasedWith(const Pen& pen) const;
    Cell Erased() const { return penKnown_ ? ErasedWith(pen_) : Cell{}; }
    // The terminal has cells around the PC's screen (it is wider or taller).
    bool OutsideShown() const { return columns_ > cols_ || rows_ > lines_; }
    void SetPen(std::string& out, const Pen& pen);
    void MoveTo(std::string& out, int line, int col);
    void Scroll(std::string& out);
    void Shift(std::string& out, int top, int bottom, int n, bool up);
    void DrawRows(std::string& out);

    ColourDepth depth_;
    bool bce_ = true;
    int columns_ = 80, rows_ = 25;
    int pcRows_ = 0;
    bool mono_ = false;
    bool full_ = true;
    // By PC attribute, for depth_, mono_ and bce_: the pen, its looks, and
    // whether an erase with it leaves its own blank.
    std::array<Pen, 256> pens_{};
    std::array<uint64_t, 256> penLooks_{}, blankLooks_{};
    std::array<bool, 256> erasesOwn_{};
    bool pensFor_ = false;

    // This frame: the cells the PC shows, by terminal line, over the
    // visible part (lines_ by cols_), and their attributes.
    int lines_ = 0, cols_ = 0;
    std::vector<Cell> want_;
    std::vector<uint8_t> wantAttr_;
    std::vector<bool> dirty_;  // lines that may differ from what is shown
    // The video cells each line was last built from, and whether it was
    // built since the terminal's contents were last unknown.
    std::vector<pc::VideoCell> from_;
    std::vector<bool> built_;
    // By line, of what it wants: an id for its cells (new each time they
    // are built; they keep it when they move to another line), their hash,
    // their tally, and what drawing them over a blank line costs (known
    // when fillKnown_, for the filler fillFor_).
    std::vector<uint64_t> wantId_;
    std::vector<uint64_t> wantHash_;
    std::vector<Tally> tally_;
    std::vector<int> fillCost_;
    std::vector<bool> fillKnown_;
    Cell fillFor_;
    uint64_t nextId_ = 0;  // never wraps: a wrong id would leave a line undrawn
    int rowsDiffer_ = 0;   // lines that differ from what is shown
    int blankAttr_ = -1;   // draws the commonest blank among them, or -1
    // By attribute, the wanted cells and the blank ones among them, when
    // summed_ this frame.
    std::array<int, 256> blanks_{}, cells_{};
    bool summed_ = false;
    // At least the cells that differ, when the scroll search found it this
    // frame and moved nothing (else -1).
    int differBound_ = -1;

    // What the terminal itself is in now.
    std::vector<Cell> shown_;  // terminal line * columns_ + column, 0-based
    // By terminal line: the id of the wanted cells it is known to show (0:
    // not known) and, while that is known, their hash.
    std::vector<uint64_t> shownId_;
    std::vector<uint64_t> shownHash_;
    int curLine_ = -1, curCol_ = -1;  // -1: unknown
    Pen pen_;
    bool penKnown_ = false;
    int top_ = 0, bottom_ = 0;  // the scroll region, lines inclusive
    bool cursorShown_ = true;
    std::string hide_{kHideCursor}, show_{kShowCursor};
    // The frame's cursor moves so far, and of them the jumps: a move after
    // the first of more than a line, the margins set, a clear.
    int moves_ = 0, jumps_ = 0;
    // This frame scrolled, cleared or set margins: more than cells changed.
    bool arranged_ = false;
    // Kept between frames so that a frame allocates nothing.
    std::string body_, tail_;
    std::vector<uint64_t> scrollShown_;
    std::vector<int> diff_, gain_;
};

}  // namespace frontend
