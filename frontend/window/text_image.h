// The PC's text mode as pixels: the character generator's glyphs in the
// adapter's cells, the attribute's colours, blinking and the cursor. It
// only reads the video buffer; the window shows what it makes.
#pragma once

#include <cstdint>
#include <vector>

#include "frontend/window/console_font.h"
#include "pc/console.h"

namespace frontend::window {

// The shape of the picture for an adapter in the buffer's number of rows.
struct TextGeometry {
    int cellWidth = 9, cellHeight = 16, rows = 25;
    const CharacterSet* font = nullptr;
    int refreshHz = 70;        // frames a second: the blink rates count frames
    int cursorTop = 13, cursorBottom = 14;  // the underline cursor's scan lines
    int Width() const { return pc::VideoBuffer::kColumns * cellWidth; }
    int Height() const { return rows * cellHeight; }
};

// VGA: 9x16 cells in 25 rows, 8x8 in 50. EGA: 8x14 in 25, 8x8 in 43.
// The mono adapter: 9x14.
TextGeometry GeometryFor(pc::DisplayAdapter adapter, int rows, const PcFonts& fonts);

// What blinks is shown now: the cursor toggles every 8 frames and blinking
// characters every 16, as the adapters count them.
struct BlinkPhase {
    bool cursorOn = true, textOn = true;
    bool operator==(const BlinkPhase&) const = default;
};
BlinkPhase BlinkAt(int64_t ms, int refreshHz);
// How long from ms until the phase next changes.
int64_t MsToNextBlink(int64_t ms, int refreshHz);

// A cell's colours as 0xRRGGBB and whether it is underlined (the mono
// adapter's attribute 1) once blinking has been applied.
struct CellLook {
    uint32_t fg = 0, bg = 0;
    bool underline = false;
};
CellLook LookOf(uint8_t ch, uint8_t attr, bool mono, bool textOn);

// Cells from first to last (0-based, row * 80 + column) are shown
// selected: their colours swapped.
struct Highlight {
    int first = -1, last = -1;
    bool Has(int cell) const { return first >= 0 && cell >= first && cell <= last; }
};

// Draws the whole screen into pixels (Width() x Height(), 0xFFRRGGBB).
void RenderText(const pc::VideoBuffer& video, const TextGeometry& geometry, BlinkPhase phase, Highlight highlight,
                std::vector<uint32_t>& pixels);

}  // namespace frontend::window
