// Whether and how the user's terminal shows colour, from terminfo and the
// environment: nothing is written to the terminal.
#pragma once

namespace frontend {

// Whether the user's terminal shows colours; looks at terminfo and the
// environment only and leaves the terminal alone.
bool TerminalHasColours();
// The user asks for no colour (NO_COLOR set and not empty).
bool NoColourAsked();
// The terminal's description (terminfo, once set up) says it takes 24-bit
// colour.
bool HasRgb();

}  // namespace frontend
