// Host functions, ESC "F" and one more character: the printer, local echo,
// the saved cursor, programming of the function-key strings, and the
// transparent print that copies host data straight to the printer.
#include "screen/hostfunc.h"

#include "pc/ascii.h"
#include "main/mainloop.h"
#include "pc/pc.h"
#include "screen/received.h"
#include "screen/status.h"
#include "tools/printer.h"

CountedString KeyStrings[KeyCount + 1];
uint8_t KeyLabelsShown = 0;
uint8_t LocalEcho = 0;
int16_t PrintCopies = 1;

namespace {

using ascii::NUL, ascii::STX, ascii::ETX, ascii::EOT, ascii::ACK, ascii::ESC;

// ESC "F" "M": back to the position saved by the last cursor addressing,
// and that position saved in turn.
void ReturnToSavedCursor() {
    pc::GotoXY(SavedCursor.column, SavedCursor.row);
    SavedCursor.column = int16_t(pc::WhereX());
    SavedCursor.row = int16_t(pc::WhereY());
}

// ESC "F" "W": the host sends the text of F1, ETX, the text of F2, ... EOT.
// STX steps back a key; nothing is kept for keys beyond Shift-F10.
void ProgramKeys() {
    ClearKeyStrings();
    int key = 1;
    for (;;) {
        const int16_t c = ReadHostChar(5);
        if (c < 0) continue;
        const int ch = c & 127;
        if (ch == EOT) break;
        if (ch == STX) {
            if (key > 1) --key;
        } else if (ch == ETX || ch == ACK) {
            ++key;
        } else if (key <= KeyCount && KeyStrings[key].size() < KeyStringMax) {
            KeyStrings[key].push_back(char(ch));
        }
    }
    KeyLabelsShown = 1;
    ShownShiftState = 255;
}

}  // namespace

void ClearKeyStrings() {
    for (auto& s : KeyStrings) s.clear();
}

void HostFunction() {
    const int16_t c = ReadHostChar(5);
    if (c < 0) return;
    switch (c & 127) {
    case ':': PrintCount = 0; break;
    case ';': PrintCopies = ReadHostChar(5); break;
    case 'A': PrinterOn(); break;
    case 'B': PrinterOff(); break;
    case 'C': TransparentPrint(); break;
    case 'E': LocalEcho = 1; break;
    case 'F': LocalEcho = 0; break;
    case 'M': ReturnToSavedCursor(); break;
    case 'W': ProgramKeys(); break;
    default: break;
    }
}

void TransparentPrint() {
    // When the printer cannot be opened, PrintChar drops what follows and
    // the print is read through to its end all the same.
    PrinterOn();
    RefreshStatusLine();
    for (;;) {
        const int16_t c = ReadHostChar(0);
        if (c == ETX) break;
        if (c == ESC) {
            const int16_t next = ReadHostChar(5);
            if (next == NUL || next == ETX || next == ESC) {
                PrintChar(next);
            } else if (next == 'F') {
                if (ReadHostChar(5) == 'B') break;
            } else {
                PrintChar(ESC);
                PrintChar(next);  // a time-out (-1) prints nothing
            }
        } else if (c > NUL) {
            PrintChar(c);
        }
        if (ReadShiftState() & 8) break;
        if (c < 0) pc::ReleaseTimeSlice();  // nothing arrived: wait for the host
    }
    FlushPrintBuffer(PrintCopies);
    PrinterOff();
}
