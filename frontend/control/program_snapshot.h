// What the control server reports of the program beside the PC's screen,
// read through a reader that the program's entry hands in.
#pragma once

#include <string>
#include <vector>

namespace control {

struct ProgramSnapshot {
    int windowRows = 0;                 // rows of the terminal window
    std::vector<bool> protectedCells;   // windowRows * 80, row by row
    bool debugView = false;
    bool printerOn = false;             // a print run is open
    bool printQueued = false;           // the spool holds characters not printed
    std::string printerFile;            // where the printer prints
    unsigned printRunsDone = 0;         // how many print runs have ended (the printer closed)
    bool captureOn = false;
    int localCommand = 0;               // the scan code of the local command running, 0 for none
    int lastLocalCommand = 0;           // ... of the last one to end
    unsigned localCommandsDone = 0;     // how many have ended
};
// Fills the snapshot at a check point; never changes the program.
using ProgramReader = void (*)(ProgramSnapshot& snapshot);

}  // namespace control
