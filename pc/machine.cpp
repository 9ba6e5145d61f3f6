#include "pc/machine.h"

#include "pc/serial_cards.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace pc {

namespace {

constexpr int kKeyboardIrq = 1;

// Idle checks without anything the machine can see happening, after an interrupt
// brought work, before the machine counts the program as idle: more than a
// full receive ring drained one character per main-loop pass.
constexpr int kBusyCheckLimit = 10000;

// One turn of the busy loop on the virtual clock.
constexpr Micros kVirtualBusyTurn = 1;

// The vectors a program's runtime takes over at start and hands back
// around a child program.
constexpr uint8_t kSwappedVectors[] = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34, 0x35, 0x36, 0x37,
                                       0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x75};

}  // namespace

// ---- the machine -----------------------------------------------------------------

Machine::Machine(MachineConfig config, std::unique_ptr<DosServices> dos)
    : config_(config),
      console_(config.adapter, config.startMode),
      dos_(std::move(dos)),
      picDevice_(std::make_unique<PicDevice>(*this)),
      bda_(config.startTicks) {
    if (config.virtualClock) {
        auto v = std::make_unique<VirtualClock>();
        virtual_ = v.get();
        now_ = virtual_->NowRef();
        clock_ = std::move(v);
    } else {
        auto r = std::make_unique<SampledClock>();
        sampled_ = r.get();
        if (!config.receive.Paced()) sampleStride_ = kFreeClockSampleStride;
        now_ = sampled_->NowRef();
        sampled_->Sample();
        clock_ = std::move(r);
    }
    PlacePorts();
    bus_.Map(pic::kCommandPort, 2, picDevice_.get());
    initialVectors_[kVecPrintScreen] = BiosPrintScreenService;
    initialVectors_[kVecCtrlBreak] = BiosBreakHandler;
    vectors_ = initialVectors_;
    swapped_ = initialVectors_;
    console_.onBell = [this] { NoteActivity(); if (frontEnd_) frontEnd_->Bell(); };
    dos_->writeComDevice = [this](int port, uint8_t byte) {
        Uart8250* u = PortUart(port);
        if (!u) return false;
        uint16_t base = ports_[port - 1].base;
        // The BIOS send service: wait for the holding register, about a second at most.
        for (int i = 0; i < 1000 && !(In(base + uart::kLsr) & uart::kLsrThre); ++i) Delay(1);
        if (!(In(base + uart::kLsr) & uart::kLsrThre)) return false;
        Out(base + uart::kRbrThr, byte);
        return true;
    };
    current_ = this;
    untilLook_ = 1;
}

Machine::~Machine() {
    if (current_ == this) current_ = nullptr;
    untilLook_ = 1;
}

void Machine::NoMachine() { throw std::logic_error("no machine is running"); }

void Machine::SetFrontEnd(FrontEnd* frontEnd) {
    frontEnd_ = frontEnd;
    dos_->handOver = [this] {
        if (frontEnd_) frontEnd_->Suspend();
        frontEndLent_ = true;
    };
    dos_->takeBack = [this] {
        frontEndLent_ = false;
        if (frontEnd_) frontEnd_->Resume();
        console_.Video().dirty = true;
        ServiceBy(0);
    };
    // While the child runs the serial interrupt goes on filling the ring:
    // the host waits a few milliseconds at a time for its far sides.
    dos_->whileWaiting = [this] {
        if (!virtual_ && waitHook)
            waitHook(Now() + kChildWait);
        else
            ServiceLines();
        if (frontEnd_) frontEnd_->WhileSuspended();
        CheckPoint();
    };
}

void Machine::SetInterruptFlag(bool on) {
    if_ = on;
    Attend();
    if (on) {
        CheckPoint();
        NoteTickWait();
    }
}

void Machine::SwapVectors() {
    CheckPoint();
    for (uint8_t n : kSwappedVectors) std::swap(vectors_[n], swapped_[n]);
}

// ---- BIOS ------------------------------------------------------------------------------

// The timer interrupt keeps the count at 0040:006C current while
// interrupts are enabled; with them disabled it stands still.
void Machine::RefreshTicks() {
    const Micros now = Now();
    nextTickAt_ = BiosDataArea::NextTickTime(now);
    if (bda_.UpdateTicks(now)) tickReads_ = 0;
    Attend();
}

