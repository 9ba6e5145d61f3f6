// The scroll-back viewer: shows earlier lines of the ring by moving RingTop
// back, and puts the live window back when it ends.
#include "tools/scrollback.h"

#include "main/counted_string.h"
#include "main/mainloop.h"
#include "pc/pc.h"
#include "screen/status.h"
#include "screen/store.h"
#include "tools/dosshell.h"
#include "tools/image.h"
#include "tools/printer.h"

namespace {

constexpr uint8_t ScanAltR = 19;
constexpr uint8_t ScanAltI = 23;
constexpr uint8_t ScanAltO = 24;
constexpr uint8_t ScanAltX = 45;
constexpr uint8_t ScanHome = 71;
constexpr uint8_t ScanPgUp = 73;
constexpr uint8_t ScanEnd = 79;
constexpr uint8_t ScanPgDn = 81;
constexpr uint8_t ScanAltF7 = 110;
constexpr uint8_t ScanAltF8 = 111;

// RingTop as it was on entry: the fixed point for both distances below, and the value put back at
// the end.
uint16_t LiveTop = 0;

// Adding RingLines first keeps the difference from going negative. With 100 ring lines, LiveTop 5
// and RingTop 95, this gives 10 back and 90 ahead; at the live window both are 0.
int LinesBack() { return (LiveTop + RingLines - RingTop) % RingLines; }
int LinesAhead() { return (RingTop + RingLines - LiveTop) % RingLines; }
bool TopLineInUse() { return LineInUse((RingTop + 1) % RingLines); }

void ActOnScan(uint8_t scan) {
    const int ahead = LinesAhead();
    switch (scan) {
        case ScanAltR: RunDos("/c " + PromptLine("Command ...")); break;
        case ScanAltI: SaveScreenImage(); break;
        case ScanAltO: RunDos(""); break;
        case ScanAltX: ExitRequested = 1; break;
        case ScanPgUp:
        case ScanAltF7:
            // A page up takes ScreenRows off the distance ahead, and ScrollBack ends once less
            // than ScreenRows is left; with 24 rows, 48 ahead is the least that allows it.
            if (ahead >= 2 * ScreenRows && TopLineInUse())
                RingTop = uint16_t((RingTop + RingLines - ScreenRows) % RingLines);
            break;
        case ScanHome:
            if (ahead > ScreenRows && TopLineInUse()) RingTop = uint16_t((RingTop + RingLines - 1) % RingLines);
            break;
        case ScanPgDn:
        // No check here: reaching or passing LiveTop wraps LinesAhead to a small value, which ends
        // the viewer. With 100 ring lines and 24 rows, 10 back goes from 90 ahead to 14.
        case ScanAltF8: RingTop = uint16_t((RingTop + ScreenRows) % RingLines); break;
        case ScanEnd: RingTop = uint16_t((RingTop + 1) % RingLines); break;
        default: break;
    }
}

}  // namespace

// When lines is 0 or a multiple of RingLines, the view stays live and the loop ends after one key.
void ScrollBack(uint16_t lines) {
    LiveTop = RingTop;
    const int x = pc::WhereX();
    const int y = pc::WhereY();
    const uint8_t attribute = pc::TextAttr();
    RingTop = uint16_t((RingTop + RingLines - lines % RingLines) % RingLines);

    uint8_t key = 0;
    do {
        ShowMessage(NumberString(LinesBack()) + " lines back, PgUp, PgDn, Home, End move, press the Space Bar to quit...", 0);
        RedrawScreen();
        key = pc::ReadKey();
        // An extended key arrives as 0 and then its scan code; an ordinary key leaves key nonzero
        // and ends the loop.
        if (key == 0) ActOnScan(pc::ReadKey());
        if (PrintScreenRequested) {
            PrintScreen();
            PrintScreenRequested = 0;
        }
    } while (!ExitRequested && key == 0 && LinesAhead() >= ScreenRows);

    // Must precede the redraw, or the old lines would be drawn again.
    RingTop = LiveTop;
    RedrawScreen();
    pc::GotoXY(x, y);
    pc::SetTextAttr(attribute);
}
