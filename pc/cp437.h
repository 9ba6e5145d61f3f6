// Code page 437, the PC's character set: the glyph of each code as a
// Unicode character, the way back, and UTF-8 for this machine's text.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// The Unicode character of a CP437 code, with the PC's glyphs for 1..31 and
// 127; code 0 shows as a blank.
char32_t Cp437ToUnicode(uint8_t code);
// The CP437 code of a character typed on the user's terminal, or -1 when the
// code page has none. ASCII is itself; 128..255 come from the glyph table.
int UnicodeToCp437(char32_t c);
void AppendUtf8(std::string& out, char32_t c);

}  // namespace pc
