// Signals while BRANTEL has the user's terminal: the ways out (termination
// signals, a crash) give the terminal back from inside the handler, a stop
// gives it back and takes it again on continuing, and what the main line
// must act on (a shutdown, a resize, a continue) is noted for it to take.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

namespace frontend {

// Installs the handlers once; Remove puts back what was there before.
void InstallTerminalSignals();
void RemoveTerminalSignals();

// The modes a handler gives the terminal back in (as found) and takes it
// again in after a stop (ours).
void SetSignalTerminalModes(const termios& found, const termios& ours);
// The bytes that give the terminal back, and that take it again after a
// stop; each is cut at 256 bytes.
void SetSignalSequences(const std::string& leave, const std::string& enter);
// The terminal is in our modes; a child program has been lent it.
void SetSignalScreenOwned(bool owned);
void SetSignalScreenLent(bool lent);

// What the handlers noted, each taken once: a request to end, a new
// terminal size, a continue after a stop.
bool TakeShutdownSignal();
bool TakeResizeSignal();
bool TakeContinueSignal();

// A SIGALRM in delayMs (0: none) to wake the machine from its wait.
void SetWakeUp(int64_t delayMs);

}  // namespace frontend
