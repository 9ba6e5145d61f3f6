// exec: a program on a pseudo-terminal as the host of a direct line.

#include <cstring>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#if __has_include(<pty.h>)
#include <pty.h>
#elif __has_include(<util.h>)
#include <util.h>
#elif __has_include(<libutil.h>)
#include <libutil.h>
#endif

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/lines/back_ends.h"
#include "host/lines/fd_io.h"

namespace host::lines {

namespace {

// A host on a direct line: the command is started when DTR rises, as a new
// login would be, and hung up when DTR drops.
//
// The pseudo-terminal holds several kilobytes that the program has written
// but that a serial line would not yet have carried. When the program's
// terminal driver stops its output (IXON and an XOFF from the terminal),
// packet mode tells us, and nothing more is read until it starts again: what
// is held waits as it would in the host's output queue.
class ExecLine final : public pc::LineBackEnd {
public:
    explicit ExecLine(std::string command) : command_(std::move(command)) {}
    ~ExecLine() override;

    // Unpaced, what the program sends while the program's bytes are still
    // coming in (the XOFF and XON of a flood that fills the receive ring,
    // a few kilobytes apart) goes out when those have all been taken, at
    // the next service or with kHeldTransmit more: one write for many,
    // where each write to the terminal costs more than the kilobytes
    // between them. Paced, or when nothing is coming in (a key's echo
    // awaited), it goes out at once.
    void Transmit(uint8_t byte) override {
        if (master_ < 0 || !running_) return;  // nobody is listening
        toChild_.Push(byte);
        if (paced_ || fromChild_.Empty() || toChild_.Size() >= kHeldTransmit) Flush();
    }
    bool Receive(uint8_t& byte) override {
        if (fromChild_.Empty()) {
            Flush();
            Fill();  // at the UART's pace, not the machine's
        }
        return fromChild_.Pop(byte);
    }
    void SetControlLines(bool dtr, bool rts) override;
    pc::LineSignals Signals() override {
        if (!running_) return {};
        return {true, true, true, false};
    }
    int WatchFd() const override { return !stopped_ && fromChild_.Size() < ReadAhead(paced_) ? master_ : -1; }
    pc::LineStatus Status() const override {
        if (running_) return {"connected", false};
        return ended_;
    }
    void Service() override;
    // A retry is due an interval after the last service, not after the
    // moment of asking: a time that keeps moving away is never reached.
    pc::Micros NextDue() const override {
        bool pending = !hungUp_.empty() || (running_ && master_ < 0) || !toChild_.Empty() || stopped_;
        return pending ? lastService_ + kRetryInterval : pc::kNever;
    }

private:
    struct HungUp {
        pid_t pid;
        std::chrono::steady_clock::time_point killAt;
    };
    void Start();
    void HangUp();
    void Fill();
    bool ReadChild();
    void Flush();
    void Reap();

