// The PC's COM ports as the BIOS and the serial cards place them: base
// addresses and IRQs of COM1..COM4 (index 0 is COM1). A leaf header: the
// serial driver and the machine share it.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr uint16_t kComBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr int kComIrqs[4] = {4, 3, 4, 3};

}  // namespace pc
