/*
 * Keeps the BIOS data area as 256 bytes and provides three BIOS services on the current machine.
 * Words are stored low byte first through PokeWord, which the port table and the tick count both
 * use. UpdateTicks copies the count derived from machine time into the area; BiosInitSerialPort
 * finds its UART through the table, so ListSerialPorts has to fill that first.
 */
#include "pc/bios.h"

#include <string>

#include "pc/machine.h"
#include "pc/pc.h"

namespace pc {

BiosDataArea::BiosDataArea(uint32_t startTicks) : tickOffset_(startTicks % kTicksPerDay) {}

// Bases 3F8h, 0, 3E8h, 0 give the table 3F8h, 3E8h, 0, 0, so a slot index is not a COM number less
// one.
void BiosDataArea::ListSerialPorts(const std::array<uint16_t, 4>& basesByComNumber) {
    int slot = 0;
    for (uint16_t base : basesByComNumber)
        if (base) PokeWord(uint16_t(slot++ * 2), base);
    for (; slot < 4; ++slot) PokeWord(uint16_t(slot * 2), 0);
}

uint16_t BiosDataArea::SerialTableEntry(int index) const {
    return index >= 0 && index < 4 ? PeekWord(uint16_t(index * 2)) : 0;
}

uint16_t BiosDataArea::PeekWord(uint16_t offset) const {
    if (offset > kSize - 2) return 0xFFFF;
    return uint16_t(bytes_[offset] | (bytes_[offset + 1] << 8));
}

void BiosDataArea::PokeWord(uint16_t offset, uint16_t value) {
    if (offset > kSize - 2) return;
    bytes_[offset] = uint8_t(value);
    bytes_[offset + 1] = uint8_t(value >> 8);
}

bool BiosDataArea::IsTickCount(uint16_t offset) { return offset == kBdaTickLow || offset == kBdaTickHigh; }

uint32_t BiosDataArea::TickCountAt(Micros now) const {
    int64_t ticks = int64_t(now) * kPitHz / 65536 / 1000000;
    return uint32_t((tickOffset_ + ticks) % kTicksPerDay);
}

Micros BiosDataArea::NextTickTime(Micros now) {
    int64_t ticks = int64_t(now) * kPitHz / 65536 / 1000000 + 1;
    // Rounded up, so that TickCountAt already shows the new tick at this time: from 0 the result
    // is 54926, as 54925 still counts 0.
    return (ticks * 65536 * 1000000 + kPitHz - 1) / kPitHz;
}

bool BiosDataArea::UpdateTicks(Micros now) {
    uint32_t t = TickCountAt(now);
    // The initial ~0 lies beyond any day's count, so the first call stores the ticks even when
    // they are 0.
    if (t == shownTicks_) return false;
    shownTicks_ = t;
    PokeWord(kBdaTickLow, uint16_t(t));
    PokeWord(kBdaTickHigh, uint16_t(t >> 16));
    return true;
}

void BiosInitSerialPort(Machine& m, uint8_t portIndex, uint8_t initByte) {
    if (portIndex > 3) return;
    uint16_t base = m.Bda().SerialTableEntry(portIndex);
    if (base == 0) return;
    // Bits 7..5 of the init byte select the speed; bits 4..0 are LCR's
    // parity, stop-bit and word-length fields as they stand.
    static constexpr uint16_t kDivisors[8] = {1047, 768, 384, 192, 96, 48, 24, 12};
    uint16_t divisor = kDivisors[initByte >> 5];
    // With DLAB set the next two writes reach the divisor latch; the last LCR write clears it
    // again. Init byte E3h gives divisor 12 and LCR 03h.
    m.Out(base + uart::kLcr, uart::kLcrDlab);
    m.Out(base + uart::kRbrThr, uint8_t(divisor));
    m.Out(base + uart::kIer, uint8_t(divisor >> 8));
    m.Out(base + uart::kLcr, initByte & 0x1F);
    (void)m.In(base + uart::kLsr);
    (void)m.In(base + uart::kMsr);
}

void BiosPrintScreenService() {
    Machine& m = Machine::Current();
    const VideoBuffer& v = m.GetConsole().Video();
    int handle = -1;
    if (m.Dos().Open("PRN", true, handle) != 0) return;
    // A failed write ends only the loop, so the handle is still closed.
    for (int y = 1; y <= v.Rows(); ++y)
        if (m.Dos().Write(handle, v.RowText(y) + "\r\n") != 0) break;
    m.Dos().Close(handle);
}

void BiosBreakHandler() {
    if (Machine::Current().CheckBreak()) Halt(255);
}

}  // namespace pc