    std::string command_;
    bool dtr_ = false;
    int master_ = -1;
    pid_t pid_ = -1;
    bool running_ = false;  // started and not yet reaped
    bool packet_ = false;   // the master is in packet mode
    bool stopped_ = false;  // the program's output is stopped by its driver
    ByteQueue fromChild_, toChild_;
    std::vector<HungUp> hungUp_;  // sent SIGHUP, not yet reaped
    pc::LineStatus ended_;            // how the last run ended, while none runs
    pc::Micros lastService_ = 0;
    pc::Micros lastReap_ = 0;
    static constexpr pc::Micros kReapInterval = 100000;
    static constexpr size_t kHeldTransmit = 64;
};

// A child that ignores the hang-up is killed after this long.
constexpr auto kHangUpGrace = std::chrono::seconds(3);

ExecLine::~ExecLine() {
    Flush();
    HangUp();
    // Give the hung-up processes a moment to go, then make sure they do.
    for (int i = 0; i < 20 && !hungUp_.empty(); ++i) {
        Reap();
        if (!hungUp_.empty()) ::usleep(10'000);
    }
    for (auto& h : hungUp_) {
        ::kill(-h.pid, SIGKILL);
        ::kill(h.pid, SIGKILL);
        while (::waitpid(h.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

void ExecLine::SetControlLines(bool dtr, bool rts) {
    (void)rts;
    bool rose = dtr && !dtr_;
    bool fell = !dtr && dtr_;
    dtr_ = dtr;
    Flush();  // what was sent before the line changed
    if (fell) HangUp();
    if (rose) {
        HangUp();  // what is left of a program that ended by itself
        Start();
    }
}

void ExecLine::Start() {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) < 0) {
        ended_ = {std::string("could not start: ") + std::strerror(errno), true};
        return;
    }
    // Raw, so that every byte passes unchanged; the program sets its own modes.
    termios tio;
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
#ifdef TIOCPKT
    int on = 1;
    packet_ = ::ioctl(master, TIOCPKT, &on) == 0;
#endif
    SetCloseOnExec(master);
    SetCloseOnExec(slave);
    const char* command = command_.c_str();
    pid_t pid = ::fork();
    if (pid < 0) {
        ended_ = {std::string("could not start: ") + std::strerror(errno), true};
        ::close(master);
        ::close(slave);
        return;
    }
    if (pid == 0) {
        // The child: only async-signal-safe calls until exec.
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        if (slave > 2) ::close(slave);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
            ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(slave);
    SetNonBlocking(master);
    master_ = master;
    stopped_ = false;
    pid_ = pid;
    running_ = true;
    ended_ = {};
    toChild_.Clear();
}

void ExecLine::HangUp() {
    CloseFd(master_);
    toChild_.Clear();
    if (pid_ > 0) {
        if (running_) {
            ended_ = {"hung up", false};
            ::kill(-pid_, SIGHUP);
            ::kill(-pid_, SIGCONT);
            hungUp_.push_back({pid_, std::chrono::steady_clock::now() + kHangUpGrace});
        }
        pid_ = -1;
    }
    running_ = false;
    Reap();
}

void ExecLine::Reap() {
    if (running_ && pid_ > 0) {
        int status;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            running_ = false;  // carrier drops
            // The program ended by itself while the line was up.
            if (WIFEXITED(status))
                ended_ = {"ended with status " + std::to_string(WEXITSTATUS(status)), true};
            else if (WIFSIGNALED(status))
                ended_ = {std::string("ended by signal ") + std::to_string(WTERMSIG(status)), true};
        }
    }
    auto now = std::chrono::steady_clock::now();
    std::erase_if(hungUp_, [&](HungUp& h) {
        int status;
        pid_t r = ::waitpid(h.pid, &status, WNOHANG);
        if (r == h.pid || (r < 0 && errno == ECHILD)) return true;
        if (now >= h.killAt) {
            ::kill(-h.pid, SIGKILL);
            ::kill(h.pid, SIGKILL);
        }
        return false;
    });
}

void ExecLine::Flush() {
    if (master_ < 0) return;
    if (!WritePending(master_, toChild_, false)) toChild_.Clear();
}

void ExecLine::Fill() {
    if (master_ >= 0 && !ReadChild()) {
        CloseFd(master_);  // every holder of the slave has closed it
        toChild_.Clear();
    }
}

// Reads what the program has written, no further ahead than the line, and
// in packet mode the changes of its output's stopped state.
bool ExecLine::ReadChild() {
    const size_t ahead = ReadAhead(paced_);
    if (!packet_) return ReadAvailable(master_, fromChild_, ahead);
    if (stopped_) {
        // Only a change of state (or the end) is read while stopped.
        pollfd p{master_, POLLPRI, 0};
        if (::poll(&p, 1, 0) <= 0) return true;
        if (!(p.revents & POLLPRI)) stopped_ = false;  // the program is gone: its last words flow
    }
    // A packet is its header byte and up to a pseudo-terminal's buffer.
    uint8_t buf[4096 + 1];
    while (fromChild_.Size() < ahead) {
        bool closed;
        const size_t asked = std::min(sizeof buf, ahead - fromChild_.Size() + 1);
        const size_t n = ReadSome(master_, buf, asked, closed);
        if (closed) return false;
        if (n == 0) break;
        if (buf[0] == TIOCPKT_DATA) {
            fromChild_.Push(buf + 1, n - 1);
            // A short read took all there was: asking again would only fail.
            if (n < asked) break;
            continue;
        }
        if (buf[0] & TIOCPKT_STOP) stopped_ = true;
        if (buf[0] & TIOCPKT_START) stopped_ = false;
        if (stopped_) break;
    }
    return true;
}

void ExecLine::Service() {
    lastService_ = NowOf(clock_);
    // Read before reaping, so that the last words of a program that has
    // just ended are not lost.
    Fill();
    Flush();
    // A program that ends closes its terminal; one that leaves it open to a
    // process of its own is looked for every so often.
    if (master_ < 0 || !hungUp_.empty() || lastService_ - lastReap_ >= kReapInterval) {
        lastReap_ = lastService_;
        Reap();
    }
    if (!running_ && pid_ > 0) pid_ = -1;
}

}  // namespace

std::unique_ptr<pc::LineBackEnd> MakeExecLine(const std::string& command) { return std::make_unique<ExecLine>(command); }

}  // namespace host::lines
