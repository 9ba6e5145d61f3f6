// The far side of a serial port: what a UART's line is plugged into.
// A back end knows nothing of registers; the UART knows nothing of sockets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/clock.h"

namespace pc {

// The modem-status inputs the far side drives (into the UART's MSR).
struct LineSignals {
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool ri = false;
    bool operator==(const LineSignals&) const = default;
};

// The character format the UART has been programmed with.
struct LineFormat {
    uint32_t bitsPerSecond = 0;  // 115200 / divisor
    int dataBits = 8;            // 5..8
    char parity = 'N';           // N, O, E, M (mark), S (space)
    int stopBits = 1;            // 1 or 2 (1.5 for 5 data bits counts as 2)
    bool operator==(const LineFormat&) const = default;
    // Bits on the line per character: start + data + parity + stop.
    int BitsPerCharacter() const;
    // Duration of one character on the line.
    Micros CharacterTime() const;
    // As a user reads it: "9600 8N1"; empty for a line with no speed.
    std::string Text() const;
};

// What the far side is doing, in words for the user: "connected",
// "no carrier", "connecting to host:23", "refused: Connection refused",
// "ended with status 1". A failure is worth telling once more after the
// user's terminal is given back.
struct LineStatus {
    std::string text;
    bool failure = false;
    // The speed and format the program set on the UART. A back end leaves
    // it; the UART's Status fills it in.
    LineFormat format{};
    // Whether the far side has confirmed that speed and format (a remote
    // serial port's server does); unset on a line with nobody to confirm it.
    std::optional<bool> confirmed{};
    bool operator==(const LineStatus&) const = default;
};

class LineBackEnd {
public:
    virtual ~LineBackEnd() = default;

    // A character has left the UART's transmit shift register.
    virtual void Transmit(uint8_t byte) = 0;
    // The next character the far side sends, if one is waiting. The UART
    // clocks at most one in per character time.
    virtual bool Receive(uint8_t& byte) = 0;

    // The UART's modem-control outputs (MCR) changed.
    virtual void SetControlLines(bool dtr, bool rts) { (void)dtr, (void)rts; }
    // LCR's break bit changed.
    virtual void SetBreak(bool on) { (void)on; }
    // Divisor or LCR changed the speed or format.
    virtual void SetFormat(const LineFormat& format) { (void)format; }
    // The modem-status inputs as they are now.
    virtual LineSignals Signals() { return {}; }

    // Operating-system files to watch while the machine is idle: -1 when
    // none. Service() is called when it is readable, and at least every few
    // milliseconds while the program runs.
    virtual int WatchFd() const { return -1; }
    virtual void Service() {}
    // The earliest time at which the back end has something to do of its
    // own (a guard time, a time-out), or kNever.
    virtual Micros NextDue() const { return kNever; }

    // What the port is wired to, as the user named it ("exec:ssh host").
    virtual std::string Wiring() const { return wiring_; }
    void SetWiring(std::string wiring) { wiring_ = std::move(wiring); }
    // What the far side is doing now; empty when there is nothing to say.
    virtual LineStatus Status() const { return {}; }

    // The clock the machine runs on, given once before first use.
    void AttachClock(Clock* clock) { clock_ = clock; }
    // Whether the UART takes the line at its rate (given before first use;
    // false on a machine that sets no pace): a back end reads its far side
    // no further ahead than a line has in flight while paced, and in large
    // blocks while not, since then nothing is in flight.
    virtual void SetPaced(bool paced) { paced_ = paced; }

protected:
    Clock* clock_ = nullptr;
    bool paced_ = true;

private:
    std::string wiring_;
};

}  // namespace pc
