// The ways out a handler must take itself while BRANTEL has the user's
// terminal: a crash (SIGSEGV, SIGBUS, SIGABRT, SIGFPE) gives the terminal
// back from inside the handler, then takes the signal's default action.
// Every other signal the terminal front end acts on (a request to end, a
// resize, a stop and a continue) the host's event loop takes and tells it
// of (pc::HostSignal).
#pragma once

#include <termios.h>

#include <string>

namespace frontend {

// Installs the handlers once; Remove puts back what was there before.
void InstallTerminalSignals();
void RemoveTerminalSignals();

// The modes a handler gives the terminal back in, as found.
void SetSignalTerminalModes(const termios& found);
// The bytes that give the terminal back, cut at 256 bytes.
void SetSignalSequence(const std::string& leave);
// The terminal is in our modes; a child program has been lent it.
void SetSignalScreenOwned(bool owned);
void SetSignalScreenLent(bool lent);

}  // namespace frontend
