#include "host/event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <iterator>

namespace host {

using pc::kNever;

// A flowing line is taken in batches of two frames: a flood is drawn at
// half the frame rate.
static_assert(pc::kReceiveBatch == 2 * EventLoop::kDrawInterval);

namespace {

// ---- the signals: noted by the handlers, acted on by the loop --------------------

volatile sig_atomic_t g_any = 0;
volatile sig_atomic_t g_terminate = 0;
volatile sig_atomic_t g_typedInterrupt = 0;  // Ctrl-C or the quit key at a terminal
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_continued = 0;
// A byte written here wakes the wait (the self-pipe).
int g_wake[2] = {-1, -1};

constexpr int kTaken[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT};
struct sigaction g_old[std::size(kTaken)];

// A signal another process sent (kill, sigqueue) rather than one the kernel
// raised, as the terminal does for a typed Ctrl-C.
bool SentByAProcess(const siginfo_t* info) { return info == nullptr || info->si_code <= 0; }

void OnSignal(int sig, siginfo_t* info, void*) {
    const int saved = errno;
    switch (sig) {
        case SIGINT:
        case SIGQUIT:
            if (SentByAProcess(info))
                g_terminate = 1;
            else
                g_typedInterrupt = 1;
            break;
        case SIGWINCH:
            g_resized = 1;
            break;
        case SIGTSTP:
            g_stop = 1;
            break;
        case SIGCONT:
            g_continued = 1;
            break;
        default:
            g_terminate = 1;
            break;
    }
    g_any = 1;
    const char byte = 0;
    if (::write(g_wake[1], &byte, 1) < 0) {
        // full: the wait wakes all the same
    }
    errno = saved;
}

bool Take(volatile sig_atomic_t& flag) {
    if (!flag) return false;
    flag = 0;
    return true;
}

void DrainWake() {
    char buffer[64];
    while (::read(g_wake[0], buffer, sizeof buffer) > 0) {
    }
}

// Stops the process as the default action of SIGTSTP does; returns once it
// is continued.
void StopHere() {
    struct sigaction dfl {}, ours {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &ours);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
}

}  // namespace

EventLoop::EventLoop(pc::Machine& machine, pc::FrontEnd* frontEnd) : machine_(machine), frontEnd_(frontEnd) {}

EventLoop::~EventLoop() {
    if (installed_) {
        machine_.idleHook = nullptr;
        machine_.waitHook = nullptr;
        machine_.runHook = nullptr;
    }
    if (signalsTaken_) {
        for (size_t i = 0; i < std::size(kTaken); ++i) sigaction(kTaken[i], &g_old[i], nullptr);
        for (int& fd : g_wake) {
            ::close(fd);
            fd = -1;
        }
    }
}

void EventLoop::Install() {
    installed_ = true;
    machine_.idleHook = [this](Micros due) { Turn(due); };
    machine_.waitHook = [this](Micros until) { Turn(until); };
    machine_.runHook = [this](Micros now) { return RunTurn(now); };
}

void EventLoop::TakeSignals() {
    if (signalsTaken_ || g_wake[0] >= 0) return;
    if (::pipe(g_wake) != 0) return;
    for (int fd : g_wake) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    signalsTaken_ = true;
    for (volatile sig_atomic_t* flag : {&g_any, &g_terminate, &g_typedInterrupt, &g_resized, &g_stop, &g_continued})
        *flag = 0;
    struct sigaction sa {};
    sa.sa_sigaction = OnSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kTaken); ++i) sigaction(kTaken[i], &sa, &g_old[i]);
}

void EventLoop::AddSource(pc::EventSource* source) { sources_.push_back({source}); }

void EventLoop::RemoveSource(pc::EventSource* source) {
    std::erase_if(sources_, [source](const Source& s) { return s.source == source; });
}

// ---- signals ----------------------------------------------------------------------

