// Power-on: the PC is built from the wiring in the environment, the user's
// terminal becomes its screen and keyboard, and the program runs on it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "frontend/control/program_snapshot.h"
#include "pc/machine.h"

namespace host {

// The program's entry: its main, run on the PC.
using ProgramEntry = int (*)(int argc, char** argv);

// Powers up the PC that this machine provides, runs the program on it in
// the user's terminal and gives its exit code; the terminal is given back
// as it was on every way out. BRANTEL_FRONTEND=none runs it with no
// terminal; BRANTEL_CONTROL, BRANTEL_JOURNAL and BRANTEL_PACE add the
// control socket (its reports of the program through reader), the session
// journal and the unpaced line beside it.
int PowerOn(int argc, char** argv, ProgramEntry program, control::ProgramReader reader = nullptr);

// The display adapter and start mode named by BRANTEL_DISPLAY (vga, vga50,
// ega, ega43, mono). False for a value it does not know.
bool ParseDisplay(const std::string& value, pc::DisplayAdapter& adapter, int& mode);

// Wires COM1..COM4 from BRANTEL_COM1..4 (COM1 defaults to the modem); a
// value that fails is reported on standard error as one line. wrap, when
// given, may put something in front of each far side before it is wired.
using LineWrapper = std::function<std::unique_ptr<pc::LineBackEnd>(int port, std::unique_ptr<pc::LineBackEnd> line)>;
void WirePorts(pc::Machine& machine, const std::map<std::string, std::string>& env, const LineWrapper& wrap = {});

}  // namespace host
