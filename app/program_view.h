// The program as the control server reports it beside the PC's screen:
// its protected cells, its view, the printer and the capture file.
#pragma once

#include "frontend/control/program_snapshot.h"

// Fills snapshot from the program's module-level state; called at a check
// point, it never writes that state.
void ReadProgramState(control::ProgramSnapshot& snapshot);
