// Powers up the PC this machine provides and runs BRANTEL on it.
#include "main/startup.h"
#include "pc/pc.h"
#include "screen/received.h"
#include "screen/store.h"
#include "tools/capture.h"
#include "tools/printer.h"

namespace {

// What the control socket reports of the program beside the PC's screen:
// read at a check point, never written.
void ReadProgramState(pc::ProgramSnapshot& s) {
    s.windowRows = ScreenRows;
    s.protectedCells.assign(size_t(ScreenRows) * StoreColumns, false);
    for (int row = 1; row <= ScreenRows; ++row)
        for (int column = 1; column <= StoreColumns; ++column)
            s.protectedCells[size_t((row - 1) * StoreColumns + column - 1)] =
                IsProtected(ScreenStore[column - 1][RingLineOfRow(row)]);
    s.debugView = !TerminalView;
    s.printerOn = PrinterOpen;
    s.captureOn = CaptureOpen;
}

}  // namespace

int main(int argc, char** argv) { return pc::PowerOn(argc, argv, BrantelMain, ReadProgramState); }
