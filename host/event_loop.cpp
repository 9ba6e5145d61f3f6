#include "host/event_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace host {

using pc::kNever;


EventLoop::EventLoop(pc::Machine& machine, pc::FrontEnd* frontEnd) : machine_(machine), frontEnd_(frontEnd) {}

EventLoop::~EventLoop() {
    if (installed_) {
        machine_.idleHook = nullptr;
        machine_.waitHook = nullptr;
        machine_.runHook = nullptr;
    }
}

void EventLoop::Install() {
    installed_ = true;
    machine_.idleHook = [this](Micros due) { Turn(due); };
    machine_.waitHook = [this](Micros until) { Turn(until); };
    machine_.runHook = [this](Micros now) { return RunTurn(now); };
}

void EventLoop::AddSource(pc::EventSource* source) { sources_.push_back({source}); }

void EventLoop::RemoveSource(pc::EventSource* source) {
    std::erase_if(sources_, [source](const Source& s) { return s.source == source; });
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
    Wait(wake == kNever ? kNever : std::max<Micros>(wake - now, 0));
}

void EventLoop::Wait(Micros limit) {
    fds_.clear();
    lines_.clear();
    machine_.WatchedLines(lines_);
    for (const auto& l : lines_) fds_.push_back(l.fd);
    const bool frontEndOn = frontEnd_ && !machine_.FrontEndLent();
    int frontEndAt = -1;
    if (frontEndOn) {
        if (!machine_.GetKeyboard().Disconnected() && frontEnd_->InputFd() >= 0) {
            frontEndAt = int(fds_.size());
            fds_.push_back(frontEnd_->InputFd());
        }
    }
    machine_.SampleClock();
    const Micros before = machine_.Now();
    for (Source& s : sources_) {
        s.firstFd = fds_.size();
        s.source->Watch(fds_);
        s.endFd = fds_.size();
        const Micros in = s.source->NextTurnIn();
        s.dueAt = in == kNever ? kNever : before + in;
        limit = std::min(limit, in);
    }
    // Nothing due at all: look again within a second all the same.
    limit = std::max<Micros>(std::min<Micros>(limit, 1000000), 0);
    // A wait a frame watches a handful of descriptors: no allocation for them.
    thread_local std::vector<pollfd> polled;
    polled.clear();
    for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
    bool signalled = false;
    if (limit > 0 || !polled.empty()) {
        timespec ts{time_t(limit / 1000000), long(limit % 1000000) * 1000};
        if (::ppoll(polled.data(), polled.size(), &ts, nullptr) < 0) {
            signalled = errno == EINTR;
            for (pollfd& p : polled) p.revents = 0;
        }
    }
    auto readable = [&](std::size_t i) { return polled[i].revents != 0; };
    uint32_t readablePorts = 0;
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (readable(i)) readablePorts |= 1u << (lines_[i].port - 1);
    machine_.ServeLines(readablePorts);
    const Micros now = machine_.Now();
    // A wait that watched the terminal has looked at it: what it found idle
    // is not read again, so a flowing line costs no empty reads.
    const bool watched = frontEndAt >= 0;
    const bool input = watched && readable(std::size_t(frontEndAt));
    if (frontEnd_ && !machine_.FrontEndLent() && (watched || signalled || now - lastPoll_ >= kFrontEndInterval))
        PollFrontEnd(now, input || !watched);
    for (Source& s : sources_) {
        bool ready = false;
        for (std::size_t i = s.firstFd; i < s.endFd && i < polled.size(); ++i) ready = ready || readable(i);
        if (ready || now >= s.dueAt) s.source->Serve(machine_, ready);
    }
    ReportLineStatus(now);
}

// ---- while the program runs -------------------------------------------------------

Micros EventLoop::RunTurn(Micros now) {
    if (frontEnd_ && !machine_.FrontEndLent()) {
        if (now - lastPoll_ >= kFrontEndInterval) {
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

Micros EventLoop::FrameDue() const { return machine_.FrameWaiting() ? lastDraw_ + kDrawInterval : kNever; }

Micros EventLoop::RunningFrameDue() const {
    const Micros due = FrameDue();
    return machine_.Busy() && due != kNever ? std::max(due, lastDraw_ + pc::Machine::kLineBatch) : due;
}

void EventLoop::Draw(Micros now) {
    if (machine_.Present()) lastDraw_ = now;
}

void EventLoop::ReportLineStatus(Micros now) {
    if (now - lastStatusCheck_ < kLineStatusInterval) return;
    lastStatusCheck_ = now;
    const int port = machine_.LinePort();
    pc::Uart8250* uart = machine_.PortUart(port);
    if (!uart || !frontEnd_) return;
    pc::LineStatus status = uart->Line().Status();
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
