// The PC's BIOS as far as this PC provides it: the data area at 0040:0000
// (the serial port table and the timer tick count), the serial port
// initialisation of INT 14h, the print-screen service of INT 5 and the
// reaction to Ctrl-Break.
#pragma once

#include <array>
#include <cstdint>

#include "pc/clock.h"

namespace pc {

// The PC timer: 1193182 Hz / 65536 = about 18.2 ticks a second; a day has
// 1800B0h ticks and the count goes back to zero at midnight.
constexpr uint32_t kTicksPerDay = 0x1800B0;
constexpr int64_t kPitHz = 1193182;

class BiosDataArea {
public:
    static constexpr std::size_t kSize = 256;

    // startTicks: the count at machine time 0.
    explicit BiosDataArea(uint32_t startTicks);

    // The serial ports the BIOS found at power-on, listed in order of their
    // COM numbers with the gaps closed, as the POST fills the table.
    void ListSerialPorts(const std::array<uint16_t, 4>& basesByComNumber);
    // The base address in slot index (0..3) of the table, 0 when empty.
    uint16_t SerialTableEntry(int index) const;

    // A word of the area; offsets beyond it give FFFFh and take nothing.
    uint16_t PeekWord(uint16_t offset) const;
    void PokeWord(uint16_t offset, uint16_t value);
    static bool IsTickCount(uint16_t offset);

    // The timer interrupt: brings the count up to machine time now.
    // Returns true when the count moved.
    bool UpdateTicks(Micros now);
    // The first microsecond at which the count moves on after now.
    static Micros NextTickTime(Micros now);

private:
    uint32_t TickCountAt(Micros now) const;

    std::array<uint8_t, kSize> bytes_{};
    uint32_t tickOffset_;       // ticks at machine time 0
    uint32_t shownTicks_ = ~0u;  // the count as the area holds it
};

class Machine;

// INT 14h, AH=0: programs the UART listed in slot portIndex with the
// speed and format of the init byte.
void BiosInitSerialPort(Machine& machine, uint8_t portIndex, uint8_t initByte);
// INT 5: the text of the screen to PRN, rows without trailing blanks.
void BiosPrintScreenService();
// INT 1Bh as the system leaves it: ends the program while the console
// checks for Ctrl-Break.
void BiosBreakHandler();

}  // namespace pc
