#include "frontend/terminal_frontend.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <termios.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "pc/pc.h"
#include "frontend/terminfo.h"


namespace pc {

static void ReclaimForeground();

// The user's terminal has hung up (its far side closed).
static bool TerminalHungUp() {
    pollfd p{0, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

namespace {

// The kitty keyboard protocol flags we ask for: disambiguated keys, press,
// repeat and release events, alternate keys, every key (the modifier keys
// too) as a report, and the text of each key.
constexpr const char* kKittyPush = "\x1b[>31u\x1b[?1004h";
constexpr const char* kKittyPop = "\x1b[<u\x1b[?1004l";
// Asks for the protocol's flags, then for the device attributes, which
// every terminal answers: an answer to the second without one to the
// first means no protocol.
constexpr const char* kKittyQuery = "\x1b[?u\x1b[c";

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

TerminalFrontEnd* g_instance = nullptr;

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE};
struct SavedAction {
    int signal;
    struct sigaction action;
};
SavedAction g_oldActions[16];
int g_oldActionCount = 0;

void WriteRaw(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(1, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{1, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n <= 0) return;  // the terminal is gone
        data += n;
        size -= size_t(n);
    }
}

void WriteAll(const std::string& s) { WriteRaw(s.data(), s.size()); }

void LeaveFromSignal() {
    if (!g_screenOwned || g_lent) return;
    if (::write(1, g_leaveSeq, size_t(g_leaveLen)) < 0) {
        // nothing more can be done from here
    }
    tcsetattr(0, TCSADRAIN, &g_saved);
}

void OnTermination(int sig) {
    // Ctrl-C and Ctrl-\ typed to a child program are the child's.
    if (g_lent && (sig == SIGINT || sig == SIGQUIT)) return;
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

void InstallHandler(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    if (g_oldActionCount < int(std::size(g_oldActions))) {
        g_oldActions[g_oldActionCount].signal = sig;
        sigaction(sig, &sa, &g_oldActions[g_oldActionCount].action);
        ++g_oldActionCount;
    }
}

void InstallHandlers() {
    if (g_oldActionCount) return;
    for (int s : kTerminationSignals) InstallHandler(s, OnTermination, SA_RESTART);
    for (int s : kCrashSignals) InstallHandler(s, OnCrash, SA_RESETHAND | SA_NODEFER);
    InstallHandler(SIGWINCH, OnResize, SA_RESTART);
    InstallHandler(SIGALRM, OnAlarm, SA_RESTART);
    InstallHandler(SIGTSTP, OnStop, SA_RESTART);
}

void RemoveHandlers() {
    for (int i = g_oldActionCount - 1; i >= 0; --i) sigaction(g_oldActions[i].signal, &g_oldActions[i].action, nullptr);
    g_oldActionCount = 0;
}

bool g_wakeUpArmed = false;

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

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

template <size_t N>
void CopyForSignals(char (&buffer)[N], volatile sig_atomic_t& length, const std::string& s) {
    length = 0;
    size_t n = std::min(s.size(), N);
    std::memcpy(buffer, s.data(), n);
    length = sig_atomic_t(n);
}

// A terminfo string without its padding ("$<5>"), which only tputs honours.
std::string Capability(const char* name, const char* otherwise) {
    std::string s = terminfo::String(name);
    if (s.empty()) return otherwise;
    for (size_t p; (p = s.find("$<")) != std::string::npos;) {
        size_t e = s.find('>', p);
        if (e == std::string::npos) break;
        s.erase(p, e - p + 1);
    }
    return s;
}

bool HasRgb() {
    return terminfo::Flag("RGB") || terminfo::Flag("Tc") || terminfo::Number("RGB") > 0 ||
           !terminfo::String("RGB").empty();
}

void AtExitRestore() {
    if (g_instance) g_instance->Restore();
}

// The keys and shift flags go to the machine's keyboard.
class MachineKeys : public KeySink {
public:
    explicit MachineKeys(FrontEndInput& m) : m_(m) {}
    void Key(KeyCode key) override { m_.KeyStroke(key); }
    void ShiftFlags(uint8_t flags) override { m_.SetShiftFlags(flags); }
    void PrintScreen() override { m_.PrintScreenKey(); }
    void CtrlBreak() override { m_.CtrlBreakKey(); }

private:
    FrontEndInput& m_;
};

}  // namespace

bool TerminalHasColours() {
    if (const char* ct = std::getenv("COLORTERM"); ct && *ct) return true;
    if (!terminfo::Setup(1)) return std::getenv("TERM") != nullptr;  // unknown: assume ANSI
    return terminfo::Number("colors") >= 8 || HasRgb();
}

TerminalFrontEnd::TerminalFrontEnd() {
    g_instance = this;
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(AtExitRestore);
    }
}

TerminalFrontEnd::~TerminalFrontEnd() {
    Restore();
    if (g_instance == this) g_instance = nullptr;
}

void TerminalFrontEnd::Activate() {
    if (active_) return;
    if (!isatty(0) || !isatty(1) || tcgetattr(0, &g_saved) != 0) {
        static const char kMessage[] =
            "brantel: standard input and output must be a terminal to show the PC's screen\n";
        if (::write(2, kMessage, sizeof kMessage - 1) < 0) {
            // no way left to say it
        }
        Halt(1);
    }
    // Raw input: every key as it comes, no signals from Ctrl-C, Ctrl-Z or
    // Ctrl-\ (they are keys for the host), no flow control by Ctrl-S and
    // Ctrl-Q; reads never wait.
    g_raw = g_saved;
    g_raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    g_raw.c_oflag &= ~tcflag_t(OPOST);
    g_raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    g_raw.c_cflag = (g_raw.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8;
    g_raw.c_cc[VMIN] = 0;
    g_raw.c_cc[VTIME] = 0;

    const bool described = terminfo::Setup(1);
    enterCa_ = Capability("smcup", "\x1b[?1049h");
    leaveCa_ = Capability("rmcup", "\x1b[?1049l");
    hideCursor_ = Capability("civis", "\x1b[?25l");
    showCursor_ = Capability("cnorm", "\x1b[?25h");
    resetAttr_ = Capability("sgr0", "\x1b[0m");
    bell_ = Capability("bel", "\a");
    noWrap_ = Capability("rmam", "\x1b[?7l");
    wrap_ = Capability("smam", "\x1b[?7h");
    int colours = described ? std::max(terminfo::Number("colors"), 0) : -1;
    painter_.SetDepth(ChooseColourDepth(std::getenv("COLORTERM"), described && HasRgb(), colours));

    // The terminal's own names for its keys, where they are escape sequences.
    struct Named {
        const char* cap;
        TermKey key;
        uint8_t mods;
    };
    static const Named kKeys[] = {
        {"kf1", TermKey::F1, 0},   {"kf2", TermKey::F2, 0},     {"kf3", TermKey::F3, 0},
        {"kf4", TermKey::F4, 0},   {"kf5", TermKey::F5, 0},     {"kf6", TermKey::F6, 0},
        {"kf7", TermKey::F7, 0},   {"kf8", TermKey::F8, 0},     {"kf9", TermKey::F9, 0},
        {"kf10", TermKey::F10, 0}, {"kf11", TermKey::F11, 0},   {"kf12", TermKey::F12, 0},
        {"khome", TermKey::Home, 0}, {"kend", TermKey::End, 0}, {"kpp", TermKey::PageUp, 0},
        {"knp", TermKey::PageDown, 0}, {"kich1", TermKey::Insert, 0}, {"kdch1", TermKey::Delete, 0},
        {"kcuu1", TermKey::Up, 0}, {"kcud1", TermKey::Down, 0}, {"kcub1", TermKey::Left, 0},
        {"kcuf1", TermKey::Right, 0}, {"kb2", TermKey::Begin, 0}, {"kcbt", TermKey::Tab, termmod::kShift},
    };
    if (described)
        for (const Named& k : kKeys) decoder_.AddSequence(terminfo::String(k.cap), k.key, k.mods);

    ReadTerminalSize();
    InstallHandlers();
    tcsetattr(0, TCSANOW, &g_raw);
    active_ = true;
    g_screenOwned = 1;
    EnterScreen();
    WriteAll(kKittyQuery);
    queryPending_ = true;
    UpdateSignalStrings();
}

void TerminalFrontEnd::ReadTerminalSize() {
    winsize ws{};
    int cols = 0, rows = 0;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0) cols = ws.ws_col, rows = ws.ws_row;
    if (cols <= 0) cols = terminfo::Number("cols");
    if (rows <= 0) rows = terminfo::Number("lines");
    painter_.Resize(cols > 0 ? cols : 80, rows > 0 ? rows : 25);
}

void TerminalFrontEnd::EnterScreen() {
    std::string s = enterCa_ + hideCursor_ + noWrap_ + resetAttr_ + "\x1b[H\x1b[2J";
    if (kitty_) s += kKittyPush;
    WriteAll(s);
    painter_.Invalidate();
}

void TerminalFrontEnd::LeaveScreen() {
    // The keyboard flags were pushed on the alternate screen's stack: pop
    // them before leaving it.
    std::string s = resetAttr_;
    if (kitty_) s += kKittyPop;
    s += wrap_ + showCursor_ + leaveCa_;
    WriteAll(s);
}

void TerminalFrontEnd::UpdateSignalStrings() {
    std::string leave = resetAttr_ + (kitty_ ? kKittyPop : "") + wrap_ + showCursor_ + leaveCa_;
    std::string enter = enterCa_ + hideCursor_ + noWrap_ + (kitty_ ? kKittyPush : "");
    CopyForSignals(g_leaveSeq, g_leaveLen, leave);
    CopyForSignals(g_enterSeq, g_enterLen, enter);
}

void TerminalFrontEnd::Draw(const VideoBuffer& video) {
    video_ = &video;
    if (!active_ || lent_) return;
    std::string out;
    painter_.Render(video, out);
    if (!out.empty()) WriteAll(out);
}

int TerminalFrontEnd::InputFd() const { return active_ && !lent_ ? 0 : -1; }

void TerminalFrontEnd::HandleReplies(const TermInput& input) {
    if (input.kind == TermInput::KittyFlags && !kitty_ && queryPending_) {
        kitty_ = true;
        WriteAll(kKittyPush);
        UpdateSignalStrings();
    } else if (input.kind == TermInput::DeviceAttributes) {
        queryPending_ = false;
    }
}

void TerminalFrontEnd::ArmWakeUp(int64_t nowMs) {
    // The machine sleeps in poll() on the terminal while idle; a timer
    // signal wakes it to settle a lone Esc or end an Alt pulse.
    int64_t due = decoder_.Deadline();
    int64_t pulse = router_.Deadline();
    if (pulse >= 0 && (due < 0 || pulse < due)) due = pulse;
    SetWakeUp(due < 0 ? 0 : std::max<int64_t>(due - nowMs, 1));
}

void TerminalFrontEnd::Poll(FrontEndInput& machine) {
    if (g_shutdown) {
        g_shutdown = 0;
        machine.RequestShutdown();
    }
    if (!active_ || lent_) return;
    bool repaint = false;
    if (g_resized) {
        g_resized = 0;
        ReadTerminalSize();
        painter_.Invalidate();
        repaint = true;
    }
    if (g_continued) {
        g_continued = 0;
        ReadTerminalSize();
        painter_.Invalidate();
        repaint = true;
    }
    if (repaint && video_) Draw(*video_);

    std::vector<TermInput> inputs;
    int64_t now = NowMs();
    char buffer[1024];
    for (;;) {
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EIO && tcgetpgrp(0) >= 0 && tcgetpgrp(0) != getpgrp()) {
            ReclaimForeground();  // still there, but left to another process group
            break;
        }
        // In raw mode with VMIN 0 a read gives 0 when nothing is waiting; the
        // terminal has gone only when it also reports a hang-up.
        if (n == 0 && !TerminalHungUp()) break;
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            // The terminal has gone (end of file, or EIO once it is hung up):
            // shut down in order, as on SIGHUP.
            if (!hungUp_) {
                hungUp_ = true;
                machine.InputGone();
            }
            break;
        }
        if (n < 0) break;
        decoder_.Feed(std::string_view(buffer, size_t(n)), now, inputs);
        if (n < ssize_t(sizeof buffer)) break;
    }
    decoder_.Expire(now, inputs);
    MachineKeys keys(machine);
    for (const TermInput& in : inputs) {
        HandleReplies(in);
        router_.Handle(in, now, keys);
    }
    router_.Expire(now, keys);
    router_.Sync(keys);
    ArmWakeUp(now);
}

