// An 8250/16450 UART as on a PC serial card (National Semiconductor
// INS8250/NS16450 data sheets): no FIFO. Registers at base+0..7; the far side
// of its line is a LineBackEnd. It knows nothing of sockets or terminals.
#pragma once

#include <cstdint>
#include <memory>

#include "pc/clock.h"
#include "pc/line.h"
#include "pc/receive_pacing.h"
#include "pc/uart_registers.h"

namespace pc {


class Uart8250 {
public:
    Uart8250(Clock& clock, std::unique_ptr<LineBackEnd> line);
    ~Uart8250();

    uint8_t Read(uint8_t offset);
    // The registers an interrupt handler reads most, outside DLAB: RBR
    // (reading it empties the receiver), IIR (reading it takes a
    // transmitter cause) and IER.
    uint8_t ReadRbr();
    uint8_t ReadIir();
    uint8_t Ier() const;
    void Write(uint8_t offset, uint8_t value);
    // IER outside DLAB, which a handler writes to start and stop its
    // transmitter.
    void WriteIer(uint8_t value);

    // Brings the line up to the clock's now: a character that has finished
    // shifting out goes to the far side, the next received character is
    // clocked in (at most one per call and per character time), the
    // modem-status inputs are sampled. Cheap and safe to call at any time.
    void Service();
    // Only the receiver's part of Service: RBR has just been read, and the
    // next character may come in. Gives ReceiveDue after it.
    Micros ServiceReceiver();
    // The far side may have a character now (it was serviced, or a test
    // queued data): the receiver looks at its next slot.
    void LineActivity();
    // How the receiver takes characters from the far side
    // (pc/receive_pacing.h); the data sheet's until told otherwise.
    void SetReceivePacing(ReceivePacing pacing);
    // When Service next has something to do (kNever when nothing): the end
    // of the character shifting out, and the next receive slot while the far
    // side may have more. A receiver that found the far side empty waits for
    // LineActivity; one that holds the line waits for RBR to be read.
    Micros NextDue() const;
    // Its two parts: the end of the character shifting out, and the
    // receiver's next slot.
    Micros TransmitDue() const;
    Micros ReceiveDue() const;
    // The receiver has taken characters from the far side and may find
    // more there: it will look again at its next slot.
    bool ReceivePending() const;
    // Whether a character came in from the line in the last span.
    bool ReceivedWithin(Micros span) const;
    // A batched line: a character the far side sent in answer to one sent
    // to it (an echo) came in by a service since AnswerShown.
    bool Answered() const;
    void AnswerShown();
    // The interrupt output as it reaches the bus: INTRPT gated by OUT2.
    bool IrqLine() const;

    LineBackEnd& Line() { return *line_; }
    // LCR's DLAB: ports 0 and 1 reach the divisor latch.
    bool DivisorLatched() const;
    LineFormat Format() const;
    // The speed and format the far side was last told: the program's, as it
    // stood when it last cleared DLAB.
    LineFormat FormatTold() const;
    // What the far side says of itself, with that speed and format.
    LineStatus Status();

private:
    struct State;
    std::unique_ptr<State> s_;
    std::unique_ptr<LineBackEnd> line_;
};

}  // namespace pc
