// Escape sequences: HandleEscape fetches the character after an ESC, and
// any operands, and paints the form: cursor movement and addressing,
// protected and unprotected writing, erasing that spares protected text,
// insert and delete line, colours, tones, printer controls and repeat.
#include "screen/escape.h"

#include "main/startup.h"
#include "pc/pc.h"
#include "screen/hostfunc.h"
#include "screen/received.h"
#include "screen/status.h"
#include "screen/store.h"
#include "serial/com.h"
#include "tools/printer.h"

uint8_t PrinterEscapeMode = 0;

namespace {

bool AtLastCell(int x, int y) { return x == StoreColumns && y == ScreenRows; }

void SetForeground(int colour) {
    pc::SetTextAttr(uint8_t((pc::TextAttr() & ~pc::kAttrColourBits) | (colour & pc::kAttrColourBits)));
}

// Keeps the bright and blink bits and sets both colours.
void SetColours(int foreground, int background) {
    const uint8_t kept = pc::TextAttr() & (pc::kAttrBright | pc::kAttrBlink);
    pc::SetTextAttr(uint8_t(kept | (background & pc::kAttrColourBits) << 4 | (foreground & pc::kAttrColourBits)));
}

int WriteColour() { return ProtectMode ? ProtectedColour : UnprotectedColour; }

// Erases from the cursor to the end of its line (toEndOfWindow false) or of
// the window, never the window's last cell. A protected cell is erased only
// when eraseProtected is set.
void EraseFromCursor(bool toEndOfWindow, bool eraseProtected) {
    const int x = pc::WhereX();
    const int y = pc::WhereY();
    const int lastRow = toEndOfWindow ? ScreenRows : y;
    int c = x;
    for (int r = y; r <= lastRow; ++r) {
        for (; c <= StoreColumns; ++c) {
            if (AtLastCell(c, r)) break;
            if (!IsProtected(CellAt(c, r)) || eraseProtected) EraseCell(c, r);
        }
        c = 1;
    }
    pc::GotoXY(x, y);
}

// Erases the unprotected field from the cursor up to the next protected
// cell, across line ends.
void EraseField() {
    const int x = pc::WhereX();
    const int y = pc::WhereY();
    for (;;) {
        const int c = pc::WhereX();
        const int r = pc::WhereY();
        if (IsProtected(CellAt(c, r)) || AtLastCell(c, r)) break;
        EraseCell(c, r);
    }
    pc::GotoXY(x, y);
}

// ESC "=" row column: each operand is its code minus 31; a value beyond the
// window keeps the cursor's own coordinate.
void AddressCursor() {
    int row = ReadHostChar(5) - 31;
    int column = ReadHostChar(5) - 31;
    const int x = pc::WhereX();
    const int y = pc::WhereY();
    if (column > StoreColumns) column = x;
    if (row > ScreenRows) row = y;
    SavedCursor.column = int16_t(x);
    SavedCursor.row = int16_t(y);
    pc::GotoXY(column, row);
    PendingLineFeed = 0;
}

// ESC "e" count character: the character joins the receive ring count times
// and comes back through the receive path like host data.
void Repeat() {
    const int16_t count = ReadHostChar(5);
    const int16_t c = ReadHostChar(5);
    if (count < 1 || c < 0) return;
    for (int i = 0; i < count; ++i) ComInjectChar(uint8_t(c & 127));
}

void Tone(unsigned hz, unsigned ms) {
    pc::Sound(hz);
    pc::Delay(ms);
    pc::NoSound();
}

// ESC "!": a tone until a key is waiting; the key is left for the main loop.
void AlarmUntilKey() {
    pc::Sound(50);
    while (!pc::KeyPressed()) {
    }
    pc::NoSound();
}

}  // namespace

void HandleEscape() {
    // A time-out (-1) masks to 127, which selects nothing.
    const int ch = ReadHostChar(5) & 127;
    const int x = pc::WhereX();
    const int y = pc::WhereY();
    switch (ch) {
    case ' ': pc::Write("\b \b"); break;
    case '!': AlarmUntilKey(); break;
    case '&':
        ProtectMode = 0;
        SetForeground(UnprotectedColour);
        break;
    case '\'':
        ProtectMode = 1;
        SetForeground(ProtectedColour);
        break;
    case '(': pc::SetTextAttr(pc::TextAttr() | 8); break;
    case ')': pc::SetTextAttr(pc::TextAttr() & 247); break;
    case '*':
        if (y < ScreenRows) pc::GotoXY(1, y + 1);
        break;
    case '+': ClearScreen(); break;
    case ',':
    case 'J':
    case 'Y':
    case 'k': EraseFromCursor(true, ProtectMode); break;
    case '-':
    case 'K': EraseFromCursor(false, ProtectMode); break;
    case '1': SetColours(WriteColour(), BackgroundColour); break;
    case '2': SetColours(BackgroundColour, WriteColour()); break;
    case '5': Tone(220, 200); break;
    case '<':
        if (x > 1) pc::GotoXY(x - 1, y);
        break;
    case '=': AddressCursor(); break;
    case '>':
        if (x < StoreColumns)
            pc::GotoXY(x + 1, y);
        else
            pc::Write("\r\n");
        break;
    case '@': ComSendChar(13); break;
    case 'E':
        pc::InsLine();
        InsertStoreLine(y);
        break;
    case 'F': HostFunction(); break;
    case 'L':
        pc::Write('\n');
        if (y == ScreenRows) ScrollRing();
        break;
    case 'M':
        if (y > 1) pc::GotoXY(x, y - 1);
        break;
    case 'N': pc::SetTextAttr(pc::TextAttr() | pc::kAttrBlink); break;
    case 'O': pc::SetTextAttr(pc::TextAttr() & ~pc::kAttrBlink); break;
    case 'P': PrintScreen(); break;
    case 'R':
        if (PrinterEscapeMode) {
            PrinterOn();
        } else {
            pc::DelLine();
            DeleteStoreLine(y);
        }
        break;
    case 'T':
        if (PrinterEscapeMode && PrinterOpen)
            PrinterOff();
        else
            EraseFromCursor(false, ProtectMode);
        break;
    case 'Z':
        pc::GotoXY(1, 1);
        if (IsProtected(CursorCell()) && !ProtectMode) SkipProtected();
        break;
    case '[':
        PrinterEscapeMode = 1;
        ShownShiftState = 255;
        break;
    case 'b': pc::Write("\r\n"); break;
    case 'e': Repeat(); break;
    case 'o': EraseFromCursor(true, false); break;
    case 'p': EraseField(); break;
    default: break;
    }
}
