// The printer spool: a 3072-character buffer in front of the printer file.
#pragma once

#include <cstdint>

#include "pc/pc.h"

constexpr int PrintBufferSize = 3072;

extern pc::TextFile PrinterFile;
extern uint8_t PrinterOpen;
extern uint8_t PrintBuffer[PrintBufferSize + 1];  // positions 1..3072
extern uint16_t PrintCount;
// How many print runs have ended (the printer file closed), for whoever
// watches the program from outside.
extern uint16_t PrintRunsDone;

void PrinterOn();
void PrinterOff();
void PrintChar(int16_t value);
void FlushPrintBuffer(int16_t copies);
void PrintScreen();
void PrintFormFeed();
void SetPrinter();
