#include "pc/pic8259.h"

namespace pc {

void Pic8259::SetLine(int irq, bool level) {
    uint8_t bit = uint8_t(1u << irq);
    bool was = lines_ & bit;
    if (level && !was) irr_ |= bit;  // edge triggered, as the PC programs it
    if (level)
        lines_ |= bit;
    else
        lines_ &= uint8_t(~bit);
}

void Pic8259::WriteCommand(uint8_t c) {
    if (c == kNonSpecificEoi) {
        for (int i = 0; i < 8; ++i) {
            if (isr_ & (1u << i)) {
                isr_ &= uint8_t(~(1u << i));
                break;
            }
        }
    }
}

int Pic8259::Pending() const {
    uint8_t req = irr_ & uint8_t(~imr_);
    if (!req) return -1;
    for (int i = 0; i < 8; ++i) {
        if (isr_ & (1u << i)) return -1;  // this one and lower ones are blocked
        if (req & (1u << i)) return i;
    }
    return -1;
}

void Pic8259::Acknowledge(int irq) {
    irr_ &= uint8_t(~(1u << irq));
    isr_ |= uint8_t(1u << irq);
}

}  // namespace pc
