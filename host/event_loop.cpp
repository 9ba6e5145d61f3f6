/*
 * Blocks the emulated machine in ppoll until a descriptor has something to report, the limit
 * passes or a signal arrives, and turns the local time of day into BIOS timer ticks.
 */
#include "host/event_loop.h"

#include <poll.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace pc {

namespace {

uint32_t BlockOnDescriptors(const std::vector<int>& fds, Micros limit) {
    // A wait a frame watches a handful of descriptors: no allocation for them.
    thread_local std::vector<pollfd> polled;
    polled.clear();
    for (int fd : fds) polled.push_back({fd, POLLIN, 0});
    timespec ts{time_t(limit / 1000000), long(limit % 1000000) * 1000};
    int n = ::ppoll(polled.data(), polled.size(), limit == kNever ? nullptr : &ts, nullptr);
    if (n < 0) return errno == EINTR ? Machine::kWokenBySignal : 0;
    uint32_t ready = 0;
    // Bit i stands for fds[i], so the caller's order gives the bits their meaning; indexes above
    // 30 set none.
    for (size_t i = 0; i < polled.size() && i < 31; ++i)
        if (polled[i].revents) ready |= 1u << i;
    return ready;
}

}  // namespace

void InstallEventLoop(Machine& machine) { machine.blockHook = BlockOnDescriptors; }

uint32_t LocalTicksSinceMidnight() {
    time_t t = time(nullptr);
    tm local;
    localtime_r(&t, &local);
    int64_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    // Multiplying before dividing keeps the fraction of the tick rate; the 64-bit seconds give the
    // product room.
    return uint32_t(seconds * kPitHz / 65536) % kTicksPerDay;
}

}  // namespace pc
