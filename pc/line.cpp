#include "pc/line.h"

namespace pc {

int LineFormat::BitsPerCharacter() const {
    return 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits;
}

// Rounded to the nearest microsecond; a line with no speed programmed
// (0 bps) carries nothing and gives 0.
Micros LineFormat::CharacterTime() const {
    if (bitsPerSecond == 0) return 0;
    return (Micros(BitsPerCharacter()) * 1000000 + bitsPerSecond / 2) / bitsPerSecond;
}

std::string LineFormat::Text() const {
    if (bitsPerSecond == 0) return "";
    return std::to_string(bitsPerSecond) + " " + std::to_string(dataBits) + parity + std::to_string(stopBits);
}

}  // namespace pc
