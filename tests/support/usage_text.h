// The usage text the program writes for a bad command line, as lines.
#pragma once

#include <string>
#include <vector>

// What a test expects to see, line by line, when the arguments are refused.
inline const std::vector<std::string> UsageLines = {
    "",
    "Brantel BT44 terminal emulator.",
    "",
    "BRANTEL [port [speed [unprotected [background [protected [printer]]]]]]",
    "",
    "eg. BRANTEL 2                 -  use COM2.",
    "    BRANTEL 1 19200           -  use COM1 at 19200 bps.",
    "    BRANTEL 1 9600 6 1 7      -  use COM1 at 9600, yellow unprotected text,",
    "                                 blue background, white protected text.",
    "    BRANTEL 1 9600 2 0 3 COM2 -  print to COM2.",
    "",
    "Defaults are COM1, 9600 bps, green, black, cyan, LPT1.",
};
