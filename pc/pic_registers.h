// The first 8259 interrupt controller as the PC's BIOS sets it up: the
// command port, where 20h is the non-specific end of interrupt, the mask
// register (a bit set masks its IRQ) and the vectors of its IRQs. Shared by
// the serial driver and the controller's model.
#pragma once

#include <cstdint>

namespace pc::pic {

constexpr uint16_t kCommandPort = 0x20;
constexpr uint16_t kMaskPort = 0x21;
constexpr uint8_t kNonSpecificEoi = 0x20;
// The BIOS puts IRQ 0..7 on interrupt vectors 08h..0Fh.
constexpr uint8_t kIrqVectorBase = 0x08;

}  // namespace pc::pic
