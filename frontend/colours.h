// The PC's text colours in the user's terminal's colour depth.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// The sixteen colours of the PC's text attributes (0 black .. 15 white).
Rgb PcColour(int index);
// The xterm 256-colour palette entry nearest to a colour; only the colour
// cube and the grey ramp (16..255) are used, since the first sixteen are
// whatever the user's terminal makes of them.
int Nearest256(Rgb colour);
// The ANSI colour number (0..7, +8 bright) of a PC colour (0..15): PC blue
// is ANSI blue, PC brown is ANSI yellow.
int PcToAnsi16(int index);

enum class ColourDepth { None, Ansi8, Ansi16, Palette256, TrueColour };

// How the user's terminal shows colour, from the environment and terminfo
// values: COLORTERM, the RGB or Tc flags, and the number of colours.
ColourDepth ChooseColourDepth(const char* colorterm, bool rgbFlag, int colours);

// The SGR sequence (ESC [ ... m) that draws a cell of this attribute.
// Starts from a reset, so it does not depend on what was set before.
std::string AttributeSgr(uint8_t attr, bool mono, ColourDepth depth);

}  // namespace pc
