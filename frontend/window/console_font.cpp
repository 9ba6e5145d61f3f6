/*
 * Turns console font files into the glyph tables the PC's text screen is drawn with. LoadPsf takes
 * a whole file into memory, chooses a parser by its first bytes, and the parser fills a PsfFont
 * with glyph rows and a map from character to glyph. CharacterSetFrom then walks the 256 PC codes
 * through that map and copies out a glyph for each. FindPcFonts runs both over a list of candidate
 * files and keeps, for each cell height, the font that covers the most codes.
 */
#include "frontend/window/console_font.h"

#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "pc/cp437.h"

namespace frontend::window {

namespace {

constexpr uint8_t kPsf1Magic[2] = {0x36, 0x04};
constexpr uint8_t kPsf1Mode512 = 0x01, kPsf1ModeHasTable = 0x02, kPsf1ModeSeq = 0x04;
constexpr uint8_t kPsf2Magic[4] = {0x72, 0xB5, 0x4A, 0x86};
constexpr uint32_t kPsf2HasTable = 0x01;

// Reads a little-endian number; the caller makes sure that four bytes are there. Each char goes
// through uint8_t first, since a signed char of 0x80 or more would otherwise spread its sign over
// the higher bytes.
uint32_t Le32(const std::string& d, size_t at) {
    return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
           uint32_t(uint8_t(d[at + 3])) << 24;
}

// The whole file, through zlib so that gzipped and plain files both read.
bool ReadAll(const std::string& path, std::string& data) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) data.append(buf, size_t(n));
    // gzread gives 0 at the end of the data and a negative number on an error, so a read that
    // broke off midway counts as a failure even though data already holds its first part.
    bool ok = n == 0;
    gzclose(f);
    return ok;
}

// Takes the first mapping of a character: fonts list the exact glyph first.
void Map(PsfFont& font, char32_t c, int glyph) { font.unicode.emplace(c, glyph); }

// Relies on LoadPsf having seen at least the four header bytes. The size check comes before
// anything is stored: 256 glyphs of 16 rows need 4 + 256 * 16 = 4100 bytes.
bool ParsePsf1(const std::string& d, PsfFont& font) {
    const uint8_t mode = uint8_t(d[2]);
    const int height = uint8_t(d[3]);
    const int count = mode & kPsf1Mode512 ? 512 : 256;
    size_t at = 4;
    if (height == 0 || d.size() < at + size_t(count) * height) return false;
    font.width = 8;
    font.height = height;
    for (int g = 0; g < count; ++g, at += size_t(height))
        font.glyphs.emplace_back(d.begin() + long(at), d.begin() + long(at + size_t(height)));
    if (!(mode & (kPsf1ModeHasTable | kPsf1ModeSeq))) return true;
    bool sequence = false;
    // The table is a run of 16-bit little-endian values, glyph after glyph, with 0xFFFF closing
    // each glyph's list. A table that ends early is accepted: the glyphs it did not reach simply
    // have no characters.
    for (int g = 0; g < count && at + 1 < d.size(); at += 2) {
        const uint16_t u = uint16_t(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8);
        if (u == 0xFFFF) {
            ++g;
            sequence = false;
        } else if (u == 0xFFFE) {
            sequence = true;  // combining sequences follow: not one character
        } else if (!sequence) {
            Map(font, u, g);
        }
    }
    return true;
}

bool ParsePsf2(const std::string& d, PsfFont& font) {
    if (d.size() < 32) return false;
    const uint32_t headerSize = Le32(d, 8), flags = Le32(d, 12), count = Le32(d, 16);
    const uint32_t bytesPerGlyph = Le32(d, 20), height = Le32(d, 24), width = Le32(d, 28);
    // With a width of at most 8 a row is one byte, so the bytes of a glyph must equal its height;
    // the rest of the code indexes glyphs by row on that basis.
    if (width == 0 || width > 8 || height == 0 || bytesPerGlyph != height || count == 0 || count > 65536) return false;
    // The glyphs begin where the header says it ends, which may be beyond the 32 bytes read here.
    size_t at = headerSize;
    if (d.size() < at + size_t(count) * bytesPerGlyph) return false;
    font.width = int(width);
    font.height = int(height);
    for (uint32_t g = 0; g < count; ++g, at += bytesPerGlyph)
        font.glyphs.emplace_back(d.begin() + long(at), d.begin() + long(at + bytesPerGlyph));
    if (!(flags & kPsf2HasTable)) return true;
    bool sequence = false;
    // Here the table is UTF-8, in which the bytes 0xFF and 0xFE cannot occur, so they serve as the
    // end of a glyph's list and the start of a sequence.
    for (uint32_t g = 0; g < count && at < d.size();) {
        const uint8_t b = uint8_t(d[at]);
        if (b == 0xFF) {
            ++g;
            ++at;
            sequence = false;
            continue;
        }
        if (b == 0xFE) {
            sequence = true;
            ++at;
            continue;
        }
        // One UTF-8 character.
        int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (at + size_t(length) > d.size()) break;
        // The shift leaves the payload bits of the lead byte, and each further byte adds six. For
        // E2 96 BA the length is 3, the mask 0x0F, and c goes 0x2, 0x96, 0x25BA.
        char32_t c = length == 1 ? b : b & (0x7F >> length);
        for (int i = 1; i < length; ++i) c = c << 6 | (uint8_t(d[at + size_t(i)]) & 0x3F);
        at += size_t(length);
        if (!sequence) Map(font, c, int(g));
    }
    return true;
}

