// The first 8259 programmable interrupt controller as the PC's BIOS sets it
// up (Intel 8259A data sheet): edge-triggered requests, the mask register at
// 21h, the in-service register cleared by a non-specific end of interrupt
// (20h written to port 20h), IRQ 0 the highest priority.
#pragma once

#include <bit>
#include <cstdint>

#include "pc/pic_registers.h"

namespace pc {

class Pic8259 {
public:
    void SetLine(int irq, bool level) {
        const auto bit = uint8_t(1u << irq);
        if (level && !(lines_ & bit)) irr_ |= bit;  // edge triggered, as the PC programs it
        lines_ = uint8_t(level ? lines_ | bit : lines_ & ~bit);
    }
    uint8_t ReadMask() const { return imr_; }
    void WriteMask(uint8_t m) { imr_ = m; }
    void WriteCommand(uint8_t c);
    // The IRQ to deliver now, or -1: requested, unmasked, and of higher
    // priority than every IRQ in service.
    int Pending() const {
        const auto req = uint8_t(irr_ & ~imr_);
        if (!req) return -1;
        const int irq = std::countr_zero(req);
        return std::countr_zero(isr_) > irq ? irq : -1;
    }
    void Acknowledge(int irq);
    uint8_t InService() const { return isr_; }

private:
    uint8_t irr_ = 0, imr_ = 0xB8, isr_ = 0, lines_ = 0;
};

}  // namespace pc
