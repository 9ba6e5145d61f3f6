// Received characters: the one reader of the line, the terminal view's
// interpretation of each character, and the debug view.
#pragma once

#include <cstdint>

extern uint8_t TerminalView;
extern uint8_t PendingLineFeed;
struct CursorPosition {
    int16_t column = 0;
    int16_t row = 0;
};
extern CursorPosition SavedCursor;

// A received character 0..255, or -1 when none came within timeout seconds.
int16_t ReadHostChar(int16_t timeout);
void HandleReceivedChar(int16_t b);
void ToggleDebugView();
