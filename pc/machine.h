// The emulated PC: I/O bus, 8259 interrupt controller, CPU interrupt flag
// and vector table, BIOS data area, UARTs, console, keyboard, speaker, DOS
// services and the fixed heap, on a real or a virtual clock.
//
// Interrupts are delivered cooperatively: a device raises its IRQ line and
// the machine runs the vector's handler on the program's own thread at the
// next check point (every pc:: call) while interrupts are enabled and the
// line is unmasked. So a handler runs between two of the program's calls,
// never beside it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/frontend.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "pc/line.h"
#include "pc/pc.h"
#include "pc/pic8259.h"
#include "pc/receive_pacing.h"
#include "pc/uart8250.h"

namespace pc {

// Thrown by pc::Halt: unwinds the program to its entry with the exit code.
struct ProgramHalt {
    int code;
};

struct ToneRecord {
    Micros start = 0;
    Micros end = kNever;  // kNever while sounding
    unsigned hz = 0;
};

struct MachineConfig {
    bool virtualClock = true;
    // How every UART takes in its line (pc/receive_pacing.h): the data
    // sheet's overrun on the virtual clock; the host, on the real clock,
    // takes it in batches (or unpaced, for programs that set the pace). A
    // benchmark on the virtual clock batches it to time the machine as it
    // runs for real.
    ReceivePacing receive;
    DisplayAdapter adapter = DisplayAdapter::Vga;
    int startMode = kModeCO80;  // e.g. kModeCO80 + kFont8x8 for 50 rows
    std::map<std::string, std::string> env;
    // Timer ticks since midnight at power-on (the host gives the local time
    // for a real clock).
    uint32_t startTicks = 0;
};

class Machine : public FrontEndInput {
public:
    // dos: the DOS services of the machine this PC runs on.
    Machine(MachineConfig config, std::unique_ptr<DosServices> dos);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The machine that pc:: calls reach.
    static Machine& Current() {
        if (!current_) NoMachine();
        return *current_;
    }

    // Wiring (before the program runs). port 1..4; null leaves it unwired.
    void WirePort(int port, std::unique_ptr<LineBackEnd> line);
    Uart8250* PortUart(int port);
    void SetFrontEnd(FrontEnd* frontEnd);

    Clock& GetClock() { return *clock_; }
    VirtualClock* Virtual() { return virtual_; }
    Micros Now() const { return *now_; }
    // Reads the real clock afresh (nothing on the virtual clock), and has
    // the next check point look when time has reached what is due.
    void SampleClock() {
        if (sampled_) sampled_->Sample();
        ClockMoved();
    }
    // A check point reads the real clock once in this many; on an unpaced
    // line, whose program runs flat out through what comes in, once in
    // kFreeClockSampleStride, a few microseconds' worth there too.
    static constexpr int kClockSampleStride = 64;
    static constexpr int kFreeClockSampleStride = 512;

    // ---- the CPU's view -------------------------------------------------
    // Port I/O, each a check point.
    uint8_t In(uint16_t port);
    void Out(uint16_t port, uint8_t value);
    // The same once the check point is passed.
    uint8_t ReadPort(uint16_t port);
    void WritePort(uint16_t port, uint8_t value);
    void SetInterruptFlag(bool on);
    InterruptHandler GetVector(uint8_t n) const { return vectors_[n]; }
    void SetVector(uint8_t n, InterruptHandler h) { vectors_[n] = h; }
    InterruptHandler InitialVector(uint8_t n) const { return initialVectors_[n]; }
    void SwapVectors();
    uint16_t PeekWord(uint16_t segment, uint16_t offset);
    void PokeWord(uint16_t segment, uint16_t offset, uint16_t value);
    BiosDataArea& Bda() { return bda_; }
    void BusyTurn();
    void Delay(unsigned ms);

    // The check point: service devices that are due, deliver interrupts.
    // Every call the program makes passes one, so the common case (nothing
    // due, nothing requested) is one count down here.
    [[gnu::always_inline]] static void CheckPoint() {
        if (--untilLook_ != 0) {
#ifndef NDEBUG
            current_->CheckAttention();
#endif
            return;
        }
        CheckPointDue();
    }
    // The machine the program's call reaches, once its check point is
    // passed: a check point with no machine says so.
    [[gnu::always_inline]] static Machine& AtCheckPoint() {
        CheckPoint();
        return *current_;
    }
    // A call that asks for input found nothing (no key, no tick change).
    // Two in a row with nothing else happening make the machine idle: it
    // hands control to idleHook until something is due instead of spinning.
    void IdleCheck(bool waitingForTick = false) {
        CheckPoint();
        CountIdleCheck(waitingForTick);
    }
    // The same, right after a check point.
    void CountIdleCheck(bool waitingForTick = false);
    // The program says it has nothing to do.
    void ReleaseTimeSlice();
    // Anything that changes the outside world or the program's input.
    void NoteActivity() { ++activity_; }