void TerminalFrontEnd::Bell() {
    if (active_ && !lent_) WriteAll(bell_);
}

void TerminalFrontEnd::Suspend() {
    if (!active_ || lent_) return;
    SetWakeUp(0);
    LeaveScreen();
    tcsetattr(0, TCSADRAIN, &g_saved);
    // What the PC shows as the child starts ("Shelling to DOS, ...") is
    // written into the terminal's own screen as plain text, above the
    // child's first output.
    if (video_) {
        int last = 0;
        std::vector<std::string> rows;
        for (int y = 1; y <= video_->Rows(); ++y) {
            std::string row;
            for (char c : video_->RowText(y)) AppendUtf8(row, Cp437ToUnicode(uint8_t(c)));
            if (!row.empty()) last = y;
            rows.push_back(row);
        }
        std::string text;
        for (int y = 0; y < last; ++y) text += rows[size_t(y)] + "\r\n";
        if (!text.empty()) WriteAll(text);
    }
    lent_ = true;
    g_lent = 1;
    decoder_.Reset();
    router_.Reset();
}

// An interactive shell may leave the terminal's foreground process group
// at its own when it ends; take the terminal back for this process.
static void ReclaimForeground() {
    pid_t group = getpgrp();
    pid_t fg = tcgetpgrp(0);
    if (fg < 0 || fg == group) return;
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignore, &old);
    tcsetpgrp(0, group);
    sigaction(SIGTTOU, &old, nullptr);
}

