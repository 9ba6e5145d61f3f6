// The INS8250/NS16450 UART, after the National Semiconductor data sheets:
// one receiver buffer register, a transmit holding register in front of a
// transmit shift register, and no FIFO.
#include "pc/uart8250.h"

#include <algorithm>
#include <array>

namespace pc {

using namespace uart;

namespace {

// Line time is kept in 1/72 microsecond: one bit at divisor d lasts
// d / 115200 s = d * 625/72 us, so every character time is a whole number
// of these units and long runs of characters never drift.
constexpr int64_t kUnitsPerMicro = 72;
constexpr int64_t kUnitsPerDivisorBit = 625;
constexpr uint32_t kBaudClock = 115200;  // 1.8432 MHz / 16

constexpr uint8_t kIerBits = 0x0F;
constexpr uint8_t kMcrBits = 0x1F;

int64_t ToUnits(Micros t) { return t * kUnitsPerMicro; }
// The first microsecond at or after a time in line units.
Micros ToMicros(int64_t units) { return (units + kUnitsPerMicro - 1) / kUnitsPerMicro; }

// What IIR reports for each set of enabled sources that have something
// to report (as IER bits): the one of highest priority.
constexpr std::array<uint8_t, 16> kCauseOf = [] {
    std::array<uint8_t, 16> t{};
    for (unsigned r = 0; r < t.size(); ++r) {
        if (r & kIerLineStatus)
            t[r] = kIirLineStatus;
        else if (r & kIerRxData)
            t[r] = kIirRxData;
        else if (r & kIerThre)
            t[r] = kIirThre;
        else if (r & kIerModemStatus)
            t[r] = kIirModemStatus;
        else
            t[r] = kIirNonePending;
    }
    return t;
}();

}  // namespace

struct Uart8250::State {
    State(Clock& c, LineBackEnd& l) : clock(c), line(l) {}

    Clock& clock;
    LineBackEnd& line;

    uint16_t divisor = 12;  // 9600 bps
    uint8_t ier = 0;
    uint8_t lcr = kLcrWordLength;  // 8N1
    uint8_t mcr = 0;
    uint8_t scr = 0;

    // The interrupt sources that have something to report, as IER bits,
    // kept as each one changes: an interrupt handler asks for them several
    // times a character. Received data and the holding register empty
    // interrupt are kept only here.
    uint8_t pending = 0;
    // The sources that reach the bus: IER while OUT2 opens the card's
    // interrupt gate (loop mode holds it shut), else none.
    uint8_t gatedIer = 0;

    // Receiver.
    uint8_t rbr = 0;
    uint8_t lineErrors = 0;  // LSR bits 1..4 until LSR is read
    int64_t rxNext = 0;      // earliest time the next character may come in
    bool rxMayHaveData = true;
    bool rxIdle = true;  // the far side had nothing when last asked
    int64_t lastIn = INT64_MIN / 2;  // when the last character came in from the line
    bool holdWhileFull = false;
    bool unpaced = false;
    // Unpaced: the characters taken in a row while a transmitter interrupt
    // waited (GivesWayToTransmitter).
    int runPastThre = 0;
    // Taking the line in batches: how long a batch lasts (0 when the line
    // is not batched), and when the one that took a character last ends.
    int64_t batchUnits = 0;
    int64_t batchEnd = 0;
    // How far behind its slots the receiver may fall (kReceiveLagLimit).
    int64_t lagUnits = 0;
    // A character sent to the far side opens a batch's time in which what
    // comes back (an echo, the host's answer) is taken at its slots: the
    // host waits for the terminal, and the batch would only hold the user's
    // echo back. Slots before this time are answered.
    int64_t answerUntil = 0;
    // A character of an answer came in by a service since AnswerShown.
    bool tookAnswer = false;
    // Until when the batch keeps the far side's next character from a
    // service: its end, unless the line was found idle or the next slot
    // falls while the far side answers.
    int64_t BatchHoldsUntil() const { return rxIdle || rxNext < answerUntil ? 0 : batchEnd; }
    // Unpaced, the next character is always there, and received data
    // outranks the transmitter's interrupt: the receiver gives way to a
    // waiting one after a run of characters, so that the program's handler
    // gets out the XOFF it has queued, a run past its high water at most.
    // A shorter run would have the handler stop and start its transmitter
    // for nearly every character, as on a line whose next character is
    // never in yet.
    bool GivesWayToTransmitter() const { return unpaced && (Requests() & kIerThre) && runPastThre >= kUnpacedRun; }

    // Transmitter.
    uint8_t thr = 0, tsr = 0;
    bool thrFull = false, tsrFull = false;
    int64_t txEnd = 0;      // when the character in the shift register is out
    Micros txDue = kNever;  // txEnd rounded up to the microsecond, while it shifts out
    bool txSpoilt = false;  // a break was on the line while it shifted out

