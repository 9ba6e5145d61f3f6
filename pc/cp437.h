// Code page 437, the PC's character set: the glyph of each code as a
// Unicode character, the way back, and UTF-8 for this machine's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// The Unicode character of a CP437 code, with the PC's glyphs for 1..31 and
// 127; code 0 shows as a blank.
char32_t Cp437ToUnicode(uint8_t code);
// The CP437 code of a character typed on the user's terminal, or -1 when the
// code page has none. ASCII is itself; 128..255 come from the glyph table.
int UnicodeToCp437(char32_t c);
void AppendUtf8(std::string& out, char32_t c);

// Text of the PC (a file name, a command line) as this machine writes it,
// and back. A character the code page lacks, or a byte that is no UTF-8,
// becomes '?'.
std::string Cp437ToUtf8(std::string_view text);
std::string Utf8ToCp437(std::string_view text);

}  // namespace pc
