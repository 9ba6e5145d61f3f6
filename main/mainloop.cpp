// The main loop: one key, the hooks' requests, one received character and
// the status line per pass; and the key table of the extended keys.
#include "main/mainloop.h"

#include "pc/keyboard.h"
#include "pc/pc.h"
#include "screen/hostfunc.h"
#include "screen/received.h"
#include "screen/status.h"
#include "screen/store.h"
#include "serial/com.h"
#include "tools/capture.h"
#include "tools/dosshell.h"
#include "tools/image.h"
#include "tools/modem.h"
#include "tools/printer.h"
#include "tools/scrollback.h"

uint8_t ExitRequested = 0;
uint8_t TypedKeyFlag = 0;
volatile uint8_t BreakRequested = 0;
volatile uint8_t PrintScreenRequested = 0;
uint8_t ShiftState = 0;

namespace {

// Function keys go out paced: 10 ms after each character and after the string.
void SendKeyString(int key) { ComSendPaced(KeyStrings[key], 10, 10); }

}  // namespace

void HandleExtendedKey(uint8_t scan) {
    namespace k = pc::scan;
    if (scan >= k::kF1 && scan < k::kF1 + 10) {
        SendKeyString(scan - 58);
        return;
    }
    if (scan >= k::kShiftF1 && scan < k::kShiftF1 + 10) {
        SendKeyString(scan - 73);
        return;
    }
    switch (scan) {
        case k::kAltE: ToggleDebugView(); break;
        case k::kAltR: RunDos("/c " + PromptLine("Command ...")); break;
        case k::kAltI:
            if (TerminalView) SaveScreenImage();
            break;
        case k::kAltO: RunDos(""); break;
        case k::kAltP:
            if (PrinterOpen)
                PrinterOff();
            else
                PrinterOn();
            break;
        case k::kAltS: SetPrinter(); break;
        case k::kAltD: Dial(); break;
        case k::kAltF: PrintFormFeed(); break;
        case k::kAltH: HangUp(); break;
        case k::kAltL: ToggleScreenRows(); break;
        case k::kAltX: ExitRequested = 1; break;
        case k::kAltC: ToggleCapture(); break;
        case k::kHome:
            if (TerminalView) ScrollBack(1);
            break;
        case k::kPgUp:
        case k::kAltF1 + 6:  // Alt-F7
            if (TerminalView) ScrollBack(uint16_t(ScreenRows));
            break;
        case k::kUp: ComSendChar(24); break;
        case k::kLeft: ComSendChar(20); break;
        case k::kRight: ComSendChar(22); break;
        case k::kDown: ComSendChar(18); break;
        case k::kIns: ComSendChar(16); break;
        case k::kDel: ComSendChar(14); break;
        case k::kAltF1: ComSendChar(27); break;
        case k::kAltF1 + 1: ComSendChar(28); break;
        case k::kAltF1 + 2: ComSendChar(30); break;
        case k::kAltF1 + 3: ComSendChar(29); break;
        case k::kAltF1 + 4:
        case k::kAltF1 + 5: ComSendChar(0); break;
        case k::kAltF1 + 8: ClearScreen(); break;  // Alt-F9
        case k::kCtrlLeft: ComSendChar(20); break;
        case k::kCtrlRight: ComSendChar(22); break;
        case k::kCtrlEnd: ComSendChar(17); break;
        case k::kCtrlPgDn: ComSendChar(19); break;
        case k::kCtrlHome: ComSendChar(23); break;
        case k::kCtrlPgUp: ComSendChar(25); break;
        default: break;  // not in the table: nothing is sent
    }
}

void MainLoopPass() {
    bool worked = false;
    // 1. At most one key.
    if (pc::KeyPressed()) {
        worked = true;
        uint8_t b = pc::ReadKey();
        if (b != 0 || !pc::KeyPressed()) {
            TypedKeyFlag = 1;
            ComSendChar(b);
            if (LocalEcho) ComInjectChar(b);
        } else {
            HandleExtendedKey(pc::ReadKey());
        }
    }
    // 2.-5. The hooks' requests and one received character.
    if (!ExitRequested) {
        if (BreakRequested) {
            ComSendBreak();
            BreakRequested = 0;
        }
        if (PrintScreenRequested) {
            PrintScreen();
            PrintScreenRequested = 0;
        }
        int16_t c = ReadHostChar(0);
        if (c >= 0) {
            worked = true;
            HandleReceivedChar(c);
        }
    }
    // 6. The status line follows the shift keys.
    ShiftState = ReadShiftState() & 0x0F;
    if (ShiftState != ShownShiftState) RefreshStatusLine();
    ShownShiftState = ShiftState;
    // A pass that found no key and no character gives the processor back
    // until something is due.
    if (!worked && !ExitRequested) pc::ReleaseTimeSlice();
}

void MainLoop() {
    while (!ExitRequested) MainLoopPass();
}