    // Modem status: the inputs as last sampled and the delta bits.
    uint8_t msrInputs = 0;
    uint8_t msrDeltas = 0;

    // What the far side was last told.
    bool toldDtr = false, toldRts = false, toldBreak = false;
    LineFormat toldFormat;

    bool Dlab() const { return lcr & kLcrDlab; }
    bool Loop() const { return mcr & kMcrLoop; }
    int64_t NowUnits() const { return ToUnits(clock.Now()); }

    bool DataReady() const { return pending & kIerRxData; }
    void SetSource(uint8_t source, bool on) { pending = uint8_t(on ? pending | source : pending & ~source); }
    void SetDataReady(bool on) { SetSource(kIerRxData, on); }
    void SetThrePending(bool on) { SetSource(kIerThre, on); }
    void SetLineErrors(uint8_t v) {
        lineErrors = v;
        SetSource(kIerLineStatus, v != 0);
    }
    void SetMsrDeltas(uint8_t v) {
        msrDeltas = v;
        SetSource(kIerModemStatus, v != 0);
    }
    void GateInterrupts() { gatedIer = (mcr & (kMcrOut2 | kMcrLoop)) == kMcrOut2 ? ier : 0; }

    // A divisor of 0 counts as 65536, where the baud-rate counter wraps.
    uint32_t EffectiveDivisor() const { return divisor ? divisor : 0x10000; }

    LineFormat Format() const {
        LineFormat f;
        f.bitsPerSecond = kBaudClock / EffectiveDivisor();
        f.dataBits = 5 + (lcr & kLcrWordLength);
        f.stopBits = (lcr & kLcrTwoStop) ? 2 : 1;
        if (!(lcr & kLcrParityEnable))
            f.parity = 'N';
        else if (lcr & kLcrStickParity)
            f.parity = (lcr & kLcrEvenParity) ? 'S' : 'M';
        else
            f.parity = (lcr & kLcrEvenParity) ? 'E' : 'O';
        return f;
    }

    // A character's time on the line, kept while the speed and format stand.
    int64_t characterUnits = 0;
    int64_t CharacterUnits() const { return characterUnits; }
    void TimeCharacters() {
        characterUnits = unpaced ? 0 : int64_t(Format().BitsPerCharacter()) * kUnitsPerDivisorBit * EffectiveDivisor();
    }

    // The enabled interrupt sources that have something to report, as IER bits.
    uint8_t Requests() const { return ier & pending; }
    // The cause IIR reports: the highest-priority enabled source.
    uint8_t Cause() const { return kCauseOf[Requests()]; }

    uint8_t Lsr() const {
        uint8_t v = lineErrors;
        if (DataReady()) v |= kLsrDataReady;
        if (!thrFull) v |= kLsrThre;
        if (!thrFull && !tsrFull) v |= kLsrTemt;
        return v;
    }

    // A character reaches the receiver buffer; one still unread is lost.
    void ClockIn(uint8_t byte) {
        if (DataReady()) SetLineErrors(lineErrors | kLsrOverrun);
        rbr = byte;
        SetDataReady(true);
    }

    // The holding register moves to the shift register at time start.
    void LoadShiftRegister(int64_t start) {
        tsr = thr;
        thrFull = false;
        tsrFull = true;
        txEnd = start + CharacterUnits();
        txDue = ToMicros(txEnd);
        txSpoilt = toldBreak;
        SetThrePending(true);
    }

    // Finishes every character whose last stop bit is out by now; the next
    // one starts where the previous one ended.
    void AdvanceTransmit(int64_t now) {
        while (tsrFull && txEnd <= now) {
            tsrFull = false;
            txDue = kNever;
            if (Loop()) {
                ClockIn(tsr);  // the diagnostic loop feeds the receiver
            } else if (!txSpoilt) {
                line.Transmit(tsr);
                rxMayHaveData = true;
                answerUntil = txEnd + batchUnits;
            }
            if (thrFull) LoadShiftRegister(txEnd);
        }
    }

