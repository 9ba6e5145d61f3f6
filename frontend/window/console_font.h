// Bitmap console fonts (PSF 1 and 2, gzipped or not, with their Unicode
// tables) and the PC's character generator built from them: for every code
// page 437 code, the glyph of its Unicode character.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace frontend::window {

// One PSF font: glyphs of width <= 8 as one byte a row (bit 7 leftmost).
struct PsfFont {
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> glyphs;  // [glyph][row]
    std::map<char32_t, int> unicode;           // the font's Unicode table
};

// Reads a PSF file; false (and why) when it cannot be read or is not one.
bool LoadPsf(const std::string& path, PsfFont& font, std::string& why);

// The glyphs of the 256 codes in one cell height, rows of 8 dots.
struct CharacterSet {
    int height = 0;
    std::array<std::vector<uint8_t>, 256> glyph;
    std::string source;  // the file it came from
};

// Builds the character set through CP437 -> Unicode -> glyph. A character
// the font lacks takes a close shape it has (a triangle of another size),
// then its replacement glyph, then a blank.
CharacterSet CharacterSetFrom(const PsfFont& font, const std::string& source);

// The fonts of the three heights the PC's adapters use (16, 14, 8 lines).
struct PcFonts {
    CharacterSet vga16, ega14, cga8;
};

// Looks for the console fonts in dirs, best first; false (and what was
// missing) when a height has none.
bool FindPcFonts(const std::vector<std::string>& dirs, PcFonts& fonts, std::string& why);
// Where Debian keeps its console fonts.
std::vector<std::string> ConsoleFontDirs();

}  // namespace frontend::window
