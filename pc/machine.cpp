#include "pc/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace pc {

namespace {

constexpr uint16_t kComBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int kComIrqs[4] = {4, 3, 4, 3};
constexpr int kKeyboardIrq = 1;
constexpr uint8_t kIrqVectorBase = 0x08;

// Real machines service their far sides at least this often while the
// program runs, and poll the user's terminal at the second rate.
constexpr Micros kRealServiceInterval = 2000;
constexpr Micros kFrontEndPollInterval = 10000;

// Polls without anything the machine can see happening, after an interrupt
// brought work, before the machine counts the program as idle: more than a
// full receive ring drained one character per main-loop pass.
constexpr int kBusyPollLimit = 10000;

// One turn of the busy loop on the virtual clock.
constexpr Micros kVirtualBusyTurn = 1;

// The vectors a program's runtime takes over at start and hands back
// around a child program.
constexpr uint8_t kSwappedVectors[] = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34, 0x35, 0x36, 0x37,
                                       0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x75};

}  // namespace

// The 8259's two ports on the bus.
class Machine::PicDevice final : public IoDevice {
public:
    explicit PicDevice(Machine& m) : m_(m), pic_(m.pic_) {}
    uint8_t Read(uint16_t offset) override { return offset ? pic_.ReadMask() : pic_.InService(); }
    // A new mask or an end of interrupt may let a request through.
    void Write(uint16_t offset, uint8_t value) override {
        if (offset)
            pic_.WriteMask(value);
        else
            pic_.WriteCommand(value);
        m_.Attend();
    }

private:
    Machine& m_;
    Pic8259& pic_;
};

// A COM port's UART on the bus. Every access may change its interrupt
// output, and may change when it or its far side has something to do next
// (room for the next character, a new speed, a character to send, DTR).
class Machine::SerialPortDevice final : public IoDevice {
public:
    SerialPortDevice(Machine& m, Uart8250& uart, int port) : m_(m), uart_(uart), port_(port) {}
    // The registers a handler reads for every character are answered
    // without a frame of this call's own; what changes the interrupt
    // output goes on in calls of their own.
    uint8_t Read(uint16_t offset) override {
        switch (offset) {
            case uart::kRbrThr:
                if (!uart_.DivisorLatched()) return ReadReceiver();
                break;
            case uart::kIer:
                if (!uart_.DivisorLatched()) return uart_.Ier();
                break;
            case uart::kIir: {
                // Reading IIR clears only a transmitter cause.
                const uint8_t v = uart_.ReadIir();
                return v == uart::kIirThre ? TookTransmitterCause() : v;
            }
            default:
                break;
        }
        return ReadOther(offset);
    }
    void Write(uint16_t offset, uint8_t value) override {
        // The interrupt enables and the scratch register touch neither the
        // line nor its timing.
        if (offset == uart::kIer && !uart_.DivisorLatched()) {
            uart_.WriteIer(value);
            return SampleIrq();
        }
        uart_.Write(uint8_t(offset), value);
        SampleIrq();
        if (offset == uart::kScr) return;
        // The port whose modem-control lines the program raises is the
        // line the user is told about.
        if (offset == uart::kMcr && (value & (uart::kMcrDtr | uart::kMcrOut2))) m_.UseLinePort(port_);
        m_.ServiceBy(std::min(uart_.NextDue(), uart_.Line().NextDue()));
    }
    // The card's interrupt output as last seen on the bus.
    bool irqLevel = false;

private:
    // IIR gave the transmitter's cause, and so took it.
    [[gnu::noinline]] uint8_t TookTransmitterCause() {
        SampleIrq();
        return uart::kIirThre;
    }
    // The registers read now and then, and the divisor latch.
    [[gnu::noinline]] uint8_t ReadOther(uint16_t offset) {
        const uint8_t v = uart_.Read(uint8_t(offset));
        // Reading LSR clears the line errors, MSR the deltas; the other
        // registers change nothing.
        if (offset == uart::kLsr || offset == uart::kMsr) SampleIrq();
        return v;
    }
    // Room for the next character: one that is due comes in now, after
    // the interrupt output has dropped for the one just read.
    [[gnu::noinline]] uint8_t ReadReceiver() {
        const uint8_t v = uart_.ReadRbr();
        SampleIrq();
        uart_.ServiceReceiver();
        // A character coming in adds a cause and takes none away, so only
        // an output that has dropped can change.
        if (!irqLevel) SampleIrq();
        // Only the receiver's next slot can have moved; while the line
        // flows the receiver holds it until RBR is read, and has none.
        if (const Micros due = uart_.ReceiveDue(); due != kNever) m_.ServiceBy(due);
        return v;
    }
    // Only a change of this card's output can change its IRQ line.
    void SampleIrq() {
        const bool level = uart_.IrqLine();
        if (level == irqLevel) return;
        irqLevel = level;
        m_.CardOutput(port_, level);
    }

