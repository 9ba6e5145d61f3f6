// exec: a program on a pseudo-terminal as the host of a direct line.

#include <errno.h>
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

#include <chrono>
#include <vector>

#include "host/lines/back_ends.h"
#include "host/lines/fd_io.h"

namespace pc::line {

namespace {

// A host on a direct line: the command is started when DTR rises, as a new
// login would be, and hung up when DTR drops.
class ExecLine final : public LineBackEnd {
public:
    explicit ExecLine(std::string command) : command_(std::move(command)) {}
    ~ExecLine() override;

    void Transmit(uint8_t byte) override {
        if (master_ < 0 || !running_) return;  // nobody is listening
        toChild_.Push(byte);
        Flush();
    }
    bool Receive(uint8_t& byte) override {
        if (fromChild_.Empty()) Fill();  // at the UART's pace, not the machine's
        return fromChild_.Pop(byte);
    }
    void SetControlLines(bool dtr, bool rts) override;
    LineSignals Signals() override {
        if (!running_) return {};
        return {true, true, true, false};
    }
    int WatchFd() const override { return fromChild_.Size() < kInFlight ? master_ : -1; }
    void Service() override;
    // A retry is due an interval after the last service, not after the
    // moment of asking: a time that keeps moving away is never reached.
    Micros NextDue() const override {
        bool pending = !hungUp_.empty() || (running_ && master_ < 0) || !toChild_.Empty();
        return pending ? lastService_ + kRetryInterval : kNever;
    }

private:
    struct HungUp {
        pid_t pid;
        std::chrono::steady_clock::time_point killAt;
    };
    void Start();
    void HangUp();
    void Fill();
    void Flush();
    void Reap();

    std::string command_;
    bool dtr_ = false;
    int master_ = -1;
    pid_t pid_ = -1;
    bool running_ = false;  // started and not yet reaped
    ByteQueue fromChild_, toChild_;
    std::vector<HungUp> hungUp_;  // sent SIGHUP, not yet reaped
    Micros lastService_ = 0;
};

// A child that ignores the hang-up is killed after this long.
constexpr auto kHangUpGrace = std::chrono::seconds(3);

ExecLine::~ExecLine() {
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
    if (::openpty(&master, &slave, nullptr, nullptr, &size) < 0) return;
    // Raw, so that every byte passes unchanged; the program sets its own modes.
    termios tio;
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    SetCloseOnExec(master);
    SetCloseOnExec(slave);
    const char* command = command_.c_str();
    pid_t pid = ::fork();
    if (pid < 0) {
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
    pid_ = pid;
    running_ = true;
    toChild_.Clear();
}

void ExecLine::HangUp() {
    CloseFd(master_);
    toChild_.Clear();
    if (pid_ > 0) {
        if (running_) {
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
        if (::waitpid(pid_, &status, WNOHANG) == pid_) running_ = false;  // carrier drops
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
    if (master_ >= 0 && !ReadAvailable(master_, fromChild_)) {
        CloseFd(master_);  // every holder of the slave has closed it
        toChild_.Clear();
    }
}

void ExecLine::Service() {
    lastService_ = NowOf(clock_);
    // Read before reaping, so that the last words of a program that has
    // just ended are not lost.
    Fill();
    Flush();
    Reap();
    if (!running_ && pid_ > 0) pid_ = -1;
}

}  // namespace

std::unique_ptr<LineBackEnd> MakeExecLine(const std::string& command) { return std::make_unique<ExecLine>(command); }

}  // namespace pc::line