bool EventLoop::ActOnSignals() {
    if (!g_any) {
        if (shutdownPending_ && !machine_.FrontEndLent()) {
            shutdownPending_ = false;
            shutdownAsked_ = true;
            machine_.RequestShutdown();
        }
        return false;
    }
    g_any = 0;
    // Another request to end while the shutdown goes on: nobody is to be
    // waited for, so its questions (a printer's retry) give up.
    if (Take(g_terminate)) {
        if (shutdownAsked_)
            machine_.InputGone();
        else
            shutdownPending_ = true;
    }
    // Typed at the terminal while a child program has it, they are the
    // child's.
    if (Take(g_typedInterrupt) && !machine_.FrontEndLent()) shutdownPending_ = true;
    if (Take(g_resized) && frontEnd_) frontEnd_->Signalled(pc::HostSignal::Resized);
    if (Take(g_stop)) {
        if (frontEnd_) frontEnd_->Signalled(pc::HostSignal::Stopping);
        StopHere();
        g_continued = 0;  // this continue is the one told below
        if (frontEnd_) frontEnd_->Signalled(pc::HostSignal::Continued);
    }
    if (Take(g_continued) && frontEnd_) frontEnd_->Signalled(pc::HostSignal::Continued);
    // The program shuts down in order once it has the terminal again.
    if (shutdownPending_ && !machine_.FrontEndLent()) {
        shutdownPending_ = false;
        shutdownAsked_ = true;
        machine_.RequestShutdown();
    }
    return true;
}

// ---- the wait ------------------------------------------------------------------------

void EventLoop::Turn(Micros due) {
    machine_.SampleClock();
    const Micros now = machine_.Now();
    // What the program showed before it idles or waits is on the screen
    // while it does.
    if (FrameDue() <= now) Draw(now);
    Micros wake = due;
    if (const Micros frame = FrameDue(); frame != kNever) wake = std::min(wake, std::max(frame, machine_.FrameNotBefore()));
    // The machine's clock may run ahead of the real time: a time still to
    // come falls that much later; one it has reached is due at once.
    Wait(wake == kNever ? kNever : wake <= now ? 0 : wake - now + machine_.Lead());
}

bool EventLoop::Wait(Micros limit) {
    fds_.clear();
    lines_.clear();
    machine_.WatchedLines(lines_);
    for (const auto& l : lines_) fds_.push_back({l.fd});
    const bool frontEndOn = frontEnd_ && !machine_.FrontEndLent();
    // A turn asked for at a time of the machine's clock: while that clock
    // runs ahead of the real time it stands, so a time still to come is
    // that much later in real time (one it has reached is due at once).
    const Micros lead = machine_.Lead();
    auto real = [lead](Micros in) { return in == kNever || in <= 0 ? in : in + lead; };
    int frontEndAt = -1, outputAt = -1;
    if (frontEndOn) {
        if (!machine_.GetKeyboard().Disconnected() && frontEnd_->InputFd() >= 0) {
            frontEndAt = int(fds_.size());
            fds_.push_back({frontEnd_->InputFd()});
        }
        if (frontEnd_->OutputFd() >= 0) {
            outputAt = int(fds_.size());
            fds_.push_back({frontEnd_->OutputFd(), false, true});
        }
        limit = std::min(limit, real(frontEnd_->NextTurnIn()));
    }
    machine_.SampleClock();
    const Micros before = machine_.Now();
    for (Source& s : sources_) {
        s.firstFd = fds_.size();
        s.source->Watch(fds_);
        s.endFd = fds_.size();
        const Micros in = s.source->NextTurnIn();
        s.dueAt = in == kNever ? kNever : before + in;
        limit = std::min(limit, real(in));
    }
    const int wakeAt = g_wake[0] >= 0 ? int(fds_.size()) : -1;
    if (wakeAt >= 0) fds_.push_back({g_wake[0]});
    // Nothing due at all: look again within a second all the same.
    limit = std::max<Micros>(std::min<Micros>(limit, 1000000), 0);
    // A wait a frame watches a handful of descriptors: no allocation for them.
    thread_local std::vector<pollfd> polled;
    polled.clear();
    for (const pc::WatchedFd& w : fds_)
        polled.push_back({w.fd, short((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0)), 0});
    bool signalled = false, woken = false;
    if (limit > 0 || !polled.empty()) {
        timespec ts{time_t(limit / 1000000), long(limit % 1000000) * 1000};
        const int n = ::ppoll(polled.data(), polled.size(), &ts, nullptr);
        if (n < 0) {
            signalled = errno == EINTR;
            for (pollfd& p : polled) p.revents = 0;
        }
        woken = n != 0;
    }
    auto readable = [&](std::size_t i) { return polled[i].revents != 0; };
    uint32_t readablePorts = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (readable(i)) readablePorts |= 1u << (lines_[i].port - 1);
    machine_.ServeLines(readablePorts);
    const Micros now = machine_.Now();
    if (wakeAt >= 0 && readable(std::size_t(wakeAt))) DrainWake();
    signalled = ActOnSignals() || signalled;
    // A wait that watched the terminal has looked at it: what it found idle
    // is not read again, so a flowing line costs no empty reads.
    const bool watched = frontEndAt >= 0;
    const bool input = watched && readable(std::size_t(frontEndAt));
    if (outputAt >= 0 && readable(std::size_t(outputAt)) && frontEnd_ && !machine_.FrontEndLent())
        frontEnd_->OutputReady();
    if (frontEnd_ && !machine_.FrontEndLent() && (watched || signalled || now - lastPoll_ >= kFrontEndInterval))
        PollFrontEnd(now, input || !watched);
    for (Source& s : sources_) {
        bool ready = false;
        for (std::size_t i = s.firstFd; i < s.endFd && i < polled.size(); ++i) ready = ready || readable(i);
        if (ready || now >= s.dueAt) s.source->Serve(machine_, ready);
    }
    ReportLineStatus(now);
    return woken;
}

