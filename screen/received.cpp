// Received characters: ReadHostChar fetches every character from the line
// (and copies it to the capture file); HandleReceivedChar interprets it in
// the terminal view or shows it raw in the debug view.
#include "screen/received.h"

#include "pc/ascii.h"
#include "main/counted_string.h"
#include "main/mainloop.h"
#include "main/startup.h"
#include "pc/pc.h"
#include "screen/escape.h"
#include "screen/status.h"
#include "screen/store.h"
#include "serial/com.h"
#include "tools/capture.h"
#include "tools/printer.h"

uint8_t TerminalView = 1;
uint8_t PendingLineFeed = 0;
CursorPosition SavedCursor;

namespace {

bool IsPrintable(int ch) { return ch >= 32 && ch <= 126; }

// Characters that carry out a pending line feed's scroll.
bool IsScrollTrigger(int ch) { return ch == ascii::LF || IsPrintable(ch); }

// Characters that leave a pending line feed pending.
bool IsPendingKeeper(int ch) {
    return ch == ascii::NUL || ch == ascii::BEL || ch == ascii::LF || ch == ascii::CR || ch == ascii::DLE ||
           ch == ascii::ESC;
}

// Characters that also go to the printer while it is on.
bool IsPrinterChar(int ch) { return ch == ascii::LF || ch == ascii::FF || ch == ascii::CR || IsPrintable(ch); }

void SaveCursor() {
    SavedCursor.column = int16_t(pc::WhereX());
    SavedCursor.row = int16_t(pc::WhereY());
}

void Bell() {
    pc::Sound(220);
    pc::Delay(200);
    pc::NoSound();
}

void WritePrintable(int ch) {
    // Where the character goes: the cursor, or past the protected cells
    // it stands on.
    int x = pc::WhereX(), y = pc::WhereY();
    uint8_t value = uint8_t(ch);
    if (ProtectMode) {
        value = uint8_t(ch | ProtectedBit);
    } else if (IsProtected(CellAt(x, y))) {
        SkipProtected();
        x = pc::WhereX();
        y = pc::WhereY();
    }
    CellAt(x, y) = value;
    if (x == StoreColumns && y == ScreenRows) {
        if (ProtectMode) {
            // The console's own scroll below keeps window and store alike.
            ScrollRing();
            pc::Write(char(ch));
        } else {
            // Unprotected writing into the bottom-right cell: the store
            // holds the character, but the console cannot draw that cell
            // without scrolling the window, so it is not drawn; writing
            // continues from the start of the bottom row.
            pc::GotoXY(1, ScreenRows);
        }
    } else {
        pc::Write(char(ch));
    }
    // Auto-return: filling the last cell of an unprotected field from the
    // keyboard sends the field.
    if (TypedKeyFlag && !ProtectMode && IsProtected(CursorCell())) ComSendChar(ascii::CR);
}

void Backspace() {
    const int x = pc::WhereX();
    const int y = pc::WhereY();
    if (x >= 2) {
        pc::Write("\b \b");
    } else if (y > 1) {
        pc::GotoXY(StoreColumns, y - 1);
        pc::Write(' ');
        pc::GotoXY(StoreColumns, y - 1);
    } else {
        // In the top-left corner there is nowhere to go back to: the cell
        // under the cursor is blanked and the cursor stays on it.
        pc::Write(' ');
        pc::GotoXY(1, 1);
    }
    CursorCell() = 32;
}

void RowAddress() {
    const int16_t n = ReadHostChar(5);
    SaveCursor();
    if (n > 0) pc::GotoXY(pc::WhereX(), n % 32 + 1);
}

void ColumnAddress() {
    const int16_t n = ReadHostChar(5);
    SaveCursor();
    // The byte holds two decimal digits: tens above, units below.
    const int column = ((n / 16) * 10) % 80 + n % 16 + 1;
    pc::GotoXY(column, pc::WhereY());
}

void HandleControl(int ch) {
    switch (ch) {
    case ascii::ETX: PrinterOff(); break;
    case ascii::BEL: Bell(); break;
    case ascii::BS: Backspace(); break;
    case ascii::LF:
        if (pc::WhereY() < ScreenRows)
            pc::Write('\n');
        else
            PendingLineFeed = ProtectMode;
        break;
    case ascii::VT: RowAddress(); break;
    case ascii::FF: ClearScreen(); break;
    case ascii::CR: pc::GotoXY(1, pc::WhereY()); break;
    case ascii::DLE: ColumnAddress(); break;
    case ascii::SUB: ClearScreen(); break;
    case ascii::ESC: HandleEscape(); break;
    default: break;
    }
}

void HandleInTerminalView(int b) {
    const int ch = b & 127;
    if (PendingLineFeed) {
        if (IsScrollTrigger(ch)) {
            pc::Write('\n');
            ScrollRing();
        }
        if (!IsPendingKeeper(ch)) PendingLineFeed = 0;
    }
    if (IsPrintable(ch))
        WritePrintable(ch);
    else
        HandleControl(ch);
    // With ProtectMode clear the cursor never rests on a protected cell,
    // except after a carriage return.
    if (!ProtectMode && ch != ascii::CR && IsProtected(CursorCell())) SkipProtected();
    TypedKeyFlag = 0;
    if (PrinterOpen && IsPrinterChar(ch)) PrintChar(int16_t(ch));
}

void WriteNumber(int value) {
    pc::Write('<');
    pc::Write(NumberString(value));
    pc::Write('>');
}

void HandleInDebugView(int b) {
    if (IsPrintable(b)) {
        pc::Write(char(b));
    } else if (b == 11 || b == 16) {
        pc::Write('<');
        pc::Write(NumberString(b));
        pc::Write("><");
        pc::Write(NumberString(ReadHostChar(1)));
        pc::Write('>');
    } else {
        WriteNumber(b);
    }
}

}  // namespace

int16_t ReadHostChar(int16_t timeout) {
    if (timeout > 0) {
        const long waits = long(timeout) * 1000;
        long made = 0;
        do {
            pc::Delay(1);
            ++made;
        } while (!ComCharReady() && made < waits);
    }
    uint8_t c;
    if (!ComReadChar(c)) return -1;
    if (CaptureOpen && pc::WriteChar(CaptureFile, c) != 0) {
        ShowMessage("Can't write to capture file...", 1000);
        ToggleCapture();
    }
    return c;
}

void HandleReceivedChar(int16_t b) {
    if (TerminalView)
        HandleInTerminalView(b);
    else
        HandleInDebugView(b);
}

void ToggleDebugView() {
    if (TerminalView) {
        // The Print Screen key does the system's own screen print meanwhile.
        pc::SetVector(pc::kVecPrintScreen, SavedPrintScreenVector);
        TerminalView = 0;
        ClearScreen();
    } else {
        pc::SetVector(pc::kVecPrintScreen, PrintScreenHook);
        TerminalView = 1;
        pc::ClrScr();
    }
}