    Machine& m_;
    Uart8250& uart_;
    int port_;
};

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
        now_ = sampled_->NowRef();
        sampled_->Sample();
        clock_ = std::move(r);
    }
    for (int i = 0; i < 4; ++i) {
        uint8_t sharers = 0;
        for (int j = 0; j < 4; ++j)
            if (kComIrqs[j] == kComIrqs[i]) sharers = uint8_t(sharers | 1u << j);
        ports_[i] = Port{kComBases[i], kComIrqs[i], nullptr, nullptr, sharers};
    }
    bus_.Map(Pic8259::kCommandPort, 2, picDevice_.get());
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

void Machine::WirePort(int port, std::unique_ptr<LineBackEnd> line) {
    if (port < 1 || port > 4) return;
    Port& p = ports_[port - 1];
    if (p.device) bus_.Unmap(p.device.get());
    p.device.reset();
    NoteCardOutput(port - 1, false);
    p.uart.reset();
    if (line) {
        line->AttachClock(clock_.get());
        p.uart = std::make_unique<Uart8250>(*clock_, std::move(line));
        p.uart->SetReceivePacing(config_.receive);
        p.device = std::make_unique<SerialPortDevice>(*this, *p.uart, port);
        bus_.Map(p.base, 8, p.device.get());
    }
    if (port == linePort_) UseLinePort(port);
    std::array<uint16_t, 4> bases{};
    for (int i = 0; i < 4; ++i) bases[i] = ports_[i].uart ? ports_[i].base : 0;
    bda_.ListSerialPorts(bases);
    ServiceBy(0);
}

Uart8250* Machine::PortUart(int port) {
    if (port < 1 || port > 4) return nullptr;
    return ports_[port - 1].uart.get();
}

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
    // While the child runs the serial interrupt goes on filling the ring.
    dos_->whileWaiting = [this] {
        WaitForInput(virtual_ ? 0 : 5000);
        if (frontEnd_) frontEnd_->WhileSuspended();
        CheckPoint();
    };
}

// ---- ports ---------------------------------------------------------------------------

// The card of the program's line takes nearly every port access: it is
// decoded ahead of the bus.
uint8_t Machine::In(uint16_t port) {
    CheckPoint();
    if (const unsigned r = unsigned(port - lineCardBase_); r < 8) return lineCard_->Read(uint16_t(r));
    return bus_.Read(port);
}

void Machine::Out(uint16_t port, uint8_t value) {
    CheckPoint();
    NoteActivity();
    if (const unsigned r = unsigned(port - lineCardBase_); r < 8)
        lineCard_->Write(uint16_t(r), value);
    else
        bus_.Write(port, value);
}

void Machine::UseLinePort(int port) {
    linePort_ = port;
    const Port& p = ports_[port - 1];
    lineCard_ = p.device.get();
    lineCardBase_ = lineCard_ ? p.base : kNoLineCard;
}

// Two cards may share an IRQ (COM1 and COM3 on 4, COM2 and COM4 on 3):
// the line is high while either drives it.
void Machine::CardOutput(int port, bool level) {
    NoteCardOutput(port - 1, level);
    DriveIrqLine(ports_[port - 1]);
}

void Machine::NoteCardOutput(int index, bool level) {
    const auto bit = uint8_t(1u << index);
    cardOutputs_ = uint8_t(level ? cardOutputs_ | bit : cardOutputs_ & ~bit);
}

void Machine::DriveIrqLine(const Port& p) {
    const bool line = cardOutputs_ & p.sharers;
    pic_.SetLine(p.irq, line);
    // Only a rising line latches a request.
    if (line) Attend();
}