// Shapes a font may hold in place of the PC's own.
struct Alternative {
    char32_t wanted, instead;
};
// Order is preference: for 0x25BA, 0x25B6 is tried before 0x25B8.
constexpr Alternative kAlternatives[] = {
    {0x25BA, 0x25B6}, {0x25BA, 0x25B8}, {0x25C4, 0x25C0}, {0x25C4, 0x25C2},
};
constexpr char32_t kReplacement = 0xFFFD;

int CoverageOf(const PsfFont& font) {
    int covered = 0;
    for (int code = 1; code < 256; ++code) covered += font.unicode.count(pc::Cp437ToUnicode(uint8_t(code))) ? 1 : 0;
    return covered;
}

}  // namespace

// When the file cannot be read, font keeps its old contents; when it is read but rejected, font is
// left empty, as both parsers check sizes before they store anything. The text in why is set only
// on failure.
bool LoadPsf(const std::string& path, PsfFont& font, std::string& why) {
    std::string data;
    if (!ReadAll(path, data)) {
        why = path + ": cannot be read";
        return false;
    }
    font = PsfFont{};
    bool ok = false;
    if (data.size() >= 4 && std::memcmp(data.data(), kPsf1Magic, 2) == 0)
        ok = ParsePsf1(data, font);
    else if (data.size() >= 32 && std::memcmp(data.data(), kPsf2Magic, 4) == 0)
        ok = ParsePsf2(data, font);
    if (!ok) why = path + ": not a console font of 8 dots or less";
    return ok;
}

CharacterSet CharacterSetFrom(const PsfFont& font, const std::string& source) {
    CharacterSet set;
    set.height = font.height;
    set.source = source;
    auto glyphOf = [&font](char32_t c) -> const std::vector<uint8_t>* {
        auto it = font.unicode.find(c);
        return it != font.unicode.end() && it->second < int(font.glyphs.size()) ? &font.glyphs[size_t(it->second)]
                                                                                 : nullptr;
    };
    for (int code = 0; code < 256; ++code) {
        const char32_t c = pc::Cp437ToUnicode(uint8_t(code));
        // Code 0 skips the lookup and the replacement glyph, and so ends up as blank rows.
        const std::vector<uint8_t>* g = code == 0 ? nullptr : glyphOf(c);
        for (const Alternative& a : kAlternatives)
            if (!g && a.wanted == c) g = glyphOf(a.instead);
        if (!g && code != 0) g = glyphOf(kReplacement);
        // The rows are copied, so the set stays valid after the font is gone; FindPcFonts depends
        // on this, its font being a local of the loop.
        set.glyph[size_t(code)] = g ? *g : std::vector<uint8_t>(size_t(font.height), 0);
    }
    return set;
}

std::vector<std::string> ConsoleFontDirs() { return {"/usr/share/consolefonts", "/usr/share/kbd/consolefonts"}; }

// Every name is tried in every directory, and one usable font is needed for each height. On false,
// fonts may still hold the sets of the heights that were found.
bool FindPcFonts(const std::vector<std::string>& dirs, PcFonts& fonts, std::string& why) {
    // The VGA fonts of code page 437's shape, the fullest first.
    struct Wanted {
        int height;
        CharacterSet* into;
        std::vector<const char*> names;
    };
    const Wanted wanted[] = {
        {16, &fonts.vga16, {"default8x16.psf.gz", "Uni2-VGA16.psf.gz", "Lat15-VGA16.psf.gz"}},
        {14, &fonts.ega14, {"Uni2-VGA14.psf.gz", "Uni1-VGA14.psf.gz", "Lat15-VGA14.psf.gz"}},
        {8, &fonts.cga8, {"Uni2-VGA8.psf.gz", "Uni1-VGA8.psf.gz", "Lat15-VGA8.psf.gz"}},
    };
    std::string missing;
    for (const Wanted& w : wanted) {
        // Starting below zero lets a font that covers no code at all still be taken when there is
        // nothing better.
        int best = -1;
        for (const char* name : w.names) {
            for (const std::string& dir : dirs) {
                const std::string path = dir + "/" + name;
                std::error_code ec;
                if (!std::filesystem::exists(path, ec)) continue;
                PsfFont font;
                std::string ignored;
                if (!LoadPsf(path, font, ignored) || font.height != w.height || font.width != 8) continue;
                int coverage = CoverageOf(font);
                // Strictly greater, so on equal coverage the earlier name wins, and for one name
                // the earlier directory.
                if (coverage > best) {
                    best = coverage;
                    *w.into = CharacterSetFrom(font, path);
                }
            }
        }
        if (best < 0) missing += (missing.empty() ? "" : ", ") + std::to_string(w.height) + "-line";
    }
    if (!missing.empty()) {
        why = "no VGA console font (" + missing +
              ") in /usr/share/consolefonts; install the packages console-setup-linux and console-data";
        return false;
    }
    return true;
}

}  // namespace frontend::window
