// The ASCII control characters by their names. The host's controls, the
// codes the extended keys send and the serial driver's flow control are
// spelled with these.
#pragma once

#include <cstdint>

namespace ascii {
constexpr uint8_t NUL = 0x00, SOH = 0x01, STX = 0x02, ETX = 0x03, EOT = 0x04, ENQ = 0x05;
constexpr uint8_t ACK = 0x06, BEL = 0x07, BS = 0x08, HT = 0x09, LF = 0x0A, VT = 0x0B;
constexpr uint8_t FF = 0x0C, CR = 0x0D, SO = 0x0E, SI = 0x0F, DLE = 0x10, DC1 = 0x11;
constexpr uint8_t DC2 = 0x12, DC3 = 0x13, DC4 = 0x14, NAK = 0x15, SYN = 0x16, ETB = 0x17;
constexpr uint8_t CAN = 0x18, EM = 0x19, SUB = 0x1A, ESC = 0x1B, FS = 0x1C, GS = 0x1D;
constexpr uint8_t RS = 0x1E, US = 0x1F, DEL = 0x7F;
constexpr uint8_t XON = DC1, XOFF = DC3;
}  // namespace ascii
