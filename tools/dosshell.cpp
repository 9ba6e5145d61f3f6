// The DOS shell and command runner: the interpreter named by COMSPEC runs
// in the start-up text mode with the system's own print-screen and break
// handling, and the terminal's screen comes back afterwards.
#include "tools/dosshell.h"

#include "main/counted_string.h"
#include "main/startup.h"
#include "pc/pc.h"
#include "screen/received.h"
#include "screen/status.h"
#include "screen/store.h"
#include "serial/com.h"

void RunDos(std::string_view tail) {
    const int x = pc::WhereX();
    const int y = pc::WhereY();
    const uint8_t attribute = pc::TextAttr();
    const int mode = pc::LastMode();

    pc::TextMode(StartTextMode);
    pc::SetTextAttr(0x07);
    if (tail.empty()) pc::Write("Shelling to DOS, type EXIT to return...");
    pc::SetVector(pc::kVecPrintScreen, SavedPrintScreenVector);
    pc::SwapVectors();
    const CountedString comspec(pc::GetEnv("COMSPEC"));
    pc::Exec(comspec, tail);  // neither the outcome nor the exit code matters
    pc::SwapVectors();

    pc::TextMode(mode);
    pc::SetTextAttr(attribute);
    pc::ClrScr();
    if (TerminalView) {
        pc::SetVector(pc::kVecPrintScreen, PrintScreenHook);
        RedrawScreen();
        pc::GotoXY(x, y);
    }
    ComEnable();
    ShownShiftState = 255;
}
