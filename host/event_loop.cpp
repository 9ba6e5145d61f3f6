#include "host/event_loop.h"

#include <poll.h>

#include <ctime>
#include <vector>

namespace pc {

namespace {

void BlockOnDescriptors(const std::vector<int>& fds, Micros limit) {
    std::vector<pollfd> polled;
    polled.reserve(fds.size());
    for (int fd : fds) polled.push_back({fd, POLLIN, 0});
    if (limit == kNever) {
        ::ppoll(polled.data(), polled.size(), nullptr, nullptr);
        return;
    }
    timespec ts{time_t(limit / 1000000), long(limit % 1000000) * 1000};
    ::ppoll(polled.data(), polled.size(), &ts, nullptr);
}

}  // namespace

void InstallEventLoop(Machine& machine) { machine.blockHook = BlockOnDescriptors; }

uint32_t LocalTicksSinceMidnight() {
    time_t t = time(nullptr);
    tm local;
    localtime_r(&t, &local);
    int64_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return uint32_t(seconds * kPitHz / 65536) % kTicksPerDay;
}

}  // namespace pc
