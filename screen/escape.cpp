#include "screen/escape.h"

uint8_t PrinterEscapeMode = 0;

void HandleEscape() {}
