// Escape sequences: what follows an ESC from the host in the terminal view.
#pragma once

#include <cstdint>

extern uint8_t PrinterEscapeMode;

void HandleEscape();
