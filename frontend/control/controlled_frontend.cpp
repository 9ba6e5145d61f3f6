/*
 * Each Poll and Draw runs the wrapped front end first and the server second, then FollowServer
 * compares what the server wants watched with watched_, changes the set where they differ and sets
 * the timer anew. InputFd gives the machine the epoll set itself, once the front end's current
 * descriptor is in it.
 */
#include "frontend/control/controlled_frontend.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace control {

ControlledFrontEnd::ControlledFrontEnd(pc::FrontEnd& inner, ControlServer& server, const pc::Clock& clock)
    : inner_(inner), server_(server), clock_(clock) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    Watch(timer_, EPOLLIN);
    FollowServer();
}

ControlledFrontEnd::~ControlledFrontEnd() {
    if (epoll_ >= 0) close(epoll_);
    if (timer_ >= 0) close(timer_);
}

void ControlledFrontEnd::Watch(int fd, uint32_t events) const {
    if (epoll_ < 0 || fd < 0) return;
    auto it = watched_.find(fd);
    if (it != watched_.end() && it->second == events) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    if (!events) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);  // fails when fd was closed: it left the set then
        watched_.erase(fd);
        return;
    }
    int op = it == watched_.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    // The kernel drops a closed descriptor by itself, so watched_ can disagree with the set; the
    // other operation is then tried.
    if (epoll_ctl(epoll_, op, fd, &ev) != 0 && (errno == EEXIST || errno == ENOENT))
        epoll_ctl(epoll_, op == EPOLL_CTL_ADD ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
    watched_[fd] = events;
}

void ControlledFrontEnd::FollowServer() {
    std::map<int, uint32_t> want;
    for (const ControlServer::Watch& w : server_.Watched())
        want[w.fd] = (w.read ? uint32_t(EPOLLIN) : 0u) | (w.write ? uint32_t(EPOLLOUT) : 0u);
    // Collected first, because Watch erases from watched_ and would break the loop over it.
    std::vector<int> gone;
    for (const auto& [fd, events] : watched_)
        if (fd != timer_ && fd != innerFd_ && !want.count(fd)) gone.push_back(fd);
    for (int fd : gone) Watch(fd, 0);
    for (const auto& [fd, events] : want) Watch(fd, events);

    itimerspec spec{};
    if (const pc::Micros due = server_.NextDue(); due != pc::kNever) {
        // At least 1, since an all-zero time disarms the timer: a due time 5 us past still fires,
        // after 1000 ns. With kNever, spec stays zero and the timer is off.
        pc::Micros in = std::max<pc::Micros>(due - clock_.Now(), 1);
        spec.it_value.tv_sec = time_t(in / 1000000);
        spec.it_value.tv_nsec = long(in % 1000000) * 1000;
    }
    if (timer_ >= 0) timerfd_settime(timer_, 0, &spec, nullptr);
}

int ControlledFrontEnd::InputFd() const {
    const int fd = inner_.InputFd();
    if (epoll_ < 0) return fd;  // no set: the server is served at the front end's turns only
    if (fd != innerFd_) {
        Watch(innerFd_, 0);
        innerFd_ = fd;
        Watch(innerFd_, EPOLLIN);
    }
    return epoll_;
}

void ControlledFrontEnd::Poll(pc::FrontEndInput& input, bool inputWaiting) {
    inner_.Poll(input, inputWaiting);
    uint64_t expiries;
    // An expired timer keeps the set readable until it is read; being non-blocking, the read fails
    // once drained and ends the loop.
    while (timer_ >= 0 && read(timer_, &expiries, sizeof expiries) > 0) {
    }
    server_.Service(input);
    FollowServer();
}

void ControlledFrontEnd::Draw(const pc::VideoBuffer& video) {
    inner_.Draw(video);
    server_.ScreenDrawn();
    FollowServer();
}

}  // namespace control
