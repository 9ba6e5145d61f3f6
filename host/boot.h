// Power-on: the PC is built from the wiring in the environment, the user's
// terminal becomes its screen and keyboard, and the program runs on it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "pc/machine.h"

namespace host {

// Builds the PC from the environment, runs program on it and gives its
// exit code. pc::PowerOn, declared in pc/pc.h for the program's entry,
// comes here.
int PowerOn(int argc, char** argv, pc::ProgramEntry program, pc::ProgramReader reader);

// The display adapter and start mode named by BRANTEL_DISPLAY (vga, vga50,
// ega, ega43, mono). False for a value it does not know.
bool ParseDisplay(const std::string& value, pc::DisplayAdapter& adapter, int& mode);

// Wires COM1..COM4 from BRANTEL_COM1..4 (COM1 defaults to the modem); a
// value that fails is reported on standard error as one line. wrap, when
// given, may put something in front of each far side before it is wired.
using LineWrapper = std::function<std::unique_ptr<pc::LineBackEnd>(int port, std::unique_ptr<pc::LineBackEnd> line)>;
void WirePorts(pc::Machine& machine, const std::map<std::string, std::string>& env, const LineWrapper& wrap = {});

}  // namespace host
