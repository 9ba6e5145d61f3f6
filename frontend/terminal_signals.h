// Signal handling for the terminal front end, and the state the handlers
// reach: the terminal's modes and the sequences that give the terminal back
// from inside a handler.
#pragma once

#include <termios.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

namespace pc {

// ---- state the signal handlers reach --------------------------------------------

extern termios g_saved;  // the user's terminal modes, as found
extern termios g_raw;    // ours
extern volatile sig_atomic_t g_screenOwned;  // the terminal is in our modes
extern volatile sig_atomic_t g_lent;         // a child program has the terminal
extern volatile sig_atomic_t g_shutdown;
extern volatile sig_atomic_t g_resized;
extern volatile sig_atomic_t g_continued;
// What gives the terminal back, and what takes it again after a stop.
extern char g_leaveSeq[256];
extern volatile sig_atomic_t g_leaveLen;
extern char g_enterSeq[256];
extern volatile sig_atomic_t g_enterLen;

void InstallHandlers();
void RemoveHandlers();
void SetWakeUp(int64_t delayMs);

template <size_t N>
void CopyForSignals(char (&buffer)[N], volatile sig_atomic_t& length, const std::string& s) {
    length = 0;
    size_t n = std::min(s.size(), N);
    std::memcpy(buffer, s.data(), n);
    length = sig_atomic_t(n);
}

}  // namespace pc