// Every card's output first, then each line once, so that two cards
// changing together make no edge their sum does not.
void Machine::SampleIrqLines() {
    for (int i = 0; i < 4; ++i)
        if (ports_[i].uart) {
            SerialPortDevice& d = *ports_[i].device;
            d.irqLevel = ports_[i].uart->IrqLine();
            NoteCardOutput(i, d.irqLevel);
        }
    for (int i = 0; i < 4; ++i)
        if (!(ports_[i].sharers & ((1u << i) - 1))) DriveIrqLine(ports_[i]);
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
    if (if_ && tickReads_ > 2) IdlePoll(true);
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
        // What the program showed before it waits is on the screen while
        // it waits.
        PresentIfDue(now);
        // A batched line is taken in batches during a wait too.
        const bool quiet = virtual_ && !hookRan && target <= attention_;
#ifndef NDEBUG
        if (quiet) CheckPortsNotDueBefore(target);
#endif
        const Micros until = quiet ? target : std::min(target, IdleWakeTime(now));
        if (virtual_) {
            if (waitHook) {
                waitHook(until);
                hookRan = true;
                continue;  // the test may have changed what is due
            }
            virtual_->AdvanceTo(std::max(until, now));
            if (HasRealFds()) ServiceLines();
        } else {
            WaitForInput(std::max<Micros>(until - now, 0));
        }
    }
    NoteActivity();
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
    if (sampled_) sampled_->Sample();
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

void Machine::ServiceLines() {
    inService_ = true;
    for (auto& p : ports_)
        if (p.uart) {
            p.uart->Line().Service();
            p.uart->LineActivity();
            p.uart->Service();
        }
    SampleIrqLines();
    inService_ = false;
}

void Machine::ServiceDevices() {
    inService_ = true;
    const Micros now = Now();
    ServicePorts(now, 0, false);
    if (frontEnd_ && !virtual_ && !frontEndLent_) {
        if (now - lastPoll_ >= kFrontEndPollInterval) {
            lastPoll_ = now;
            frontEnd_->Poll(*this, true);
        }
        if (RunningFrameDue() <= now) Present();
    }
    const PortsDue due = DueOfPorts();
    Micros next = due.Next();
    if (due.watched) next = std::min(next, now + kRealServiceInterval);
    if (frontEnd_ && !virtual_) next = std::min({next, now + kFrontEndPollInterval, RunningFrameDue()});
    nextService_ = next;
    inService_ = false;
    Attend();
}

// Far sides are serviced when their descriptor was readable (bit i for
// COMi+1), when they say they are due, and those with a descriptor every few
// milliseconds even when it has not become readable; then their UARTs (all
// of them after a real wait, else those that are due), the IRQ lines and,
// now and then, the line's status.
void Machine::ServicePorts(Micros now, uint32_t readablePorts, bool everyUart) {
    const bool watchDue = now - lastRealService_ >= kRealServiceInterval;
    if (watchDue) lastRealService_ = now;
    for (int i = 0; i < 4; ++i) {
        Port& p = ports_[i];
        if (!p.uart) continue;
        LineBackEnd& line = p.uart->Line();
        if ((readablePorts & (1u << i)) || (watchDue && line.WatchFd() >= 0) || line.NextDue() <= now) {
            line.Service();
            p.uart->LineActivity();
        }
        if (everyUart || p.uart->NextDue() <= now) p.uart->Service();
    }
    SampleIrqLines();
    if (now - lastStatusCheck_ >= kLineStatusInterval) {
        lastStatusCheck_ = now;
        ReportLineStatus();
    }
}

void Machine::ReportLineStatus() {
    Uart8250* uart = PortUart(linePort_);
    if (!uart || !frontEnd_) return;
    LineStatus status = uart->Line().Status();
    if (status == reportedStatus_ && linePort_ == reportedPort_) return;
    reportedStatus_ = status;
    reportedPort_ = linePort_;
    frontEnd_->LineStatusChanged(linePort_, uart->Line().Wiring(), status);
}

