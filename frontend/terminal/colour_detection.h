// Whether and how the user's terminal shows colour, from terminfo and the
// environment: nothing is written to the terminal.
#pragma once

#include "frontend/terminal/colours.h"

namespace frontend {

// Whether the user's terminal shows colours; looks at terminfo and the
// environment only and leaves the terminal alone.
bool TerminalHasColours();
// The user asks for no colour (NO_COLOR set and not empty).
bool NoColourAsked();
// The colour depth to paint in, once terminfo is set up for the terminal;
// described says whether it found the terminal's description.
ColourDepth TerminalColourDepth(bool described);

}  // namespace frontend
