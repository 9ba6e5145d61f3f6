#include "frontend/colours.h"

#include <array>
#include <cstring>

namespace pc {

namespace {

// Bright entries add 0x55 to each channel of the dark ones. Entry 6 breaks the pattern: its green
// is halved, which makes brown rather than dark yellow.
constexpr std::array<Rgb, 16> kPcPalette = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

// The PC orders its colours blue-green-red (bit 0 blue); ANSI red-green-blue.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Levels of the xterm colour cube's six steps.
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// Valid for 16 to 255 only; a lower index would read before the start of kCubeLevels. From 232 on
// come the greys, 8 to 238. Below that the index is a base-6 number: 214 gives 198, digits 5, 3,
// 0, so {255, 175, 0}.
Rgb Palette256(int index) {
    if (index >= 232) {
        auto v = uint8_t(8 + 10 * (index - 232));
        return {v, v, v};
    }
    int i = index - 16;
    return {uint8_t(kCubeLevels[i / 36]), uint8_t(kCubeLevels[(i / 6) % 6]), uint8_t(kCubeLevels[i % 6])};
}

int Luma(Rgb c) { return 3 * c.r + 6 * c.g + c.b; }

}  // namespace

Rgb PcColour(int index) { return kPcPalette[index & 15]; }

// Starts at 16 because terminals let users redefine the first sixteen colours. PC grey, 170 in
// each channel, maps to 248 (168) rather than to the cube's 175. On a tie the lower index stays.
int Nearest256(Rgb colour) {
    int best = 16;
    long bestDistance = -1;
    for (int i = 16; i < 256; ++i) {
        Rgb p = Palette256(i);
        long dr = long(p.r) - colour.r, dg = long(p.g) - colour.g, db = long(p.b) - colour.b;
        long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// The bright bit has the same place in both orders, so only the low three bits are mapped: 9,
// bright blue, becomes 4 + 8 = 12.
int PcToAnsi16(int index) { return kPcToAnsi[index & 7] + (index & 8); }

ColourDepth ChooseColourDepth(const char* colorterm, bool rgbFlag, int colours) {
    if (colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return ColourDepth::TrueColour;
    if (rgbFlag) return ColourDepth::TrueColour;
    if (colours < 0) return ColourDepth::Ansi16;  // no description: assume an ANSI terminal
    // Counts between the steps round down, so that no index exceeds what the terminal has: 88
    // colours give Ansi16.
    if (colours >= 256) return ColourDepth::Palette256;
    if (colours >= 16) return ColourDepth::Ansi16;
    if (colours >= 8) return ColourDepth::Ansi8;
    return ColourDepth::None;
}

std::string AttributeSgr(uint8_t attr, bool mono, ColourDepth depth) {
    std::string s = "\x1b[0";
    const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    const bool blink = attr & 0x80;
    if (mono) {
        // The monochrome adapter: black on black is blank, black on grey
        // reverse, foreground 1 underlined, bit 3 intense.
        if ((fg & 7) == 0 && bg == 0) return s + "m";
        if ((fg & 7) == 0 && bg == 7) {
            s += ";7";
        } else {
            if ((fg & 7) == 1) s += ";4";
            if (fg & 8) s += ";1";
        }
        if (blink) s += ";5";
        return s + "m";
    }
    auto number = [&s](int n) { s += ';' + std::to_string(n); };
    switch (depth) {
        case ColourDepth::TrueColour: {
            Rgb f = PcColour(fg), b = PcColour(bg);
            s += ";38;2";
            number(f.r), number(f.g), number(f.b);
            s += ";48;2";
            number(b.r), number(b.g), number(b.b);
            break;
        }
        case ColourDepth::Palette256: {
            // The search of the palette is done once per PC colour.
            static const auto kNearest = [] {
                std::array<int, 16> nearest{};
                for (int i = 0; i < 16; ++i) nearest[size_t(i)] = Nearest256(PcColour(i));
                return nearest;
            }();
            s += ";38;5";
            number(kNearest[size_t(fg)]);
            s += ";48;5";
            number(kNearest[size_t(bg)]);
            break;
        }
        case ColourDepth::Ansi16: {
            int a = PcToAnsi16(fg);
            number(a < 8 ? 30 + a : 90 + a - 8);
            number(40 + PcToAnsi16(bg));
            break;
        }
        case ColourDepth::Ansi8: {
            int a = PcToAnsi16(fg);
            if (a >= 8) s += ";1";
            number(30 + (a & 7));
            number(40 + PcToAnsi16(bg));
            break;
        }
        case ColourDepth::None:
            if (fg & 8) s += ";1";
            if (Luma(PcColour(bg)) > Luma(PcColour(fg))) s += ";7";
            break;
    }
    if (blink) s += ";5";
    return s + "m";
}

}  // namespace pc
