/*
 * Judges colour from the environment and terminfo. TerminalHasColours sets terminfo up itself,
 * while TerminalColourDepth relies on its caller having done so.
 */
#include "frontend/terminal/colour_detection.h"

#include <algorithm>
#include <cstdlib>

#include "frontend/terminal/terminfo.h"

namespace frontend {

// The terminal's description says it takes 24-bit colour.
static bool HasRgb() {
    // Terminfo entries may define RGB as a flag, a number or a string, so each type is asked for.
    return terminfo::Flag("RGB") || terminfo::Flag("Tc") || terminfo::Number("RGB") > 0 ||
           !terminfo::String("RGB").empty();
}

bool NoColourAsked() {
    const char* v = std::getenv("NO_COLOR");
    return v != nullptr && *v != '\0';
}

bool TerminalHasColours() {
    if (const char* ct = std::getenv("COLORTERM"); ct && *ct) return true;
    if (!terminfo::Setup(1)) return std::getenv("TERM") != nullptr;  // unknown: assume ANSI
    return terminfo::Number("colors") >= 8 || HasRgb();
}

ColourDepth TerminalColourDepth(bool described) {
    // -1 stands for no description; a described terminal without a colour count gives 0.
    int colours = described ? std::max(terminfo::Number("colors"), 0) : -1;
    return ChooseColourDepth(std::getenv("COLORTERM"), described && HasRgb(), colours);
}

}  // namespace frontend
