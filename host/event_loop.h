// Real waiting for the emulated PC: the machine blocks in ppoll on its far
// sides' descriptors and the user's terminal instead of spinning.
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace pc {

// Installs ppoll as the machine's way of blocking.
void InstallEventLoop(Machine& machine);

// The BIOS timer count for this machine's local time of day.
uint32_t LocalTicksSinceMidnight();

}  // namespace pc