// Reading a count that has not moved, again and again, is waiting for
// the timer: the machine idles until the next tick.
void Machine::NoteTickWait() {
    if (if_ && tickReads_ > 2) IdleCheck(true);
}

uint16_t Machine::PeekWord(uint16_t segment, uint16_t offset) {
    if (BiosDataArea::IsTickCount(offset)) SampleClock();  // the timer is read to time things
    CheckPoint();
    if (segment != kBiosDataSegment) return 0xFFFF;
    if (BiosDataArea::IsTickCount(offset)) {
        ++tickReads_;
        NoteTickWait();
    }
    return bda_.PeekWord(offset);
}

void Machine::PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
    CheckPoint();
    if (segment == kBiosDataSegment) bda_.PokeWord(offset, value);
}

void Machine::BusyTurn() {
    NoteActivity();
    SampleClock();
    if (virtual_) virtual_->AdvanceTo(virtual_->Now() + kVirtualBusyTurn);
    ClockMoved();
    CheckPoint();
}

void Machine::Delay(unsigned ms) {
    NoteActivity();
    SampleClock();
    const Micros target = Now() + Micros(ms) * 1000;
    // On the virtual clock nothing falls due before the attention time, and
    // a frame is drawn as the wait begins: a wait that ends sooner need not
    // ask the ports when they are due, unless a test's hook has run since
    // (the test may have given the far side something to send).
    bool hookRan = false;
    for (;;) {
        SampleClock();
        CheckPoint();
        Micros now = Now();
        if (now >= target) break;
        // A batched line is taken in batches during a wait too.
        const bool quiet = virtual_ && !hookRan && target <= attention_;
#ifndef NDEBUG
        if (quiet) CheckPortsNotDueBefore(target);
#endif
        const Micros until = quiet ? target : std::min(target, NextAttention(now));
        const bool flowEnds = FlowEndsWait(until, ms);
        if (waitHook && !flowEnds) {
            // The host waits (and shows what the program showed before the
            // wait); a test may change what is due.
            waitHook(until);
            hookRan = true;
        } else if (virtual_) {
            virtual_->AdvanceTo(std::max(until, now));
            if (HasRealFds()) ServiceLines();
        } else if (flowEnds) {
            sampled_->RunAhead(until);
            ClockMoved();
        }
    }
    NoteActivity();
}

bool Machine::FlowEndsWait(Micros until, unsigned ms) const {
    if (!sampled_ || !BatchedLine() || !linePort_) return false;
    const Uart8250* u = ports_[linePort_ - 1].uart.get();
    if (!u) return false;
    if (config_.receive.Paced()) return until <= sampled_->RealNow() + kLineBatch && u->ReceivePending();
    return until <= sampled_->RealNow() + kFreeLead &&
           (u->ReceivePending() || (ms <= kFreeShortWait && u->ReceivedWithin(kFreeLead)));
}

// ---- check points, devices and interrupts -----------------------------------------------

bool Machine::HasRealFds() const { return DueOfPorts().watched; }

void Machine::CheckPointDue() {
    // Whatever happens here, the next check point looks again.
    untilLook_ = 1;
    if (!current_) NoMachine();
    current_->Look();
}

void Machine::Look() {
    // Nothing runs inside the machine's own servicing.
    if (inService_) return;
    // A look that finds work due by the time last read serves it at that
    // time: the clock is read afresh to learn what time has brought, on the
    // sample stride, and once in a stride of the looks that keep finding
    // work (an unpaced flood has some at every port access).
    if (sampled_ && (Now() < attention_ || ++looksUnsampled_ >= sampleStride_)) {
        sampled_->Sample();
        looksUnsampled_ = 0;
    }
    const Micros now = Now();
    if (if_ && now >= nextTickAt_) RefreshTicks();
    if (now >= nextService_) ServiceDevices();
    if (if_ && (pic_.Pending() >= 0 || (!keyEvents_.empty() && !KeyboardBlocked())))
        DeliverInterrupts();
    if (shutdownRequested_ && if_ && interruptDepth_ == 0 && shutdownHandler_) {
        shutdownRequested_ = false;
        Attend();
        auto handler = shutdownHandler_;
        shutdownHandler_ = nullptr;
        handler();
    }
    untilLook_ = LooksLeft();
}

void Machine::Attend() {
    if (shutdownRequested_ || (if_ && (pic_.Pending() >= 0 || !keyEvents_.empty())))
        attention_ = kAttendNow;
    else
        attention_ = if_ ? std::min(nextService_, nextTickAt_) : nextService_;
    ClockMoved();
}

