// The main loop: one key, the hooks' requests, one received character and
// the status line per pass; and the key table of the extended keys.
#include "main/mainloop.h"

#include "pc/ascii.h"

#include "pc/bios_keys.h"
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
uint8_t LocalCommandKey = 0;
uint8_t LastLocalCommandKey = 0;
uint16_t LocalCommandsDone = 0;

namespace {

namespace k = pc::scan;

// The extended keys that send a fixed code to the host.
struct SentKey {
    uint8_t scan;
    uint8_t code;
};
constexpr SentKey SentKeys[] = {
    {k::kUp, ascii::CAN},        {k::kLeft, ascii::DC4},      {k::kRight, ascii::SYN},
    {k::kDown, ascii::DC2},      {k::kIns, ascii::DLE},       {k::kDel, ascii::SO},
    {k::kAltF1, ascii::ESC},     {k::kAltF2, ascii::FS},      {k::kAltF3, ascii::RS},
    {k::kAltF4, ascii::GS},      {k::kAltF5, ascii::NUL},     {k::kAltF6, ascii::NUL},
    {k::kCtrlLeft, ascii::DC4},  {k::kCtrlRight, ascii::SYN}, {k::kCtrlEnd, ascii::DC1},
    {k::kCtrlPgDn, ascii::DC3},  {k::kCtrlHome, ascii::ETB},  {k::kCtrlPgUp, ascii::EM},
};

// Function keys go out paced: 10 ms after each character and after the string.
void SendKeyString(int key) { ComSendPaced(KeyStrings[key], 10, 10); }

}  // namespace

void HandleExtendedKey(uint8_t scan) {
    if (scan >= k::kF1 && scan < k::kF1 + 10) {
        SendKeyString(scan - k::kF1 + 1);
        return;
    }
    if (scan >= k::kShiftF1 && scan < k::kShiftF1 + 10) {
        SendKeyString(scan - k::kShiftF1 + 11);
        return;
    }
    for (const SentKey& key : SentKeys) {
        if (key.scan == scan) {
            ComSendChar(key.code);
            return;
        }
    }
    // The local commands.
    LocalCommandKey = scan;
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
        case k::kAltF7:
            if (TerminalView) ScrollBack(uint16_t(ScreenRows));
            break;
        case k::kAltF9: ClearScreen(); break;
        default:  // not in the table: nothing is sent
            LocalCommandKey = 0;
            return;
    }
    LocalCommandKey = 0;
    LastLocalCommandKey = scan;
    ++LocalCommandsDone;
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
