#include "frontend/terminal/terminal_signals.h"

#include <sys/time.h>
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
termios g_raw;    // ours
volatile sig_atomic_t g_screenOwned = 0;  // the terminal is in our modes
volatile sig_atomic_t g_lent = 0;         // a child program has the terminal
volatile sig_atomic_t g_shutdown = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_continued = 0;
// What gives the terminal back, and what takes it again after a stop.
char g_leaveSeq[256];
volatile sig_atomic_t g_leaveLen = 0;
char g_enterSeq[256];
volatile sig_atomic_t g_enterLen = 0;

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE};
struct SavedAction {
    int signal;
    struct sigaction action;
};
SavedAction g_oldActions[16];
int g_oldActionCount = 0;

bool g_wakeUpArmed = false;

void LeaveFromSignal() {
    if (!g_screenOwned || g_lent) return;
    if (::write(1, g_leaveSeq, size_t(g_leaveLen)) < 0) {
        // nothing more can be done from here
    }
    tcsetattr(0, TCSADRAIN, &g_saved);
}

// A signal another process sent (kill, sigqueue) rather than one the
// kernel raised, as the terminal does for a typed Ctrl-C.
bool SentByAProcess(const siginfo_t* info) { return info == nullptr || info->si_code <= 0; }

void OnTermination(int sig, siginfo_t* info, void*) {
    // Ctrl-C and Ctrl-\ typed at the terminal while a child program has it
    // are the child's; sent to us, they end BRANTEL once the child ends, as
    // SIGTERM does.
    if (g_lent && (sig == SIGINT || sig == SIGQUIT) && !SentByAProcess(info)) return;
    g_shutdown = 1;
}

void OnResize(int) { g_resized = 1; }

void OnAlarm(int) {}  // only wakes the machine from its wait

void OnCrash(int sig) {
    int saved = errno;
    LeaveFromSignal();
    errno = saved;
    signal(sig, SIG_DFL);
    raise(sig);
}

void OnStop(int) {
    int saved = errno;
    const bool owned = g_screenOwned && !g_lent;
    LeaveFromSignal();
    struct sigaction ours {}, dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &ours);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    // Continued: take the terminal again; the next poll repaints.
    sigaction(SIGTSTP, &ours, nullptr);
    if (owned) {
        tcsetattr(0, TCSADRAIN, &g_raw);
        if (::write(1, g_enterSeq, size_t(g_enterLen)) < 0) {
            // the repaint will try again
        }
        g_continued = 1;
    }
    errno = saved;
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

void InstallHandler(int sig, void (*handler)(int, siginfo_t*, void*), int flags) {
    struct sigaction sa {};
    sa.sa_sigaction = handler;
    sa.sa_flags = flags | SA_SIGINFO;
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

bool Take(volatile sig_atomic_t& flag) {
    if (!flag) return false;
    flag = 0;
    return true;
}

}  // namespace

void InstallTerminalSignals() {
    if (g_oldActionCount) return;
    for (int s : kTerminationSignals) InstallHandler(s, OnTermination, SA_RESTART);
    for (int s : kCrashSignals) InstallHandler(s, OnCrash, SA_RESETHAND | SA_NODEFER);
    InstallHandler(SIGWINCH, OnResize, SA_RESTART);
    InstallHandler(SIGALRM, OnAlarm, SA_RESTART);
    InstallHandler(SIGTSTP, OnStop, SA_RESTART);
}

void RemoveTerminalSignals() {
    for (int i = g_oldActionCount - 1; i >= 0; --i) sigaction(g_oldActions[i].signal, &g_oldActions[i].action, nullptr);
    g_oldActionCount = 0;
}

void SetSignalTerminalModes(const termios& found, const termios& ours) {
    // Written before the handlers can use them: at Activate, before the
    // screen is marked as ours.
    g_saved = found;
    g_raw = ours;
}

void SetSignalSequences(const std::string& leave, const std::string& enter) {
    CopyForSignals(g_leaveSeq, g_leaveLen, leave);
    CopyForSignals(g_enterSeq, g_enterLen, enter);
}

void SetSignalScreenOwned(bool owned) { g_screenOwned = owned; }
void SetSignalScreenLent(bool lent) { g_lent = lent; }

bool TakeShutdownSignal() { return Take(g_shutdown); }
bool TakeResizeSignal() { return Take(g_resized); }
bool TakeContinueSignal() { return Take(g_continued); }

void SetWakeUp(int64_t delayMs) {
    if (delayMs <= 0 && !g_wakeUpArmed) return;
    g_wakeUpArmed = delayMs > 0;
    itimerval t{};
    if (delayMs > 0) {
        t.it_value.tv_sec = delayMs / 1000;
        t.it_value.tv_usec = suseconds_t((delayMs % 1000) * 1000);
    }
    setitimer(ITIMER_REAL, &t, nullptr);
}

}  // namespace frontend