    // ---- devices ----------------------------------------------------------
    Console& GetConsole() { return console_; }
    Keyboard& GetKeyboard() { return keyboard_; }
    DosServices& Dos() { return *dos_; }

    // Input from a front end or a test, taken in by the keyboard interrupt
    // at the next check point with interrupts enabled.
    void KeyStroke(KeyCode key) override;
    void SetShiftFlags(uint8_t flags) override;
    void PrintScreenKey() override;
    void CtrlBreakKey() override;
    // A termination signal: the shutdown handler runs at the next check
    // point with interrupts enabled, outside interrupt handlers.
    void RequestShutdown() override {
        shutdownRequested_ = true;
        attention_ = kAttendNow;
        untilLook_ = 1;
    }
    void InputGone() override { keyboard_.Disconnect(); RequestShutdown(); }
    bool AltKeySeen() const { return !frontEnd_ || frontEnd_->AltSeen(); }
    void SetShutdownHandler(void (*h)()) { shutdownHandler_ = h; }
    bool CheckBreak() const { return checkBreak_; }
    void SetCheckBreak(bool on) { checkBreak_ = on; }

    void Sound(unsigned hz);
    void NoSound();
    // The most recent tones, oldest first; older ones are dropped.
    const std::vector<ToneRecord>& Tones() const { return tones_; }
    static constexpr std::size_t kToneLogSize = 1024;

    void* HeapAlloc(std::size_t size);
    static constexpr std::size_t kHeapSize = 8192;

    // Standard output of the program.
    void WriteStdout(std::string_view text);
    // The first change of the display activates the front end.
    void DisplayChanged();

    // ---- what the host's event loop asks ----------------------------------
    // The machine never waits itself: when the program is idle or waits, it
    // hands control to a hook with the time it next needs attention, and the
    // hook's owner (the host's event loop, or a test) waits, serves what
    // became readable through ServeLines and the front end, and returns.
    //
    // Called when the machine is idle with the earliest due time (kNever
    // when nothing is due). On the virtual clock without a hook the machine
    // moves its clock on to that time itself.
    std::function<void(Micros due)> idleHook;
    // Called while a delay has nothing to do before until (it ends then at
    // the latest). On the virtual clock without a hook the machine moves
    // its clock on to until itself.
    std::function<void(Micros until)> waitHook;
    // How far the machine's clock runs ahead of the real time (a delay that
    // a flowing line ends passes without a wait): the hooks' times fall
    // this much later in real time. Always 0 on the virtual clock.
    Micros Lead() const { return sampled_ ? sampled_->Lead() : 0; }
    // Called on the real clock while the program runs, whenever the machine
    // serves its devices and by the time it last gave at the latest; gives
    // the next time it wants a turn.
    std::function<Micros(Micros now)> runHook;

    // When the machine next needs attention, once everything due by now has
    // been served (kNever when nothing is due).
    Micros NextAttention(Micros now);
    // While a line flows in batches, a frame waits for the batch it shows
    // (a wake serves both): no frame before this time, as of the last
    // NextAttention (kFrameAnyTime when none is held back).
    Micros FrameNotBefore() const { return frameNotBefore_; }
    static constexpr Micros kFrameAnyTime = std::numeric_limits<Micros>::min();
    // The far sides whose descriptor may wake the machine: port 1..4 and
    // the descriptor. A far side whose UART still has characters to take in
    // wakes it by the line's pacing, not by its descriptor.
    struct LineWatch {
        int port;
        int fd;
    };
    void WatchedLines(std::vector<LineWatch>& out) const;
    // After a wait: serves the far sides whose descriptor was readable (bit
    // i for COMi+1), those that are due, then every UART and the IRQ lines.
    void ServeLines(uint32_t readablePorts);
    // The program's port (0 until it raises DTR or OUT2; PortUart gives its
    // UART).
    int LinePort() const { return linePort_; }
    // A child program has the user's terminal: the front end is lent.
    bool FrontEndLent() const { return frontEndLent_; }
    // An interrupt brought work that the program may still be doing.
    bool Busy() const { return busy_; }
    // The front end has a video buffer to draw that changed since it last
    // drew it.
    bool FrameWaiting() const {
        return frontEnd_ && displayActive_ && !frontEndLent_ && console_.Video().dirty;
    }
    // What the frame shows came in answer to what the program sent (an
    // echo of what the user typed): it is drawn at once, not at the frame
    // rate.
    bool EchoWaiting() const {
        const Uart8250* u = linePort_ ? ports_[linePort_ - 1].uart.get() : nullptr;
        return u && u->Answered();
    }
    // Draws now when a frame waits; false when none did.
    bool Present();