#ifndef NDEBUG
void Machine::CheckAttention() const {
    const Micros now = Now();
    const bool due = inService_ ? false
                                : now >= nextService_ || shutdownRequested_ ||
                                      (if_ && (now >= nextTickAt_ || pic_.Pending() >= 0 || !keyEvents_.empty()));
    if (due) {
        std::fprintf(stderr, "check point passed over due work\n");
        std::abort();
    }
}

void Machine::CheckPortsNotDueBefore(Micros t) const {
    const PortsDue due = DueOfPorts();
    if (due.Next() < t) {
        std::fprintf(stderr, "a port fell due before the attention time\n");
        std::abort();
    }
}
#endif

void Machine::ServiceDevices() {
    inService_ = true;
    const Micros now = Now();
    ServicePorts(now, 0, false);
    // On the real clock the host takes a turn while the program runs (the
    // front end's input, frames), and says when it wants the next.
    Micros next = runHook && !virtual_ ? runHook(now) : kNever;
    const PortsDue due = DueOfPorts();
    next = std::min(next, due.Next());
    if (due.watched) next = std::min(next, now + kRealServiceInterval);
    nextService_ = next;
    inService_ = false;
    Attend();
}

void Machine::DeliverInterrupts() {
    while (if_) {
        // The keyboard's IRQ 1 outranks the serial ports' IRQs 3 and 4.
        if (!keyEvents_.empty() && !(pic_.ReadMask() & (1u << kKeyboardIrq)) &&
            !(pic_.InService() & 0x03) && ProcessKeyboardEvent()) {
            continue;
        }
        int irq = pic_.Pending();
        if (irq < 0) break;
        pic_.Acknowledge(irq);
        busy_ = workSinceRelease_ = true;
        InterruptHandler h = vectors_[pic::kIrqVectorBase + irq];
        if (!h) {
            // No handler: the BIOS's own acknowledges it and returns.
            pic_.WriteCommand(pic::kNonSpecificEoi);
            continue;
        }
        RunInterrupt(uint8_t(pic::kIrqVectorBase + irq));
    }
    Attend();
}

void Machine::RunInterrupt(uint8_t vector) {
    InterruptHandler h = vectors_[vector];
    NoteActivity();
    if (!h) return;
    bool saved = if_;
    if_ = false;  // the CPU clears IF on entry; the handler may set it again
    Attend();
    // The look that delivers this interrupt has just read the clock: the
    // handler's own check points look again only when something falls due.
    untilLook_ = LooksLeft();
    ++interruptDepth_;
    try {
        h();
    } catch (...) {
        --interruptDepth_;
        if_ = saved;
        Attend();
        throw;
    }
    --interruptDepth_;
    if_ = saved;  // IRET restores the flags
    Attend();
}

bool Machine::ProcessKeyboardEvent() {
    KeyEvent e = keyEvents_.front();
    // A stroke waits while the BIOS buffer is full, so a paste or fast
    // typing is not lost.
    if (e.kind == KeyEvent::Stroke && keyboard_.Full()) return false;
    keyEvents_.pop_front();
    Attend();
    NoteActivity();
    busy_ = workSinceRelease_ = true;
    switch (e.kind) {
        case KeyEvent::Stroke:
            keyboard_.Push(e.key);
            break;
        case KeyEvent::Shift:
            keyboard_.shiftFlags = e.flags;
            break;
        case KeyEvent::PrintScreen:
            RunInterrupt(kVecPrintScreen);
            break;
        case KeyEvent::CtrlBreak:
            // The BIOS empties the key buffer and raises INT 1Bh.
            keyboard_.Clear();
            RunInterrupt(kVecCtrlBreak);
            break;
    }
    return true;
}

void Machine::QueueKeyEvent(KeyEvent e) {
    keyEvents_.push_back(e);
    Attend();
}
void Machine::KeyStroke(KeyCode key) { QueueKeyEvent({KeyEvent::Stroke, key, 0}); }
void Machine::SetShiftFlags(uint8_t flags) { QueueKeyEvent({KeyEvent::Shift, {}, flags}); }
void Machine::PrintScreenKey() { QueueKeyEvent({KeyEvent::PrintScreen, {}, 0}); }
void Machine::CtrlBreakKey() { QueueKeyEvent({KeyEvent::CtrlBreak, {}, 0}); }

