// The capture file, and OpenOutputFile: the one way in which the capture
// file, a screen image and a chosen printer are opened.
#include "tools/capture.h"

#include "main/counted_string.h"
#include "screen/status.h"

pc::TextFile CaptureFile;
uint8_t CaptureOpen = 0;

bool FileExists(std::string_view name) {
    uint16_t attributes = 0;
    return pc::GetFAttr(name, attributes);
}

bool OpenOutputFile(pc::TextFile& file, std::string_view name) {
    if (name.empty()) return false;
    pc::Assign(file, name);
    int result = 0;
    if (!FileExists(name)) {
        result = pc::Rewrite(file);
    } else {
        for (;;) {
            ShowMessage("File exists, (A)ppend, (O)verlay, or (Q)uit ? ..", 500);
            uint8_t key = pc::ReadKey();
            if (key == 0) {
                // An extended key: its scan code is no answer, so it is taken
                // and dropped here, and the question comes again.
                pc::ReadKey();
                continue;
            }
            if (key == 'A' || key == 'a') {
                result = pc::Append(file);
                break;
            }
            if (key == 'O' || key == 'o') {
                result = pc::Rewrite(file);
                break;
            }
            if (key == 'Q' || key == 'q') return false;
        }
    }
    if (result == 0) return true;
    ShowMessage(CountedString("Can't write to file ") + name + "...", 1000);
    return false;
}

void ToggleCapture() {
    if (CaptureOpen) {
        ShowMessage("Closing capture file...", 0);
        int result = pc::Close(CaptureFile);
        pc::Delay(1000);
        if (result != 0) ShowMessage("Error closing capture file...", 1000);
        CaptureOpen = 0;
    } else {
        const CountedString name = PromptLine("Capture file name ...");
        CaptureOpen = OpenOutputFile(CaptureFile, name) ? 1 : 0;
    }
}
