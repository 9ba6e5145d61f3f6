// The PC's sixteen text colours, as every front end that draws them takes
// them: the terminal's painter and the window.
#pragma once

#include <cstdint>

namespace frontend {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// The sixteen colours of the PC's text attributes (0 black .. 15 white).
Rgb PcColour(int index);
// The ANSI colour number (0..7, +8 bright) of a PC colour (0..15): PC blue
// is ANSI blue, PC brown is ANSI yellow.
int PcToAnsi16(int index);

}  // namespace frontend
