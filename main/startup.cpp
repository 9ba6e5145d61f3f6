// The program's entry: the command line, start-up in its fixed order, the
// two interrupt hooks, and shutdown.
#include "main/startup.h"

#include <cstdint>
#include <string>

#include "main/mainloop.h"
#include "screen/hostfunc.h"
#include "screen/received.h"
#include "screen/status.h"
#include "screen/store.h"
#include "serial/com.h"
#include "tools/capture.h"
#include "tools/printer.h"

int16_t PortNumber = 1;
uint16_t LineSpeed = 9600;
int16_t UnprotectedColour = 2;  // green
int16_t BackgroundColour = 0;   // black
int16_t ProtectedColour = 3;    // cyan
CountedString PrinterName("LPT1");

int StartTextMode = 0;
pc::InterruptHandler SavedPrintScreenVector = nullptr;
pc::InterruptHandler SavedBreakVector = nullptr;

namespace {

constexpr size_t PrinterNameMax = 40;

const char* const UsageLines[] = {
    "",
    "Brantel BT44 terminal emulator.",
    "",
    "BRANTEL [port [speed [unprotected [background [protected [printer]]]]]]",
    "",
    "eg. BRANTEL 2                 -  use COM2.",
    "    BRANTEL 1 19200           -  use COM1 at 19200 bps.",
    "    BRANTEL 1 9600 6 1 7      -  use COM1 at 9600, yellow unprotected text,",
    nullptr,  // the continuation, indented to stand under "use"
    "    BRANTEL 1 9600 2 0 3 COM2 -  print to COM2.",
    "",
    "Defaults are COM1, 9600 bps, green, black, cyan, LPT1.",
};

void WriteUsage() {
    std::string text;
    const std::string eightLine = UsageLines[7];
    for (const char* line : UsageLines) {
        if (line)
            text += line;
        else
            text += std::string(eightLine.find("use"), ' ') + "blue background, white protected text.";
        text += "\r\n";
    }
    pc::WriteStdout(text);
}

int16_t Argument(int argc, char** argv, int n) {
    bool ok = false;
    return n < argc ? ConvertArgument(argv[n], ok) : 0;
}

bool ShuttingDown = false;
// Set once the Ctrl-Break vector has been saved: the vector found may itself
// be null, and is put back all the same.
bool BreakVectorSaved = false;

// A termination signal shuts down in the same order as the exit key.
void ShutdownOnSignal() {
    if (!ShuttingDown) Shutdown(0);
}

}  // namespace

void Shutdown(int exitCode) {
    ShuttingDown = true;
    PrinterOff();
    if (CaptureOpen) ToggleCapture();
    pc::SetVector(pc::kVecPrintScreen, SavedPrintScreenVector);
    ComClose(false);  // DTR stays up: leaving the program does not drop the call
    pc::SetTextAttr(0x07);
    pc::TextMode(StartTextMode);
    EndProgram(exitCode);
}

void BreakHook() { BreakRequested = 1; }
void PrintScreenHook() { PrintScreenRequested = 1; }

int16_t ConvertArgument(std::string_view text, bool& ok) {
    ok = false;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    }
    if (i >= text.size()) return 0;
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return 0;
        magnitude = magnitude * uint64_t(base) + uint64_t(digit);
        if (magnitude > (uint64_t(1) << 31)) return 0;  // beyond 32 signed bits
    }
    int64_t value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    if (value > INT32_MAX) return 0;
    ok = true;
    return int16_t(uint16_t(uint32_t(value) & 0xFFFF));
}

void EndProgram(int code) {
    if (BreakVectorSaved) pc::SetVector(pc::kVecCtrlBreak, SavedBreakVector);
    pc::Halt(code);
}

int BrantelMain(int argc, char** argv) {
    // 1. The console: the mode in effect, the whole screen as the window.
    StartTextMode = pc::LastMode();
    pc::Window(1, 1, 80, pc::ScreenHeight());
    ComDefaults();
    // 2. A Ctrl-Break never ends the program; from step 16 on BreakHook gets it.
    pc::SetCheckBreak(false);
    SavedBreakVector = pc::GetVector(pc::kVecCtrlBreak);
    BreakVectorSaved = true;

    // 3. The port argument.
    if (argc > 1) {
        bool ok = false;
        int16_t port = ConvertArgument(argv[1], ok);
        if (!ok || port < 1 || port > 4) {
            WriteUsage();
            EndProgram(1);
        }
        PortNumber = port;
    }
    // 4.-7. The serial driver and the port.
    ComInit(-1, -1, -1, -1, -1);
    ComSetPort(PortNumber, -1, -1, -1);
    if (argc > 2) LineSpeed = uint16_t(Argument(argc, argv, 2));
    if (!ComOpen(PortNumber, LineSpeed, 'N', 8, 1)) {
        pc::WriteStdout("Can't find port number " + NumberString(PortNumber) + ".");
        while (pc::KeyPressed()) pc::ReadKey();
        EndProgram(1);
    }
    // 8. Colours.
    if ((StartTextMode & 0xFF) == pc::kModeMono) {
        UnprotectedColour = 7;
        BackgroundColour = 0;
        ProtectedColour = 7;
    } else {
        if (argc > 3) UnprotectedColour = Argument(argc, argv, 3);
        if (argc > 4) BackgroundColour = Argument(argc, argv, 4);
        if (argc > 5) ProtectedColour = Argument(argc, argv, 5);
        UnprotectedColour &= 7;
        BackgroundColour &= 7;
        ProtectedColour &= 7;
    }
    // 9. The enabled state once more.
    ComEnable();
    // 10.-13. The display, the key strings and the screen store.
    pc::TextMode(StartTextMode);
    ScreenRows = pc::ScreenHeight() - 1;
    ClearKeyStrings();
    MarkAllLinesUnused();
    ClearScreen();
    // 14.-15. The printer, tried once.
    if (argc > 6) PrinterName = std::string_view(argv[6]).substr(0, PrinterNameMax);
    pc::Assign(PrinterFile, PrinterName);
    PrinterOn();
    if (PrinterOpen)
        PrinterOff();
    else
        ShowMessage("Printer " + PrinterName + " is not available...", 2000);
    // 16. The hooks.
    SavedPrintScreenVector = pc::GetVector(pc::kVecPrintScreen);
    pc::SetVector(pc::kVecPrintScreen, PrintScreenHook);
    pc::SetVector(pc::kVecCtrlBreak, BreakHook);
    pc::SetShutdownHandler(ShutdownOnSignal);
    // 17. The main loop, then shutdown.
    MainLoop();
    Shutdown(0);
    return 0;
}