    // At most one character per call and per character time. A receiver
    // that fell behind by a whole character time starts its pacing afresh
    // from now, so it never catches up in a burst; but where the far side
    // keeps what the receiver cannot yet hold, a flowing line keeps its
    // rate: the characters that fell due while nobody looked come one
    // after another as each is read, those of the last kReceiveLagLimit at
    // most. Only a line found idle starts afresh.
    // A batched line reaches the receiver a batch at a time: within the
    // batch that a service started, only reading RBR takes the next
    // character, until the line is found idle.
    void AdvanceReceive(int64_t now, bool onRead) {
        if (Loop() || now < rxNext) return;
        if (holdWhileFull && DataReady()) return;  // the far side keeps it until RBR is read
        if (!onRead && now < BatchHoldsUntil()) return;
        if (GivesWayToTransmitter()) return;
        uint8_t byte;
        if (!line.Receive(byte)) {
            rxMayHaveData = false;
            rxIdle = true;
            return;
        }
        ClockIn(byte);
        lastIn = now;
        runPastThre = Requests() & kIerThre ? runPastThre + 1 : 0;
        // Batches keep to their rhythm while the line flows, however late
        // each one is taken; a line found idle starts afresh. An answer
        // taken within the batch leaves it as it stands.
        if (!onRead && batchUnits && holdWhileFull && !unpaced) {
            if (rxIdle || now - batchEnd >= batchUnits)
                batchEnd = now + batchUnits;
            else if (now >= batchEnd)
                batchEnd += batchUnits;
            tookAnswer = tookAnswer || rxNext < answerUntil;
        }
        int64_t c = CharacterUnits();
        bool afresh = holdWhileFull ? rxIdle : now - rxNext >= c;
        int64_t slot = afresh ? now : holdWhileFull ? std::max(rxNext, now - lagUnits) : rxNext;
        rxNext = slot + c;
        rxMayHaveData = true;
        rxIdle = false;
    }

    // The modem-status inputs: from the far side, or in loop mode from
    // MCR (RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to DCD).
    uint8_t Inputs() {
        uint8_t v = 0;
        if (Loop()) {
            if (mcr & kMcrRts) v |= kMsrCts;
            if (mcr & kMcrDtr) v |= kMsrDsr;
            if (mcr & kMcrOut1) v |= kMsrRi;
            if (mcr & kMcrOut2) v |= kMsrDcd;
        } else {
            LineSignals s = line.Signals();
            if (s.cts) v |= kMsrCts;
            if (s.dsr) v |= kMsrDsr;
            if (s.ri) v |= kMsrRi;
            if (s.dcd) v |= kMsrDcd;
        }
        return v;
    }

    void SampleSignals() {
        uint8_t now = Inputs();
        uint8_t changed = now ^ msrInputs;
        if (!changed) return;
        uint8_t deltas = msrDeltas;
        if (changed & kMsrCts) deltas |= kMsrDeltaCts;
        if (changed & kMsrDsr) deltas |= kMsrDeltaDsr;
        if ((changed & kMsrRi) && !(now & kMsrRi)) deltas |= kMsrTrailingRi;
        if (changed & kMsrDcd) deltas |= kMsrDeltaDcd;
        SetMsrDeltas(deltas);
        msrInputs = now;
    }

    // Tells the far side of changed outputs. In loop mode the outputs are
    // held inactive and the line is marking.
    void UpdateOutputs() {
        bool dtr = !Loop() && (mcr & kMcrDtr);
        bool rts = !Loop() && (mcr & kMcrRts);
        if (dtr != toldDtr || rts != toldRts) {
            toldDtr = dtr;
            toldRts = rts;
            line.SetControlLines(dtr, rts);
            rxMayHaveData = true;
        }
        bool brk = !Loop() && (lcr & kLcrBreak);
        if (brk != toldBreak) {
            toldBreak = brk;
            if (brk && tsrFull) txSpoilt = true;
            line.SetBreak(brk);
            rxMayHaveData = true;
        }
    }

