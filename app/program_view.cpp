/*
 * Flattens the column-first screen store into a row-by-row list of protected flags, then copies
 * the view, printer, capture and local-command state beside it.
 */
#include "app/program_view.h"

#include "main/mainloop.h"
#include "screen/received.h"
#include "screen/store.h"
#include "tools/capture.h"
#include "tools/printer.h"

void ReadProgramState(control::ProgramSnapshot& s) {
    s.windowRows = ScreenRows;
    s.protectedCells.assign(size_t(ScreenRows) * StoreColumns, false);
    // Rows and columns count from 1, the list from 0: row 2, column 1 lands at index StoreColumns.
    // The store's line comes from RingLineOfRow, not the row itself.
    for (int row = 1; row <= ScreenRows; ++row)
        for (int column = 1; column <= StoreColumns; ++column)
            s.protectedCells[size_t((row - 1) * StoreColumns + column - 1)] =
                IsProtected(ScreenStore[column - 1][RingLineOfRow(row)]);
    s.debugView = !TerminalView;
    s.printerOn = PrinterOpen;
    s.printQueued = PrintCount > 0;
    s.printerFile = PrinterFile.name;
    s.printRunsDone = PrintRunsDone;
    s.captureOn = CaptureOpen;
    s.localCommand = LocalCommandKey;
    s.lastLocalCommand = LastLocalCommandKey;
    s.localCommandsDone = LocalCommandsDone;
}