// ---- while the program runs -------------------------------------------------------

Micros EventLoop::RunTurn(Micros now) {
    ActOnSignals();
    if (frontEnd_ && !machine_.FrontEndLent()) {
        if (now - lastPoll_ >= kFrontEndInterval) {
            if (frontEnd_->OutputFd() >= 0) frontEnd_->OutputReady();
            PollFrontEnd(now, true);
            ServeSources(true);
        }
        if (RunningFrameDue() <= now) Draw(now);
    }
    ReportLineStatus(now);
    return std::min(now + kFrontEndInterval, RunningFrameDue());
}

void EventLoop::PollFrontEnd(Micros now, bool inputWaiting) {
    lastPoll_ = now;
    frontEnd_->Poll(machine_, inputWaiting);
}

void EventLoop::ServeSources(bool readableAll) {
    for (Source& s : sources_) s.source->Serve(machine_, readableAll);
}

// ---- frames and the line's state ---------------------------------------------------

// An echo of what the user typed is drawn as soon as it is in.
Micros EventLoop::FrameDue() const {
    if (!machine_.FrameWaiting()) return kNever;
    return machine_.EchoWaiting() ? lastDraw_ : lastDraw_ + kDrawInterval;
}

Micros EventLoop::RunningFrameDue() const {
    const Micros due = FrameDue();
    return machine_.Busy() && due != kNever ? std::max(due, lastDraw_ + pc::Machine::kLineBatch) : due;
}

void EventLoop::Draw(Micros now) {
    if (!machine_.Present()) return;
    lastDraw_ = now;
    for (Source& s : sources_) s.source->FrameDrawn();
}

void EventLoop::ReportLineStatus(Micros now) {
    if (now - lastStatusCheck_ < kLineStatusInterval) return;
    lastStatusCheck_ = now;
    const int port = machine_.LinePort();
    pc::Uart8250* uart = machine_.PortUart(port);
    if (!uart || !frontEnd_) return;
    const pc::LineStatus status = uart->Status();
    if (status == reportedStatus_ && port == reportedPort_) return;
    reportedStatus_ = status;
    reportedPort_ = port;
    frontEnd_->LineStatusChanged(port, uart->Line().Wiring(), status);
}

uint32_t LocalTicksSinceMidnight() {
    time_t t = time(nullptr);
    tm local;
    localtime_r(&t, &local);
    int64_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return uint32_t(seconds * pc::kPitHz / 65536) % pc::kTicksPerDay;
}

}  // namespace host