    // The far side learns the speed and format once DLAB is clear again.
    void UpdateFormat() {
        if (Dlab()) return;
        LineFormat f = Format();
        if (f != toldFormat) {
            toldFormat = f;
            line.SetFormat(f);
        }
    }
};

Uart8250::Uart8250(Clock& clock, std::unique_ptr<LineBackEnd> line)
    : s_(std::make_unique<State>(clock, *line)), line_(std::move(line)) {
    s_->TimeCharacters();
    s_->toldFormat = s_->Format();
    line_->SetFormat(s_->toldFormat);
    s_->msrInputs = s_->Inputs();  // power-on: inputs latched, no deltas
}

Uart8250::~Uart8250() = default;

uint8_t Uart8250::Read(uint8_t offset) {
    State& s = *s_;
    switch (offset & 7) {
        case kRbrThr:
            if (s.Dlab()) return uint8_t(s.divisor);
            return ReadRbr();
        case kIer:
            if (s.Dlab()) return uint8_t(s.divisor >> 8);
            return Ier();
        case kIir:
            return ReadIir();
        case kLcr:
            return s.lcr;
        case kMcr:
            return s.mcr;
        case kLsr: {
            s.AdvanceTransmit(s.NowUnits());
            uint8_t v = s.Lsr();
            s.SetLineErrors(0);
            return v;
        }
        case kMsr: {
            s.SampleSignals();
            uint8_t v = s.msrInputs | s.msrDeltas;
            s.SetMsrDeltas(0);
            return v;
        }
        default:
            return s.scr;
    }
}

uint8_t Uart8250::ReadRbr() {
    s_->SetDataReady(false);
    return s_->rbr;
}

uint8_t Uart8250::ReadIir() {
    State& s = *s_;
    const uint8_t cause = s.Cause();
    if (cause == kIirThre) s.SetThrePending(false);
    return cause;
}

uint8_t Uart8250::Ier() const { return s_->ier; }

void Uart8250::WriteIer(uint8_t value) {
    State& s = *s_;
    const bool wasThre = s.ier & kIerThre;
    s.ier = value & kIerBits;
    // Enabling the interrupt while the holding register is empty raises it
    // at once.
    if (!wasThre && (s.ier & kIerThre) && !s.thrFull) s.SetThrePending(true);
    s.GateInterrupts();
}

void Uart8250::Write(uint8_t offset, uint8_t value) {
    State& s = *s_;
    switch (offset & 7) {
        case kRbrThr:
            if (s.Dlab()) {
                s.divisor = uint16_t((s.divisor & 0xFF00) | value);
                s.TimeCharacters();
                return;
            }
            s.AdvanceTransmit(s.NowUnits());
            s.thr = value;
            s.thrFull = true;
            s.SetThrePending(false);
            if (!s.tsrFull) s.LoadShiftRegister(s.NowUnits());
            return;
        case kIer: {
            if (s.Dlab()) {
                s.divisor = uint16_t((s.divisor & 0x00FF) | (value << 8));
                s.TimeCharacters();
                return;
            }
            WriteIer(value);
            return;
        }
        case kLcr:
            s.lcr = value;
            s.TimeCharacters();
            s.UpdateOutputs();
            s.UpdateFormat();
            return;
        case kMcr: {
            bool wasLoop = s.Loop();
            s.mcr = value & kMcrBits;
            s.GateInterrupts();
            if (wasLoop && !s.Loop()) s.rxMayHaveData = true;
            s.UpdateOutputs();
            s.SampleSignals();
            return;
        }
        case kScr:
            s.scr = value;
            return;
        default:
            return;  // IIR, LSR and MSR are not written
    }
}

void Uart8250::Service() {
    State& s = *s_;
    int64_t now = s.NowUnits();
    s.AdvanceTransmit(now);
    s.AdvanceReceive(now, false);
    s.SampleSignals();
}

Micros Uart8250::ServiceReceiver() {
    State& s = *s_;
    s.AdvanceReceive(s.NowUnits(), true);
    // A character that came in and holds the line while unread, as nearly
    // always while it flows, leaves the receiver nothing to do.
    if (s.holdWhileFull && s.DataReady()) return kNever;
    return ReceiveDue();
}

void Uart8250::LineActivity() { s_->rxMayHaveData = true; }

void Uart8250::SetReceivePacing(ReceivePacing pacing) {
    State& s = *s_;
    s.holdWhileFull = pacing.HoldsWhileFull();
    s.batchUnits = ToUnits(pacing.Batch());
    s.lagUnits = ToUnits(kReceiveLagLimit);
    s.unpaced = !pacing.Paced();
    s.batchEnd = 0;
    s.TimeCharacters();
}

Micros Uart8250::NextDue() const { return std::min(TransmitDue(), ReceiveDue()); }

Micros Uart8250::TransmitDue() const { return s_->txDue; }

Micros Uart8250::ReceiveDue() const {
    const State& s = *s_;
    // A receiver that holds the line while its character is unread has
    // nothing to do until RBR is read, and reading it services the UART.
    // While a line flows that is the usual answer, so it is looked at first.
    if ((s.DataReady() && s.holdWhileFull) || s.Loop() || !s.rxMayHaveData) return kNever;
    // Unpaced, one that gives way waits for the transmitter's interrupt to
    // be taken or disabled, which services it.
    if (s.GivesWayToTransmitter()) return kNever;
    return ToMicros(std::max(s.rxNext, s.BatchHoldsUntil()));
}

bool Uart8250::ReceivePending() const { return !s_->Loop() && s_->rxMayHaveData && !s_->rxIdle; }

bool Uart8250::ReceivedWithin(Micros span) const { return s_->NowUnits() - s_->lastIn < ToUnits(span); }

bool Uart8250::Answered() const { return s_->tookAnswer; }

void Uart8250::AnswerShown() { s_->tookAnswer = false; }

bool Uart8250::IrqLine() const {
    // OUT2 drives the card's interrupt gate (gatedIer); in loop mode it is held off.
    return (s_->gatedIer & s_->pending) != 0;
}

LineFormat Uart8250::Format() const { return s_->Format(); }
LineFormat Uart8250::FormatTold() const { return s_->toldFormat; }

LineStatus Uart8250::Status() {
    LineStatus status = line_->Status();
    status.format = s_->toldFormat;
    return status;
}

bool Uart8250::DivisorLatched() const { return s_->Dlab(); }

}  // namespace pc
