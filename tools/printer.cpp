// The printer spool: characters for the printer gather in PrintBuffer and
// go to PrinterFile in one run when the buffer fills, when the printer is
// switched off, and at the end of every one-shot print.
#include "tools/printer.h"

#include "main/counted_string.h"
#include "main/startup.h"
#include "screen/status.h"
#include "screen/store.h"
#include "tools/capture.h"

pc::TextFile PrinterFile;
uint8_t PrinterOpen = 0;
uint8_t PrintBuffer[PrintBufferSize + 1];
uint16_t PrintCount = 0;
uint16_t PrintRunsDone = 0;

void PrinterOn() {
    if (PrinterOpen) return;
    // An existing printer file is added to; otherwise it is created (or the
    // device opened).
    int result = FileExists(PrinterFile.name) ? pc::Append(PrinterFile) : pc::Rewrite(PrinterFile);
    if (result == 0)
        PrinterOpen = 1;
    else
        ShowMessage("Can't access printer...", 1000);
    ShownShiftState = 255;
}

void PrinterOff() {
    if (!PrinterOpen) return;
    FlushPrintBuffer(1);
    if (!PrinterOpen) return;  // answered N during the flush: already closed
    if (pc::Close(PrinterFile) != 0) ShowMessage("Error closing printer...", 1000);
    PrinterOpen = 0;
    ++PrintRunsDone;
    ShownShiftState = 255;
}

void PrintChar(int16_t value) {
    if (!PrinterOpen || value < 0) return;
    ++PrintCount;
    PrintBuffer[PrintCount] = uint8_t(value & 0xFF);
    if (PrintCount == PrintBufferSize) FlushPrintBuffer(1);
}

void FlushPrintBuffer(int16_t copies) {
    if (PrintCount == 0 || !PrinterOpen) return;
    ShowMessage("Writing to the printer...", 0);
    for (int16_t copy = 1; copy <= copies; ++copy) {
        for (uint16_t i = 1; i <= PrintCount; ++i) {
            int result = pc::WriteChar(PrinterFile, PrintBuffer[i]);
            while (result != 0) {
                ShowMessage("Can't write to the printer, Retry (Y/N) ?", 1000);
                uint8_t key = pc::ReadKey();
                if (key == 'N' || key == 'n') {
                    PrintCount = 0;
                    PrinterOpen = 0;
                    if (pc::Close(PrinterFile) != 0) ShowMessage("Error closing printer...", 1000);
                    ++PrintRunsDone;
                    return;
                }
                result = pc::WriteChar(PrinterFile, PrintBuffer[i]);
            }
        }
    }
    PrintCount = 0;
}

namespace {

// The end of a one-shot print: a printer that was on stays on with its
// buffer written; one that was off is flushed and closed again.
void FinishOneShot(bool wasOpen) {
    if (wasOpen)
        FlushPrintBuffer(1);
    else
        PrinterOff();
}

}  // namespace

void PrintScreen() {
    bool wasOpen = PrinterOpen;
    PrinterOn();
    for (int row = 1; row <= ScreenRows; ++row) {
        int line = RingLineOfRow(row);
        if (!LineInUse(line)) continue;
        const int last = LineTextLength(line);
        for (int column = 1; column <= last; ++column) PrintChar(int16_t(CellCharacter(ScreenStore[column - 1][line])));
        PrintChar(13);
        PrintChar(10);
    }
    FinishOneShot(wasOpen);
}

void PrintFormFeed() {
    bool wasOpen = PrinterOpen;
    PrinterOn();
    PrintChar(12);
    FinishOneShot(wasOpen);
}

void SetPrinter() {
    bool wasOpen = PrinterOpen;
    PrinterOff();
    const CountedString answer = PromptLine("Set printer to [" + PrinterName + "] ...");
    PrinterOpen = OpenOutputFile(PrinterFile, answer) ? 1 : 0;
    if (!PrinterOpen) pc::Assign(PrinterFile, PrinterName);
    // Back to the state from before: on stays on (or reopens PrinterName);
    // off closes a file just opened, so the next PrinterOn appends to it.
    if (wasOpen)
        PrinterOn();
    else
        PrinterOff();
}