    // A flowing line reaches the UART a batch of this long at a time,
    // whether the program idles, waits or works: the characters that fell
    // due meanwhile come in one after another as the program reads them.
    // The line keeps its rate, and an idle machine wakes once a batch,
    // drawing what the batch changed when it has taken it in; a program
    // waiting in short delays takes no interrupt for each. A flood is thus
    // drawn at half the frame rate, for half the work.
    static constexpr Micros kLineBatch = kReceiveBatch;
    // How far the clock may run ahead of the real time on an unpaced line.
    static constexpr Micros kFreeLead = 1000000;

private:
    [[noreturn]] static void NoMachine();
    // Places COM1..COM4 at their addresses and IRQs, none wired.
    void PlacePorts();
    // How long the host waits at a time for the far sides while a child
    // program runs.
    static constexpr Micros kChildWait = 5000;
    // Far sides with a descriptor are serviced at least this often on the
    // real clock while the program runs.
    static constexpr Micros kRealServiceInterval = 2000;
    inline static Machine* current_ = nullptr;
    // Out of line, so that a check point with nothing to do costs its
    // callers no registers of the look.
    [[gnu::noinline]] static void CheckPointDue();
    void Look();
    // An idle machine takes a flowing line a batch at a time.
    bool BatchedLine() const { return config_.receive.BatchesIdle(); }
    // On the real clock, a wait until then that the flowing line ends (what
    // the program waits for is in already or comes within the batch) passes
    // on the machine's clock without a wait: the clock runs ahead of the
    // real time, by a batch at most, so a program that waits in short
    // delays while a flow comes in sleeps once a batch. Unpaced, a burst is
    // in the program's ring as soon as it comes, and the program works
    // through it in short waits (one before each escape's operands): a wait
    // of at most kFreeShortWait within kFreeLead of the last character in
    // passes the same way, the clock running ahead by kFreeLead at most,
    // so that a form painted at once is shown at once. A longer wait (a
    // message, a tone) keeps the real time.
    bool FlowEndsWait(Micros until, unsigned ms) const;
    static constexpr unsigned kFreeShortWait = 5;
    // The clock's time as the check point reads it.
    const Micros* now_ = nullptr;
    // Before this time a check point has nothing to do: no device is due,
    // the tick count stands, and no interrupt, key or shutdown waits
    // (kAttendNow while one does). Kept by Attend whenever one of those
    // changes.
    static constexpr Micros kAttendNow = std::numeric_limits<Micros>::min();
    Micros attention_ = kAttendNow;
    // How many check points there are until one looks at the machine, that
    // one included, so never below 1: 1 once the attention time is reached
    // (whoever lowers it or moves the clock sees to that); else the real
    // clock's sample stride, and on the virtual clock, whose time moves
    // only where the machine moves it, as good as never. A machine's coming
    // and going makes the next check point look.
    inline static int untilLook_ = 1;
    // Looks since the clock was last read, among those that found work due.
    int looksUnsampled_ = 0;
    // Check points a clock read lasts on the real clock.
    int sampleStride_ = kClockSampleStride;
    void Attend();
    void ClockMoved() {
        if (*now_ >= attention_) untilLook_ = 1;
    }
    // Check points until the next look, once one has looked.
    int LooksLeft() const {
        if (*now_ >= attention_) return 1;
        return sampled_ ? sampleStride_ : std::numeric_limits<int>::max();
    }
    // A device falls due by t.
    void ServiceBy(Micros t) {
        nextService_ = std::min(nextService_, t);
        attention_ = std::min(attention_, t);
        ClockMoved();
    }
#ifndef NDEBUG
    // Aborts when the check point passed over something it should have done.
    void CheckAttention() const;
    // Aborts when a port falls due before t, which the attention time is not
    // later than.
    void CheckPortsNotDueBefore(Micros t) const;
#endif
    void ServiceDevices();
    // Services the far sides and UARTs only (while a child owns the terminal).
    void ServiceLines();
    bool HasRealFds() const;
    void DeliverInterrupts();
    void RunInterrupt(uint8_t vector);
    bool ProcessKeyboardEvent();
    bool KeyboardBlocked() const {
        return keyEvents_.front().kind == KeyEvent::Stroke && keyboard_.Full();
    }
    // When the UARTs' receivers next take a character, when anything else
    // on the ports (a character shifting out, a far side) is due, and
    // whether a far side has a descriptor to watch.
    struct PortsDue {
        Micros receive = kNever, other = kNever;
        bool watched = false;
        Micros Next() const { return std::min(receive, other); }
    };
    PortsDue DueOfPorts() const;
    void SampleIrqLines();
    void ServicePorts(Micros now, uint32_t readablePorts, bool everyUart);
    // A card's interrupt output changed: its IRQ line follows the outputs
    // of the cards that share it.
    void CardOutput(int port, bool level);
    // Only records it (index 0 for COM1), for a line driven later.
    void NoteCardOutput(int index, bool level);
    struct Port;
    void DriveIrqLine(const Port& p);
    void GoIdle(bool waitingForTick);
    void RefreshTicks();
    void NoteTickWait();
    class PicDevice;
    class SerialPortDevice;

