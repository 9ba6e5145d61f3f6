// The screen store: the terminal's own copy of what the host has written,
// a ring of 720 lines so that scrolling moves an index instead of text, and
// the lines that leave the top of the window stay behind as history.
#include "screen/store.h"

#include "main/mainloop.h"
#include "main/startup.h"
#include "pc/pc.h"
#include "screen/received.h"

uint8_t ScreenStore[StoreColumns][RingLines];
uint16_t RingTop = 0;
int ScreenRows = 0;
uint8_t ProtectMode = 0;

namespace {

constexpr uint8_t Blank = 32;

void BlankRow(int row) {
    int line = RingLineOfRow(row);
    for (int c = 0; c < StoreColumns; ++c) ScreenStore[c][line] = Blank;
}

}  // namespace

uint8_t ProtectedAttribute() {
    return uint8_t(BackgroundColour * 16 + pc::kAttrBright + ProtectedColour);
}

uint8_t UnprotectedAttribute() {
    return uint8_t(BackgroundColour * 16 + pc::kAttrBright + UnprotectedColour);
}

int RingLineOfRow(int row) {
    int line = int(RingTop) + row;
    // A row of the window, or near it, needs no division: a character
    // written asks for its cell two or three times.
    if (unsigned(line) < unsigned(RingLines)) return line;
    if (unsigned(line - RingLines) < unsigned(RingLines)) return line - RingLines;
    line %= RingLines;
    return line < 0 ? line + RingLines : line;
}

uint8_t& CellAt(int column, int row) {
    return ScreenStore[column - 1][RingLineOfRow(row)];
}

uint8_t& CursorCell() {
    return CellAt(pc::WhereX(), pc::WhereY());
}

bool LineInUse(int ringLine) {
    return ScreenStore[0][ringLine] != 0;
}

int LineTextLength(int ringLine) {
    int last = StoreColumns;
    while (last > 0 && CellCharacter(ScreenStore[last - 1][ringLine]) == ' ') --last;
    return last;
}

void MarkAllLinesUnused() {
    for (int line = 0; line < RingLines; ++line) ScreenStore[0][line] = 0;
}

void ClearScreen() {
    pc::SetTextAttr(ProtectedAttribute());
    pc::ClrScr();
    ProtectMode = 1;
    PendingLineFeed = 0;
    TypedKeyFlag = 0;
    // The page on the window moves into history as a whole.
    RingTop = uint16_t((RingTop + ScreenRows) % RingLines);
    for (int row = 1; row <= ScreenRows; ++row) BlankRow(row);
}

void RedrawScreen() {
    const uint8_t saved = pc::TextAttr();
    const uint8_t protectedAttr = ProtectedAttribute();
    const uint8_t unprotectedAttr = UnprotectedAttribute();
    pc::GotoXY(1, 1);
    for (int row = 1; row <= ScreenRows; ++row) {
        const int line = RingLineOfRow(row);
        if (LineInUse(line)) {
            // The bottom-right cell is left out: writing it would scroll.
            const int last = row == ScreenRows ? StoreColumns - 1 : StoreColumns;
            for (int c = 0; c < last; ++c) {
                const uint8_t cell = ScreenStore[c][line];
                pc::SetTextAttr(IsProtected(cell) ? protectedAttr : unprotectedAttr);
                pc::Write(char(cell & 127));
            }
        } else {
            pc::ClrEol();
            if (row < ScreenRows) pc::GotoXY(1, row + 1);
        }
    }
    pc::SetTextAttr(saved);
}

void SkipProtected() {
    int c = pc::WhereX();
    int r = pc::WhereY();
    for (;;) {
        if (++c == StoreColumns + 1) {
            c = 1;
            // The scan never leaves the window: from the bottom-right cell
            // the cursor stays where it is.
            if (++r > ScreenRows) return;
        }
        if (c == StoreColumns && r == ScreenRows) break;
        if (!IsProtected(CellAt(c, r))) break;
    }
    pc::GotoXY(c, r);
}

void ScrollRing() {
    RingTop = uint16_t((RingTop + 1) % RingLines);
    BlankBottomLine();
}

void BlankBottomLine() {
    BlankRow(ScreenRows);
}

void InsertStoreLine(int row) {
    for (int r = ScreenRows; r > row; --r) {
        const int to = RingLineOfRow(r);
        const int from = RingLineOfRow(r - 1);
        for (int c = 0; c < StoreColumns; ++c) ScreenStore[c][to] = ScreenStore[c][from];
    }
    BlankRow(row);
}

void DeleteStoreLine(int row) {
    for (int r = row; r < ScreenRows; ++r) {
        const int to = RingLineOfRow(r);
        const int from = RingLineOfRow(r + 1);
        for (int c = 0; c < StoreColumns; ++c) ScreenStore[c][to] = ScreenStore[c][from];
    }
    BlankBottomLine();
}

void EraseCell(int column, int row) {
    CellAt(column, row) = Blank;
    pc::GotoXY(column, row);
    pc::Write(' ');
}

void ToggleScreenRows() {
    int x = pc::WhereX();
    int y = pc::WhereY();
    const int old = ScreenRows;
    pc::TextMode(pc::LastMode() ^ pc::kFont8x8);
    ScreenRows = pc::ScreenHeight() - 1;
    // The mode switch made the whole screen the window; until the status
    // line is drawn again (Alt may still be held) the host must not reach
    // its row.
    pc::Window(1, 1, StoreColumns, ScreenRows);
    pc::SetTextAttr(ProtectMode ? ProtectedAttribute() : UnprotectedAttribute());
    // Lines that come onto a taller window are blanked, whatever history
    // they held.
    for (int row = old + 1; row <= ScreenRows; ++row) BlankRow(row);
    if (!TerminalView) return;
    // On a shorter window the cursor's line becomes the bottom row.
    if (y > ScreenRows) {
        RingTop = uint16_t((RingTop + y - ScreenRows) % RingLines);
        y = ScreenRows;
    }
    RedrawScreen();
    pc::GotoXY(x, y);
}