void TerminalFrontEnd::Resume() {
    if (!active_ || !lent_) return;
    ReclaimForeground();
    tcsetattr(0, TCSADRAIN, &g_raw);
    lent_ = false;
    g_lent = 0;
    g_resized = 0;
    ReadTerminalSize();
    EnterScreen();
}

void TerminalFrontEnd::DrainReplies() {
    // The terminal may still answer the protocol query: take the answer
    // here rather than leave it to the shell.
    TermInputDecoder decoder;
    std::vector<TermInput> inputs;
    const int64_t end = NowMs() + 200;
    for (int64_t now = NowMs(); queryPending_ && now < end; now = NowMs()) {
        pollfd p{0, POLLIN, 0};
        if (::poll(&p, 1, int(end - now)) <= 0) continue;
        char buffer[256];
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) continue;
        decoder.Feed(std::string_view(buffer, size_t(n)), now, inputs);
        for (const TermInput& in : inputs)
            if (in.kind == TermInput::DeviceAttributes) queryPending_ = false;
        inputs.clear();
    }
}

void TerminalFrontEnd::Restore() {
    if (active_) {
        SetWakeUp(0);
        if (!lent_) {
            DrainReplies();
            LeaveScreen();
            tcsetattr(0, TCSADRAIN, &g_saved);
        }
        g_screenOwned = 0;
        g_lent = 0;
        RemoveHandlers();
        active_ = false;
        lent_ = false;
    }
    if (!laterStdout_.empty()) {
        WriteAll(laterStdout_);
        laterStdout_.clear();
    }
}

void TerminalFrontEnd::WriteStdout(std::string_view text) {
    // DOS ends lines with CR LF; on this system a line ends with LF alone,
    // so that the text is right in a file or a pipe as well.
    std::string unix;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        unix += text[i];
    }
    // While the screen is ours the text would be painted over: it follows
    // when the terminal is given back.
    if (active_)
        laterStdout_.append(unix);
    else
        WriteRaw(unix.data(), unix.size());
}

}  // namespace pc