    std::unique_ptr<Clock> clock_;
    VirtualClock* virtual_ = nullptr;
    SampledClock* sampled_ = nullptr;
    MachineConfig config_;
    Console console_;
    Keyboard keyboard_;
    std::unique_ptr<DosServices> dos_;
    Pic8259 pic_;
    IoBus bus_;
    std::unique_ptr<PicDevice> picDevice_;
    FrontEnd* frontEnd_ = nullptr;

    struct Port {
        uint16_t base;
        int irq;
        std::unique_ptr<Uart8250> uart;
        std::unique_ptr<SerialPortDevice> device;
        uint8_t sharers;  // the cards on its IRQ, as bits of cardOutputs_
    };
    std::array<Port, 4> ports_;
    // The cards whose interrupt output is high (bit i for COMi+1).
    uint8_t cardOutputs_ = 0;

    bool if_ = true;
    int interruptDepth_ = 0;
    std::array<InterruptHandler, 256> vectors_{};
    std::array<InterruptHandler, 256> initialVectors_{};
    std::array<InterruptHandler, 256> swapped_{};
    BiosDataArea bda_;
    Micros nextTickAt_ = 0;  // when the count moves on next
    int tickReads_ = 0;      // reads of it since it last moved

    struct KeyEvent {
        enum Kind { Stroke, Shift, PrintScreen, CtrlBreak } kind;
        KeyCode key;
        uint8_t flags;
    };
    std::deque<KeyEvent> keyEvents_;  // typed and not yet taken: a paste may queue millions
    void QueueKeyEvent(KeyEvent e);
    bool checkBreak_ = true;
    bool shutdownRequested_ = false;
    void (*shutdownHandler_)() = nullptr;

    std::vector<ToneRecord> tones_;
    std::array<uint8_t, kHeapSize> heap_{};
    std::size_t heapUsed_ = 0;

    uint64_t activity_ = 0, lastCheckActivity_ = ~0ull;
    int idleStreak_ = 0;
    // An interrupt brought work (a received character, a key) that the
    // program may still be doing without any call the machine can see (a
    // ring of received characters is read without one); asking alone does
    // not make it idle until it has asked a long while or really idles.
    bool busy_ = false;
    // An interrupt brought work since the program last released its time
    // slice: the release is a look at that work, not idleness.
    bool workSinceRelease_ = false;
    Micros nextService_ = 0;
    Micros lastRealService_ = 0;
    Micros frameNotBefore_ = kFrameAnyTime;
    bool displayActive_ = false;
    bool frontEndLent_ = false;  // a child program has the user's terminal
    bool inService_ = false;
    int linePort_ = 0;  // the port the program uses, once it raises DTR or OUT2
    // Its card and the card's first port, kNoLineCard while there is none
    // (below every port, so that none is taken for one of its registers).
    static constexpr int kNoLineCard = -8;
    SerialPortDevice* lineCard_ = nullptr;
    int lineCardBase_ = kNoLineCard;
    void UseLinePort(int port);
    [[gnu::noinline]] uint8_t ReadBus(uint16_t port);
    [[gnu::noinline]] void WriteBus(uint16_t port, uint8_t value);
};

}  // namespace pc
