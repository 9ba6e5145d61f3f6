// The status line, the screen row below the terminal window: the command
// menu while Alt is held, the function-key labels once the host has
// programmed them, the title otherwise, and every local message and prompt.
#include "screen/status.h"

#include <string>

#include "main/mainloop.h"
#include "pc/pc.h"
#include "screen/escape.h"
#include "screen/hostfunc.h"
#include "screen/store.h"
#include "tools/capture.h"
#include "tools/printer.h"

const char* const CommandMenu =
    "Capture  Dial  dEbug  Feed  Hangup  Image  Lines  dOs  Print  Run  Setpr  eXit";
const char* const VersionIndicator = "B3.9n";
// The program's name and version, then what it is.
const char* const TitleText = "Brantel v3.9n - BT44 terminal emulator";
// After the title where the user's keyboard cannot hold Alt.
const char* const MenuKeyHint = " - F12: menu";

uint8_t ShownShiftState = 255;
bool ShownAltSeen = true;

namespace {

constexpr size_t MaxText = 255;
constexpr size_t MaxLine = 80;

struct SavedConsole {
    int x;
    int y;
    uint8_t attr;
};

SavedConsole SaveConsole() {
    return {pc::WhereX(), pc::WhereY(), pc::TextAttr()};
}

// Makes the status line the console's window, cursor at its column 1.
void EnterStatusLine() {
    pc::Window(1, ScreenRows + 1, StoreColumns, ScreenRows + 1);
    pc::GotoXY(1, 1);
}

// Back to the terminal window, attribute and cursor as they were.
void LeaveStatusLine(const SavedConsole& saved) {
    pc::Window(1, 1, StoreColumns, ScreenRows);
    pc::SetTextAttr(saved.attr);
    pc::GotoXY(saved.x, saved.y);
}

// Steps 1 to 5 of a message: the line cleared in the status attribute and
// the text written from column 2.
SavedConsole BeginMessage(std::string_view text) {
    const SavedConsole saved = SaveConsole();
    pc::SetTextAttr(StatusAttribute);
    EnterStatusLine();
    pc::ClrScr();
    pc::GotoXY(2, 1);
    pc::Write(text.substr(0, MaxText));
    ShownShiftState = 255;
    return saved;
}

// The key-label line: six cells per key in groups of four like the
// keyboard's function keys, and the version indicator coloured by the
// printer and capture state.
void DrawKeyLabels() {
    const SavedConsole saved = SaveConsole();
    EnterStatusLine();
    pc::ClrScr();  // in the terminal's colours: the gaps show its background
    pc::SetTextAttr(StatusAttribute);
    const int first = ShiftState == 0 ? 1 : 11;
    for (int i = 0; i < 10; ++i) {
        pc::GotoXY((i / 4) * 2 + i * 7 + 1, 1);
        const CountedString& s = KeyStrings[first + i];
        for (size_t j = 0; j < 6; ++j) {
            const char c = j < s.size() ? s[j] : ' ';
            pc::Write(c >= 32 && c <= 126 ? c : ' ');
        }
    }
    pc::GotoXY(75, 1);
    uint8_t indicator = PrinterEscapeMode ? 4 : 1;
    if (PrinterOpen) indicator += 8;
    if (CaptureOpen) indicator += 0x80;
    pc::SetTextAttr(indicator);
    pc::Write(VersionIndicator);
    LeaveStatusLine(saved);
}

}  // namespace

void ShowMessage(std::string_view text, uint16_t toneMs) {
    const SavedConsole saved = BeginMessage(text);
    if (toneMs > 0) {
        pc::Sound(50);
        pc::Delay(toneMs);
        pc::NoSound();
    }
    LeaveStatusLine(saved);
}

CountedString PromptLine(std::string_view prompt) {
    const SavedConsole saved = BeginMessage(prompt);
    pc::GotoXY(int(prompt.substr(0, MaxText).size()) + 3, 1);
    // The console stops echoing short of the line's right edge, so a long
    // answer never scrolls the status line; of what is typed the first 80
    // characters are kept.
    // The console hands its line over as a std::string; it is copied at once.
    CountedString line(pc::ReadLine());
    if (line.size() > MaxLine) line.resize(MaxLine);
    LeaveStatusLine(saved);
    return line;
}

void RefreshStatusLine() {
    if (ShiftState == 8)
        ShowMessage(CommandMenu, 0);
    else if (KeyLabelsShown && ShiftState < 4)
        DrawKeyLabels();
    else if (pc::AltKeySeen())
        ShowMessage(TitleText, 0);
    else
        ShowMessage(std::string(TitleText) + MenuKeyHint, 0);
}

uint8_t ReadShiftState() {
    // The title says how to reach the menu where Alt cannot be held: a
    // change of that redraws the status line.
    const bool seen = pc::AltKeySeen();
    if (seen != ShownAltSeen) {
        ShownAltSeen = seen;
        ShownShiftState = 255;
    }
    return pc::BiosShiftFlags();
}
