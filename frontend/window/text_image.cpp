/*
 * Draws the PC's text screen into an array of pixels. GeometryFor settles cell size, font, refresh
 * rate and cursor lines for an adapter; BlinkAt turns a time into what is lit at that moment;
 * RenderText combines both with the video buffer, asking LookOf for the colours of each cell.
 * Nothing is kept between calls, so the caller holds the geometry and the phase.
 */
#include "frontend/window/text_image.h"

#include <algorithm>
#include <utility>

#include "frontend/pc_palette.h"

namespace frontend::window {

namespace {

constexpr int kVgaHz = 70, kEgaHz = 60, kMdaHz = 50;
constexpr int kCursorFrames = 8, kTextBlinkFrames = 16;
constexpr uint8_t kBlinkBit = 0x80, kBrightBit = 0x08;
// The line-drawing characters whose ninth dot repeats the eighth.
constexpr uint8_t kLineDrawFirst = 0xC0, kLineDrawLast = 0xDF;

// The top byte stays 0 here; RenderText sets it to 0xFF as it writes each dot.
uint32_t Packed(Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

}  // namespace

// The result points into fonts, which must outlive it. The VGA branch sets only the font because
// the defaults of TextGeometry already describe its 9x16 cell.
TextGeometry GeometryFor(pc::DisplayAdapter adapter, int rows, const PcFonts& fonts) {
    TextGeometry g;
    g.rows = rows;
    if (rows > 25) {
        g.cellWidth = 8;
        g.cellHeight = 8;
        g.font = &fonts.cga8;
        g.refreshHz = adapter == pc::DisplayAdapter::Ega ? kEgaHz : kVgaHz;
        g.cursorTop = 6, g.cursorBottom = 7;
    } else if (adapter == pc::DisplayAdapter::Vga) {
        g.font = &fonts.vga16;
    } else {
        g.cellWidth = adapter == pc::DisplayAdapter::Mono ? 9 : 8;
        g.cellHeight = 14;
        g.font = &fonts.ega14;
        g.refreshHz = adapter == pc::DisplayAdapter::Mono ? kMdaHz : kEgaHz;
        g.cursorTop = 11, g.cursorBottom = 12;
    }
    return g;
}

// At 70 Hz, 120 ms is frame 8: the cursor's second run of 8 has begun, so it is off, while text is
// still in its first 16 and shown.
BlinkPhase BlinkAt(int64_t ms, int refreshHz) {
    const int64_t frame = ms * refreshHz / 1000;
    return {(frame / kCursorFrames) % 2 == 0, (frame / kTextBlinkFrames) % 2 == 0};
}

// Looking for the next multiple of 8 frames is enough, since text changes on multiples of 16.
int64_t MsToNextBlink(int64_t ms, int refreshHz) {
    const int64_t frame = ms * refreshHz / 1000;
    const int64_t next = (frame / kCursorFrames + 1) * kCursorFrames;
    // Rounded up so that the new frame has really begun: at 70 Hz frame 8 gives 115 ms, while at
    // 114 ms BlinkAt still counts frame 7.
    const int64_t at = (next * 1000 + refreshHz - 1) / refreshHz;
    return at > ms ? at - ms : 1;
}

CellLook LookOf(uint8_t, uint8_t attr, bool mono, bool textOn) {
    CellLook look;
    if (mono) {
        // The mono adapter knows black, normal and bright, reverse video
        // (foreground 0 on background 7), underline (foreground 1) and
        // invisible (foreground and background 0).
        const uint32_t black = 0, normal = Packed(PcColour(7)), bright = Packed(PcColour(15));
        // The bright bit is masked off, so 0x78 is reverse video just as 0x70 is.
        const int fg = attr & 0x07, bg = (attr >> 4) & 0x07;
        const uint32_t ink = attr & kBrightBit ? bright : normal;
        if (fg == 0 && bg == 7) {
            look = {black, normal, false};
        } else if (fg == 0) {
            look = {black, black, false};
        } else {
            look = {ink, black, fg == 1};
        }
    } else {
        look.fg = Packed(PcColour(attr & 0x0F));
        // Only three bits of background, the fourth being the blink bit: 0xCE is colour 14 on
        // colour 4, blinking.
        look.bg = Packed(PcColour((attr >> 4) & 0x07));
    }
    if ((attr & kBlinkBit) && !textOn) {
        look.fg = look.bg;
        look.underline = false;
    }
    return look;
}

void RenderText(const pc::VideoBuffer& video, const TextGeometry& g, BlinkPhase phase, Highlight highlight,
                std::vector<uint32_t>& pixels) {
    const int width = g.Width();
    // Starts as opaque black, which is what remains of any rows the geometry has beyond the video
    // buffer's.
    pixels.assign(size_t(width) * size_t(g.Height()), 0xFF000000u);
    const int rows = std::min(g.rows, video.Rows());
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < pc::VideoBuffer::kColumns; ++x) {
            const pc::VideoCell& cell = video.At(x + 1, y + 1);
            CellLook look = LookOf(cell.ch, cell.attr, video.mono, phase.textOn);
            // Swapped after blinking is applied, so a blinking character goes dark in a selection
            // too.
            if (highlight.Has(y * pc::VideoBuffer::kColumns + x)) std::swap(look.fg, look.bg);
            const std::vector<uint8_t>& glyph = g.font->glyph[cell.ch];
            const bool ninthRepeats = cell.ch >= kLineDrawFirst && cell.ch <= kLineDrawLast;
            const bool cursorHere = video.cursorVisible && phase.cursorOn && video.cursorX == x + 1 &&
                                    video.cursorY == y + 1;
            uint32_t* origin = pixels.data() + size_t(y * g.cellHeight) * size_t(width) + size_t(x * g.cellWidth);
            for (int line = 0; line < g.cellHeight; ++line) {
                // A glyph with fewer rows than the cell is filled up with blank lines.
                uint8_t bits = line < int(glyph.size()) ? glyph[size_t(line)] : 0;
                // Underline and cursor fill the full cell width, the ninth dot included, in the
                // foreground colour.
                bool solid = (look.underline && line == g.cellHeight - 1) ||
                             (cursorHere && line >= g.cursorTop && line <= g.cursorBottom);
                uint32_t* out = origin + size_t(line) * size_t(width);
                for (int dot = 0; dot < g.cellWidth; ++dot) {
                    bool on;
                    if (solid)
                        on = true;
                    else if (dot < 8)
                        on = bits & (0x80 >> dot);
                    else
                        on = ninthRepeats && (bits & 0x01);
                    out[dot] = 0xFF000000u | (on ? look.fg : look.bg);
                }
            }
        }
    }
}

}  // namespace frontend::window
