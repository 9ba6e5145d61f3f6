// The screen image file: the window's lines in use, as text lines ended by
// CR LF, trailing spaces left out.
#include "tools/image.h"

#include "main/counted_string.h"
#include "pc/pc.h"
#include "screen/status.h"
#include "screen/store.h"
#include "tools/capture.h"

namespace {

pc::TextFile ImageFile;

// Writes the rows of the window; false after the first failed write.
bool WriteImageRows() {
    for (int row = 1; row <= ScreenRows; ++row) {
        int line = RingLineOfRow(row);
        if (!LineInUse(line)) continue;
        const int last = LineTextLength(line);
        for (int column = 1; column <= last; ++column)
            if (pc::WriteChar(ImageFile, uint8_t(CellCharacter(ScreenStore[column - 1][line]))) != 0) return false;
        if (pc::WriteText(ImageFile, "\r\n") != 0) return false;
    }
    return true;
}

}  // namespace

void SaveScreenImage() {
    const CountedString name = PromptLine("Image file name ...");
    if (!OpenOutputFile(ImageFile, name)) return;
    if (!WriteImageRows()) ShowMessage("Can't write to image file...", 1000);
    if (pc::Close(ImageFile) != 0) ShowMessage("Error closing image file...", 1000);
}
