// The far sides a COM port can be wired to, each in a file of its own; the
// built-in modem is in modem/hayes_modem.h.
#pragma once

#include <memory>
#include <string>

#include "pc/line.h"

namespace host::lines {

// A loopback plug: TX to RX, DTR to DSR and DCD, RTS to CTS.
std::unique_ptr<pc::LineBackEnd> MakeLoopbackLine();
// A program run by /bin/sh -c on a pseudo-terminal while DTR is up.
std::unique_ptr<pc::LineBackEnd> MakeExecLine(const std::string& command);
// A TCP connection opened when DTR rises and closed when it drops.
std::unique_ptr<pc::LineBackEnd> MakeTcpLine(const std::string& host, const std::string& port);
// The same, speaking telnet on it from the start, as the modem does on a
// call dialled as telnet:host.
std::unique_ptr<pc::LineBackEnd> MakeTelnetLine(const std::string& host, const std::string& port);
// A serial port on a terminal server (RFC 2217), connected at once and
// again whenever the server drops the connection.
std::unique_ptr<pc::LineBackEnd> MakeRfc2217Line(const std::string& host, const std::string& port);
// A real serial device; null and a reason when it cannot be opened or is
// not a terminal.
std::unique_ptr<pc::LineBackEnd> MakeDeviceLine(const std::string& path, std::string& reason);

}  // namespace host::lines
