// The PC's text colours in the user's terminal's colour depth.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/pc_palette.h"

namespace frontend {

// The xterm 256-colour palette entry nearest to a colour; only the colour
// cube and the grey ramp (16..255) are used, since the first sixteen are
// whatever the user's terminal makes of them.
int Nearest256(Rgb colour);

enum class ColourDepth { None, Ansi8, Ansi16, Palette256, TrueColour };

// How the user's terminal shows colour, from the environment and terminfo
// values: COLORTERM, the RGB or Tc flags, and the number of colours.
ColourDepth ChooseColourDepth(const char* colorterm, bool rgbFlag, int colours);

// How a cell is drawn, in the terms of the terminal's SGR: its two colours
// as the terminal numbers them and the renditions.
struct Pen {
    static constexpr uint32_t kDefault = 1u << 25;  // the terminal's own colour
    static constexpr uint32_t kRgb = 1u << 24;      // 24-bit colour in the low bits
    uint32_t fg = kDefault, bg = kDefault;          // else a palette index (0..255)
    bool bold = false, underline = false, blink = false, reverse = false;
    bool operator==(const Pen&) const = default;
};

// The pen that draws a PC attribute in a colour depth, or as the
// monochrome adapter shows it.
Pen AttributePen(uint8_t attr, bool mono, ColourDepth depth);

// Appends the SGR sequence that turns the terminal's pen from `from` into
// `to`: the parts that differ, or a reset and all of `to` when that is
// shorter or `from` is not known (null). Nothing when they are equal.
void AppendPenChange(std::string& out, const Pen* from, const Pen& to);

// The SGR sequence (ESC [ ... m) that draws a cell of this attribute.
// Starts from a reset, so it does not depend on what was set before.
std::string AttributeSgr(uint8_t attr, bool mono, ColourDepth depth);

}  // namespace frontend
