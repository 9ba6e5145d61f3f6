#include "pc/pic8259.h"

namespace pc {

void Pic8259::WriteCommand(uint8_t c) {
    // The highest-priority IRQ in service (the lowest set bit) ends.
    if (c == pic::kNonSpecificEoi) isr_ &= uint8_t(isr_ - 1);
}

void Pic8259::Acknowledge(int irq) {
    irr_ &= uint8_t(~(1u << irq));
    isr_ |= uint8_t(1u << irq);
}

}  // namespace pc
