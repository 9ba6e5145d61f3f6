// What standard error tells of a line's state: each failure once, not again
// while the line stays failed however else its status changes (a retry, the
// speed the program sets), and its coming back after one.
#pragma once

#include <map>
#include <string>

#include "pc/line.h"

namespace frontend {

class LineReport {
public:
    // The line to tell for this status ("brantel: COM1 (WIRING): TEXT\n"),
    // or empty when there is nothing new to tell.
    std::string Note(int port, const std::string& wiring, const pc::LineStatus& status);

private:
    std::map<int, std::string> failed_;  // the failure told, a port, until the line connects again
};

}  // namespace frontend