// ---- idle -----------------------------------------------------------------------------------

void Machine::CountIdleCheck(bool waitingForTick) {
    if (activity_ != lastCheckActivity_) {
        lastCheckActivity_ = activity_;
        idleStreak_ = 0;
        return;
    }
    ++idleStreak_;
    if (idleStreak_ < (busy_ ? kBusyCheckLimit : 2)) return;
    idleStreak_ = 0;
    GoIdle(waitingForTick);
}

void Machine::ReleaseTimeSlice() {
    CheckPoint();
    idleStreak_ = 0;
    if (workSinceRelease_) {
        // An interrupt brought something since the program last looked.
        workSinceRelease_ = false;
        return;
    }
    GoIdle(false);
}

// A far side that stays due after being served is looked at again a
// millisecond later rather than spun on.
Micros Machine::NextAttention(Micros now) {
    frameNotBefore_ = kFrameAnyTime;
    PortsDue due = DueOfPorts();
    if (due.Next() <= now) {
        ServiceDevices();
        due = DueOfPorts();
    }
    Micros next = due.Next();
    if (next <= now) next = now + 1000;
    if (!BatchedLine()) return next;
    // What is sent goes out at once; what comes in is taken in batches.
    // While the line flows, the next frame waits for the batch too: a wake
    // serves both, and the machine wakes at most once a batch, at the end
    // of the receiver's batch when that comes sooner.
    if (due.receive != kNever && due.receive <= due.other) {
        frameNotBefore_ = due.receive > now ? std::min(due.receive, now + kLineBatch) : now + kLineBatch;
        return std::min(due.other, std::max(due.receive, frameNotBefore_));
    }
    return next;
}

void Machine::GoIdle(bool waitingForTick) {
    busy_ = workSinceRelease_ = false;
    SampleClock();
    Micros due = NextAttention(Now());
    if (waitingForTick) due = std::min(due, BiosDataArea::NextTickTime(Now()));
    if (if_ && pic_.Pending() >= 0) {
        // Serving what was due on the way in raised an interrupt: the
        // program takes it before the machine sleeps.
        due = Now();
    }
    if (idleHook) {
        idleHook(due);
    } else if (virtual_) {
        // Moving the virtual clock on is not waiting: time is the machine's.
        if (due != kNever)
            virtual_->AdvanceTo(due);
        else
            ServeLines(0);
    }
    ServiceBy(0);
    lastCheckActivity_ = ~0ull;
}

// ---- speaker, heap, output --------------------------------------------------------------------

void Machine::Sound(unsigned hz) {
    NoteActivity();
    SampleClock();
    if (!tones_.empty() && tones_.back().end == kNever) tones_.back().end = Now();
    // The log keeps the recent tones only: a host that rings for hours
    // must not grow the machine's memory.
    if (tones_.size() >= kToneLogSize) tones_.erase(tones_.begin(), tones_.begin() + kToneLogSize / 2);
    tones_.push_back({Now(), kNever, hz});
    if (frontEnd_) frontEnd_->Bell();
    if (frontEnd_) frontEnd_->Tone(hz);
}

void Machine::NoSound() {
    NoteActivity();
    SampleClock();
    if (!tones_.empty() && tones_.back().end == kNever) tones_.back().end = Now();
    if (frontEnd_) frontEnd_->ToneOff();
}

void* Machine::HeapAlloc(std::size_t size) {
    std::size_t start = (heapUsed_ + 7) & ~std::size_t(7);
    if (size > kHeapSize || start > kHeapSize - size) return nullptr;
    heapUsed_ = start + size;
    return heap_.data() + start;
}

void Machine::WriteStdout(std::string_view text) {
    NoteActivity();
    if (frontEnd_) {
        frontEnd_->WriteStdout(text);
    } else {
        fwrite(text.data(), 1, text.size(), stdout);
        fflush(stdout);
    }
}

void Machine::DisplayChanged() {
    NoteActivity();
    if (!displayActive_) {
        displayActive_ = true;
        if (frontEnd_) frontEnd_->Activate();
    }
}

bool Machine::Present() {
    if (!FrameWaiting()) return false;
    frontEnd_->Draw(console_.Video());
    console_.Video().dirty = false;
    if (Uart8250* u = PortUart(linePort_)) u->AnswerShown();
    return true;
}

}  // namespace pc
