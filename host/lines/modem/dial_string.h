// The modem's dial strings: what follows ATD, down to a host and a port.
#pragma once

#include <string>

namespace host::modem {

// Takes the host and port out of what follows ATD: the dial modifiers (T, P
// and W standing alone or directly after the D, commas, ';', '@', '!' and
// blanks) are dropped; the port is 23 unless "host:port" or "[v6]:port"
// gives one. "telnet:" in front of the host asks for telnet on the call
// (telnet is set); without it the call is raw unless the far end opens with
// a telnet negotiation. False when no host is left or the port is not 1 to
// 65535.
bool ParseDialString(const std::string& dial, std::string& host, std::string& port, bool& telnet);

}  // namespace host::modem
