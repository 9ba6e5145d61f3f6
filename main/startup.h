// Start-up, command line and shutdown.
#pragma once

#include <cstdint>
#include <string_view>

#include "main/counted_string.h"
#include "pc/pc.h"

extern int16_t PortNumber;
extern uint16_t LineSpeed;
extern int16_t UnprotectedColour;
extern int16_t BackgroundColour;
extern int16_t ProtectedColour;
extern CountedString PrinterName;

extern int StartTextMode;
extern pc::InterruptHandler SavedPrintScreenVector;
extern pc::InterruptHandler SavedBreakVector;

// The two interrupt hooks: each only stores 1 into its flag.
void BreakHook();
void PrintScreenHook();

// Argument conversion: blanks, sign, decimal or "$" hex, 32-bit range; a
// failure gives 0; the result is cut to 16 bits. ok reports the failure.
int16_t ConvertArgument(std::string_view text, bool& ok);

// The program: start-up, main loop, shutdown. Gives the exit code.
int BrantelMain(int argc, char** argv);

// Shuts the program down in order and ends it with exitCode: the printer
// flushed and closed, the capture file closed, the print-screen vector
// given back, the port closed with DTR left up, the start-up text mode
// restored. The exit key, a termination signal and a lost port end here.
[[noreturn]] void Shutdown(int exitCode);

// Ends the program from anywhere with the Ctrl-Break vector put back.
[[noreturn]] void EndProgram(int code);
