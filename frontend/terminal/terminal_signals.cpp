#include "frontend/terminal/terminal_signals.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

namespace frontend {

namespace {

// ---- state the signal handlers reach --------------------------------------------

termios g_saved;  // the user's terminal modes, as found
volatile sig_atomic_t g_screenOwned = 0;  // the terminal is in our modes
volatile sig_atomic_t g_lent = 0;         // a child program has the terminal
// What gives the terminal back.
char g_leaveSeq[256];
volatile sig_atomic_t g_leaveLen = 0;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE};
struct SavedAction {
    int signal;
    struct sigaction action;
};
SavedAction g_oldActions[8];
int g_oldActionCount = 0;

void LeaveFromSignal() {
    if (!g_screenOwned || g_lent) return;
    if (::write(1, g_leaveSeq, size_t(g_leaveLen)) < 0) {
        // nothing more can be done from here
    }
    tcsetattr(0, TCSADRAIN, &g_saved);
}

void OnCrash(int sig) {
    int saved = errno;
    LeaveFromSignal();
    errno = saved;
    signal(sig, SIG_DFL);
    raise(sig);
}

void InstallAction(int sig, struct sigaction& sa) {
    sigemptyset(&sa.sa_mask);
    if (g_oldActionCount < int(std::size(g_oldActions))) {
        g_oldActions[g_oldActionCount].signal = sig;
        sigaction(sig, &sa, &g_oldActions[g_oldActionCount].action);
        ++g_oldActionCount;
    }
}

void InstallHandler(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    InstallAction(sig, sa);
}

// A handler may run between any two stores: the length is zero while the
// bytes change.
template <size_t N>
void CopyForSignals(char (&buffer)[N], volatile sig_atomic_t& length, const std::string& s) {
    length = 0;
    size_t n = std::min(s.size(), N);
    std::memcpy(buffer, s.data(), n);
    length = sig_atomic_t(n);
}

}  // namespace

void InstallTerminalSignals() {
    if (g_oldActionCount) return;
    for (int s : kCrashSignals) InstallHandler(s, OnCrash, SA_RESETHAND | SA_NODEFER);
}

void RemoveTerminalSignals() {
    for (int i = g_oldActionCount - 1; i >= 0; --i) sigaction(g_oldActions[i].signal, &g_oldActions[i].action, nullptr);
    g_oldActionCount = 0;
}

void SetSignalTerminalModes(const termios& found) {
    // Written before the handlers can use them: at Activate, before the
    // screen is marked as ours.
    g_saved = found;
}

void SetSignalSequence(const std::string& leave) { CopyForSignals(g_leaveSeq, g_leaveLen, leave); }

void SetSignalScreenOwned(bool owned) { g_screenOwned = owned; }
void SetSignalScreenLent(bool lent) { g_lent = lent; }

}  // namespace frontend
