// Machine time: real (monotonic) or virtual. With the virtual clock time
// moves only when the program waits, spins or a test advances it.
#pragma once

#include <cstdint>
#include <limits>

namespace pc {

using Micros = int64_t;  // microseconds since the machine started
constexpr Micros kNever = std::numeric_limits<Micros>::max();

class Clock {
public:
    virtual ~Clock() = default;
    virtual Micros Now() const = 0;
    virtual bool IsVirtual() const = 0;
};

class RealClock final : public Clock {
public:
    RealClock();
    Micros Now() const override;
    bool IsVirtual() const override { return false; }

private:
    int64_t startNs_;
};

// The real clock as the machine's devices see it: read from the system
// only when the machine samples it (at some of its check points, around
// its waits), so that a check point rarely costs a clock read; everyone
// between two samples sees the same time. The machine may move it ahead of
// the real time (a wait that need not sleep); it then stands until the
// real time has caught up, and never goes back.
class SampledClock final : public Clock {
public:
    Micros Now() const override { return now_; }
    const Micros* NowRef() const { return &now_; }
    bool IsVirtual() const override { return false; }
    Micros Sample() {
        realNow_ = real_.Now();
        if (realNow_ > now_) now_ = realNow_;
        return now_;
    }
    void RunAhead(Micros t) {
        if (t > now_) now_ = t;
    }
    // The real time as last sampled, and how far the clock runs ahead of it.
    Micros RealNow() const { return realNow_; }
    Micros Lead() const { return now_ - realNow_; }

private:
    RealClock real_;
    Micros now_ = 0;
    Micros realNow_ = 0;
};

class VirtualClock final : public Clock {
public:
    Micros Now() const override { return now_; }
    const Micros* NowRef() const { return &now_; }
    bool IsVirtual() const override { return true; }
    // Moves time forward; never backwards.
    void AdvanceTo(Micros t) {
        if (t > now_) now_ = t;
    }

private:
    Micros now_ = 0;
};

}  // namespace pc