Machine::PortsDue Machine::DueOfPorts() const {
    PortsDue due;
    for (auto& p : ports_) {
        if (!p.uart) continue;
        due.receive = std::min(due.receive, p.uart->ReceiveDue());
        due.other = std::min({due.other, p.uart->TransmitDue(), p.uart->Line().NextDue()});
        due.watched = due.watched || p.uart->Line().WatchFd() >= 0;
    }
    return due;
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
        InterruptHandler h = vectors_[kIrqVectorBase + irq];
        if (!h) {
            // No handler: the BIOS's own acknowledges it and returns.
            pic_.WriteCommand(Pic8259::kNonSpecificEoi);
            continue;
        }
        RunInterrupt(uint8_t(kIrqVectorBase + irq));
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
    keyEvents_.erase(keyEvents_.begin());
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

void Machine::CountIdlePoll(bool waitingForTick) {
    if (activity_ != lastPollActivity_) {
        lastPollActivity_ = activity_;
        idleStreak_ = 0;
        return;
    }
    ++idleStreak_;
    if (idleStreak_ < (busy_ ? kBusyPollLimit : 2)) return;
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

// The next time something is due, once everything due by now has been
// served. A far side that stays due after being served is looked at again
// a millisecond later rather than spun on.
Micros Machine::IdleWakeTime(Micros now) {
    PortsDue due = DueOfPorts();
    if (due.Next() <= now) {
        ServiceDevices();
        due = DueOfPorts();
    }
    Micros next = due.Next();
    if (next <= now) next = now + 1000;
    const Micros frame = FrameDue();
    if (!BatchedLine()) return std::min(next, frame);
    // What is sent goes out at once; what comes in is taken in batches.
    // While the line flows, the next frame waits for the batch too: a wake
    // serves both, and the machine wakes at most once a batch, at the end
    // of the receiver's batch when that comes sooner.
    if (due.receive != kNever && due.receive <= due.other) {
        const Micros notBefore = due.receive > now ? std::min(due.receive, now + kLineBatch) : now + kLineBatch;
        return std::min(due.other, std::max(std::min(due.receive, frame), notBefore));
    }
    return std::min(next, frame);
}

void Machine::GoIdle(bool waitingForTick) {
    busy_ = workSinceRelease_ = false;
    SampleClock();
    PresentIfDue(Now());
    Micros due = IdleWakeTime(Now());
    if (waitingForTick) due = std::min(due, BiosDataArea::NextTickTime(Now()));
    if (if_ && pic_.Pending() >= 0) {
        // Serving what was due on the way in raised an interrupt: the
        // program takes it before the machine sleeps.
        due = Now();
    }
    if (idleHook) {
        idleHook(due);
    } else if (virtual_) {
        if (due != kNever)
            virtual_->AdvanceTo(due);
        else
            WaitForInput(kNever);
    } else {
        WaitForInput(due == kNever ? kNever : std::max<Micros>(due - Now(), 0));
    }
    ServiceBy(0);
    lastPollActivity_ = ~0ull;
}

void Machine::WaitForInput(Micros realLimit) {
    // A far side whose UART still has characters to take in wakes the
    // machine by the line's pacing, not by its descriptor.
    std::vector<int> fds;
    std::array<int, 4> portBit{-1, -1, -1, -1};
    for (int i = 0; i < 4; ++i) {
        Port& p = ports_[i];
        if (!p.uart || p.uart->Line().WatchFd() < 0 || p.uart->ReceivePending()) continue;
        portBit[i] = int(fds.size());
        fds.push_back(p.uart->Line().WatchFd());
    }
    int frontEndBit = -1;
    if (frontEnd_ && !frontEndLent_ && !keyboard_.Disconnected() && frontEnd_->InputFd() >= 0) {
        frontEndBit = int(fds.size());
        fds.push_back(frontEnd_->InputFd());
    }
    // Nothing due at all: look again within a second all the same.
    Micros limit = std::min<Micros>(realLimit, 1000000);
    uint32_t ready = 0;
    if ((limit > 0 || !fds.empty()) && blockHook) ready = blockHook(fds, limit);
    SampleClock();
    const Micros now = Now();
    uint32_t readablePorts = 0;
    for (int i = 0; i < 4; ++i)
        if (portBit[i] >= 0 && (ready & (1u << portBit[i]))) readablePorts |= 1u << i;
    inService_ = true;
    ServicePorts(now, readablePorts, true);
    inService_ = false;
    // A wait that watched the terminal has looked at it: what it found idle
    // is not read again, so a flowing line costs no empty reads.
    const bool watched = frontEndBit >= 0;
    const bool input = watched && (ready & (1u << frontEndBit));
    if (frontEnd_ && !frontEndLent_ &&
        (watched || (ready & kWokenBySignal) || now - lastPoll_ >= kFrontEndPollInterval)) {
        lastPoll_ = now;
        frontEnd_->Poll(*this, input || !watched);
    }
    ServiceBy(0);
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

Micros Machine::FrameDue() const {
    if (!frontEnd_ || !displayActive_ || frontEndLent_ || !console_.Video().dirty) return kNever;
    return lastDraw_ + kDrawInterval;
}

Micros Machine::RunningFrameDue() const {
    const Micros due = FrameDue();
    return busy_ && due != kNever ? std::max(due, lastDraw_ + kLineBatch) : due;
}

// On the virtual clock time costs nothing, so the screen is drawn at once;
// a real terminal is drawn at most once a frame interval.
void Machine::PresentIfDue(Micros now) {
    if (virtual_ || FrameDue() <= now) Present();
}

void Machine::Present() {
    if (!frontEnd_ || !displayActive_ || frontEndLent_ || !console_.Video().dirty) return;
    lastDraw_ = Now();
    frontEnd_->Draw(console_.Video());
    console_.Video().dirty = false;
}

}  // namespace pc
