// The moving half of the serial line driver: the UART interrupt handler, the
// receive and transmit rings, XON/XOFF and handshake flow control, carrier
// and break.
//
// Interrupts reach the program only at its platform calls, so a plain
// read-modify-write of a shared word between two such calls is indivisible
// with respect to ComInterrupt, and the shared words need not be volatile:
// the handler runs inside such a call, through its vector, which the
// compiler cannot see past.
#include "pc/pc.h"
#include "pc/uart_registers.h"
#include "serial/com.h"

namespace u = pc::uart;

namespace {
constexpr uint8_t kIirCause = u::kIirThre | u::kIirRxData;
constexpr uint8_t kLsrErrors = u::kLsrOverrun | u::kLsrParity | u::kLsrFraming | u::kLsrBreak;
// LineErrors bit 1: reception suspended (ring found full, or an overrun).
constexpr uint8_t kReceptionSuspended = u::kLsrOverrun;

uint16_t RxNext(uint16_t i) { return i == RxLast ? 0 : uint16_t(i + 1); }
uint16_t TxNext(uint16_t i) { return i == TxLast ? 0 : uint16_t(i + 1); }

uint16_t DataPort() { return uint16_t(PortBase + u::kRbrThr); }

// True when a handshake option is on and its input is missing in msr.
bool HandshakeMissing(uint8_t msr) {
    return (DsrHandshake && !(msr & u::kMsrDsr)) || (CtsHandshake && !(msr & u::kMsrCts));
}

void StopTransmitter() { pc::outb(IerPort, pc::inb(IerPort) & uint8_t(~u::kIerThre)); }

void ReceivedData() {
    EnableTxInterrupt();  // every received character restarts a stopped transmitter
    const uint8_t c = pc::inb(DataPort());
    if (RemoteXonXoff) {
        if (c == XON) {
            RemoteHeld = false;
            XonReceived = true;
            EnableTxInterrupt();
            return;
        }
        if (c == XOFF) {
            RemoteHeld = true;
            XoffReceived = true;
            return;
        }
    }
    if (LineErrors & kReceptionSuspended) return;
    ReceiveRing[RxIn] = c;
    const uint16_t next = RxNext(RxIn);
    if (next == RxOut) {
        LineErrors = uint8_t(LineErrors | kReceptionSuspended);
        return;
    }
    RxIn = next;
    RxCount = int16_t(RxCount + 1);
    if (RxCount > RxCountMax) RxCountMax = RxCount;
    if (RxCount < HighWater) return;

    // High water: one XOFF while none has gone out, and one more exactly at
    // the repeat mark; the handshake lines drop once, while still open.
    const bool wasOpen = ReceiveOpen;
    if (LocalXonXoff && (!XoffSent || RxCount == XoffRepeatMark)) {
        XoffPending = true;
        EnableTxInterrupt();
        ReceiveOpen = false;
    }
    if (wasOpen) {
        uint8_t drop = 0;
        if (CtsHandshake) drop |= u::kMcrRts;
        if (DsrHandshake) drop |= u::kMcrDtr;
        if (drop) {
            pc::outb(McrPort, pc::inb(McrPort) & uint8_t(~drop));
            ReceiveOpen = false;
        }
    }
}

void TransmitterEmpty() {
    // Flow-control characters of our own go out ahead of the ring, even while
    // the remote holds us; a pending release XON before a later XOFF.
    if (XonPending || XoffPending) {
        if (DsrHandshake || CtsHandshake) {
            LastModemStatus = pc::inb(MsrPort);
            if (HandshakeMissing(LastModemStatus)) {
                StopTransmitter();
                return;
            }
        }
        if (XonPending) {
            pc::outb(DataPort(), XON);
            XonPending = false;
            return;
        }
        pc::outb(DataPort(), XOFF);
        XoffPending = false;
        XoffSent = true;
        return;
    }
    if (TxIn == TxOut || RemoteHeld) {
        StopTransmitter();
        return;
    }
    LastModemStatus = pc::inb(MsrPort);
    if (HandshakeMissing(LastModemStatus)) {
        StopTransmitter();
        return;
    }
    pc::outb(DataPort(), TransmitRing[TxOut]);
    TxCount = int16_t(TxCount - 1);
    TxOut = TxNext(TxOut);
}

void LineStatus() {
    const uint8_t errors = pc::inb(LsrPort) & kLsrErrors;
    LineErrors = errors;
    LineErrorsSeen = uint8_t(LineErrorsSeen | errors);
}

void ModemStatus() {
    LastModemStatus = pc::inb(MsrPort);
    EnableTxInterrupt();
}
}  // namespace

