// The serial line driver's sense of time: the calibrated busy loop that
// bounds ComSendChar's wait for room, and the string senders.
#include "pc/pc.h"
#include "serial/com.h"

namespace {
constexpr uint16_t kTurnsPerPass = 110;  // about two turns a millisecond per tick of 54.9 ms

// The BIOS tick count, its two words read with interrupts off so that the
// timer cannot change it between them.
uint32_t ReadTicks() {
    pc::DisableInterrupts();
    const uint16_t low = pc::PeekWord(pc::kBiosDataSegment, pc::kBdaTickLow);
    const uint16_t high = pc::PeekWord(pc::kBiosDataSegment, pc::kBdaTickHigh);
    pc::EnableInterrupts();
    return uint32_t(high) << 16 | low;
}
}  // namespace

uint16_t SpinsPerMs;
bool MultitaskerPresent;
uint32_t SpinTurnWidth = 1;

// The busy loop: a volatile counter counted down, one BusyTurn per turn, so
// the compiler can neither remove nor shorten it. ComCalibrate and
// ComSendChar spin this same loop.
void SpinWait(uint16_t turns) {
    volatile uint32_t left = uint32_t(turns) * SpinTurnWidth;
    while (left != 0) {
        pc::BusyTurn();
        left = left - 1;
    }
}

uint16_t FitSpinCount(uint64_t spins) {
    // On a processor so fast that a millisecond's turns do not fit in 16
    // bits, each counted turn spins a wider run of BusyTurns instead.
    uint32_t width = 1;
    while (spins > 0xFFFF) {
        width *= 2;
        spins /= 2;
    }
    SpinTurnWidth = width;
    return uint16_t(spins);
}

uint16_t ComCalibrate() {
    SpinTurnWidth = 1;
    uint32_t passes = 0;
    uint32_t last = ReadTicks();
    // Start right at the beginning of a tick.
    uint32_t now;
    do {
        now = ReadTicks();
    } while (now == last);
    last = now;
    // Any change ends the measurement, the reset to zero at midnight too.
    do {
        SpinWait(kTurnsPerPass);
        now = ReadTicks();
        ++passes;
    } while (now == last);
    return FitSpinCount(uint64_t(passes) * 2);
}

void ComSendText(std::string_view text) {
    for (char c : text) ComSendChar(uint8_t(c));
}

void ComSendPaced(std::string_view text, int16_t charPause, int16_t stringPause) {
    if (charPause > 0) {
        for (char c : text) {
            ComSendChar(uint8_t(c));
            pc::Delay(unsigned(charPause));
        }
    } else {
        ComSendText(text);
    }
    if (stringPause > 0) pc::Delay(unsigned(stringPause));
}
