// The far side of a serial port from its BRANTEL_COMn value: modem,
// tcp:HOST:PORT, telnet:HOST[:PORT], exec:COMMAND, a device path, loopback or
// none.
#pragma once

#include <memory>
#include <string>

#include "pc/line.h"

namespace host::lines {

// Builds the back end for a BRANTEL_COMn value. On failure gives null and a
// reason (one line, without the variable's name); "none" gives null and no
// reason.
std::unique_ptr<pc::LineBackEnd> MakeLineBackEnd(const std::string& value, std::string& reason);

}  // namespace host::lines