uint8_t* ReceiveRing;
uint8_t* TransmitRing;
uint16_t RxLast, TxLast;
uint16_t RxIn, RxOut, TxIn, TxOut;
int16_t RxCount, TxCount;
int16_t RxCountMax, TxCountMax;
int16_t LowWater, HighWater, XoffRepeatMark;
int16_t TxWaitLimit;

bool ReceiveOpen, XoffPending, XoffSent, RemoteHeld, XoffReceived, XonReceived;
bool XonPending;
uint8_t LineErrors, LineErrorsSeen, LastModemStatus;
bool InjectOverflow, TxOverflow;

void ComInterrupt() {
    // The controller keeps this IRQ and lower ones blocked until the end of
    // interrupt, so the timer and keyboard may be served meanwhile.
    pc::EnableInterrupts();
    for (;;) {
        const uint8_t iir = pc::inb(IirPort);
        if (iir & u::kIirNonePending) break;
        switch (iir & kIirCause) {
            case u::kIirRxData: ReceivedData(); break;
            case u::kIirThre: TransmitterEmpty(); break;
            case u::kIirLineStatus: LineStatus(); break;
            case u::kIirModemStatus: ModemStatus(); break;
        }
    }
    pc::outb(pc::pic::kCommandPort, pc::pic::kNonSpecificEoi);
}

void EnableTxInterrupt() {
    const uint8_t ier = pc::inb(IerPort);
    if (!(ier & u::kIerThre)) pc::outb(IerPort, ier | u::kIerThre);
}

void ComSendChar(uint8_t c) {
    const uint16_t next = TxNext(TxIn);
    if (next == TxOut) {
        // Full: wait about TxWaitLimit ms, in steps of about one, for room.
        for (int16_t waited = 0; waited < TxWaitLimit && next == TxOut; ++waited) SpinWait(SpinsPerMs);
        if (next == TxOut) {
            TxOverflow = true;
            EnableTxInterrupt();
            return;
        }
    }
    TransmitRing[TxIn] = c;
    TxIn = next;
    TxCount = int16_t(TxCount + 1);
    if (TxCount > TxCountMax) TxCountMax = TxCount;
    EnableTxInterrupt();
}

bool ComReadChar(uint8_t& c) {
    bool got = false;
    c = 0;
    if (RxOut != RxIn) {
        c = ReceiveRing[RxOut];
        RxOut = RxNext(RxOut);
        RxCount = int16_t(RxCount - 1);
        got = true;
        if (!ReceiveOpen && RxCount <= LowWater) {
            // Release the remote.
            if (XoffSent) {
                // An XON that cannot be queued behind the ring goes out ahead
                // of it, so the remote is never left throttled while
                // ReceiveOpen says it may send.
                const bool overflowBefore = TxOverflow;
                TxOverflow = false;
                SendCharHook(XON);
                if (TxOverflow) {
                    XonPending = true;
                    EnableTxInterrupt();
                }
                TxOverflow = TxOverflow || overflowBefore;
                XoffSent = false;
            }
            if (CtsHandshake) pc::outb(McrPort, pc::inb(McrPort) | u::kMcrRts);
            if (DsrHandshake) pc::outb(McrPort, pc::inb(McrPort) | u::kMcrDtr);
            ReceiveOpen = true;
        }
    }
    // Reception suspended by a full ring or an overrun starts again.
    LineErrors = uint8_t(LineErrors & ~kReceptionSuspended);
    return got;
}

bool ComCharReady() { return RxIn != RxOut; }

void ComInjectChar(uint8_t c) {
    pc::DisableInterrupts();
    ReceiveRing[RxIn] = c;
    const uint16_t next = RxNext(RxIn);
    if (next == RxOut) {
        InjectOverflow = true;
    } else {
        RxIn = next;
        RxCount = int16_t(RxCount + 1);
        if (RxCount > RxCountMax) RxCountMax = RxCount;
    }
    pc::EnableInterrupts();
}

bool ComCarrier() {
    const uint8_t msr = pc::inb(MsrPort);
    return ForceCarrier || (msr & u::kMsrDcd);
}

void ComSendBreak() {
    const uint16_t lcrPort = uint16_t(PortBase + u::kLcr);
    const uint8_t lcr = pc::inb(lcrPort);
    pc::outb(lcrPort, uint8_t((lcr & ~u::kLcrDlab) | u::kLcrBreak));
    if (BreakTime > 0) pc::Delay(unsigned(BreakTime) * 10);
    pc::outb(lcrPort, lcr);
}
