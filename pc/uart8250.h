// An 8250/16450 UART as on a PC serial card (National Semiconductor
// INS8250/NS16450 data sheets): no FIFO. Registers at base+0..7; the far side
// of its line is a LineBackEnd. It knows nothing of sockets or terminals.
#pragma once

#include <cstdint>
#include <memory>

#include "pc/clock.h"
#include "pc/line.h"

namespace pc {

// Register offsets from the base address.
namespace uart {
constexpr uint8_t kRbrThr = 0;  // DLL while DLAB
constexpr uint8_t kIer = 1;     // DLM while DLAB
constexpr uint8_t kIir = 2;
constexpr uint8_t kLcr = 3;
constexpr uint8_t kMcr = 4;
constexpr uint8_t kLsr = 5;
constexpr uint8_t kMsr = 6;
constexpr uint8_t kScr = 7;

constexpr uint8_t kIerRxData = 0x01;
constexpr uint8_t kIerThre = 0x02;
constexpr uint8_t kIerLineStatus = 0x04;
constexpr uint8_t kIerModemStatus = 0x08;

constexpr uint8_t kIirNonePending = 0x01;
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirThre = 0x02;
constexpr uint8_t kIirRxData = 0x04;
constexpr uint8_t kIirLineStatus = 0x06;

constexpr uint8_t kLcrWordLength = 0x03;
constexpr uint8_t kLcrTwoStop = 0x04;
constexpr uint8_t kLcrParityEnable = 0x08;
constexpr uint8_t kLcrEvenParity = 0x10;
constexpr uint8_t kLcrStickParity = 0x20;
constexpr uint8_t kLcrBreak = 0x40;
constexpr uint8_t kLcrDlab = 0x80;

constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kMcrLoop = 0x10;

constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrOverrun = 0x02;
constexpr uint8_t kLsrParity = 0x04;
constexpr uint8_t kLsrFraming = 0x08;
constexpr uint8_t kLsrBreak = 0x10;
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kLsrTemt = 0x40;

constexpr uint8_t kMsrDeltaCts = 0x01;
constexpr uint8_t kMsrDeltaDsr = 0x02;
constexpr uint8_t kMsrTrailingRi = 0x04;
constexpr uint8_t kMsrDeltaDcd = 0x08;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrRi = 0x40;
constexpr uint8_t kMsrDcd = 0x80;
}  // namespace uart

class Uart8250 {
public:
    Uart8250(Clock& clock, std::unique_ptr<LineBackEnd> line);
    ~Uart8250();

    uint8_t Read(uint8_t offset);
    void Write(uint8_t offset, uint8_t value);

    // Brings the line up to the clock's now: a character that has finished
    // shifting out goes to the far side, the next received character is
    // clocked in (at most one per call and per character time), the
    // modem-status inputs are sampled. Cheap and safe to call at any time.
    void Service();
    // The far side may have a character now (it was serviced, or a test
    // queued data): the receiver looks at its next slot.
    void LineActivity();
    // On a real clock the program runs only when the operating system lets
    // it, so a character is not clocked in over one the program has not yet
    // read: the far side keeps it (its own buffers and flow control hold
    // it). The virtual clock keeps the data sheet's overrun.
    void HoldWhileFull(bool on);
    // When Service next has something to do (kNever when nothing): the end
    // of the character shifting out, and the next receive slot while the far
    // side may have more. A receiver that found the far side empty waits for
    // LineActivity.
    Micros NextDue() const;
    // The interrupt output as it reaches the bus: INTRPT gated by OUT2.
    bool IrqLine() const;

    LineBackEnd& Line() { return *line_; }
    LineFormat Format() const;

private:
    struct State;
    std::unique_ptr<State> s_;
    std::unique_ptr<LineBackEnd> line_;
};

}  // namespace pc
