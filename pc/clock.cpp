/*
 * Turns the system's monotonic nanosecond count into whole microseconds since the clock's
 * construction, dropping any fraction.
 */
#include "pc/clock.h"

#include <time.h>

namespace pc {

namespace {
int64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

RealClock::RealClock() : startNs_(MonotonicNs()) {}

Micros RealClock::Now() const { return (MonotonicNs() - startNs_) / 1000; }

}  // namespace pc
