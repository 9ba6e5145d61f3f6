/*
 * Turns a PC attribute into SGR sequences in two steps: AttributePen resolves it to a Pen for the
 * colour depth, then the Append functions write that Pen as parameters. AttributeSgr starts from a
 * reset, while AppendPenChange compares two pens and may send just the difference. A Pen's colour
 * is one number whose range and flag bits say how it is written, so both steps must agree on that
 * coding.
 */
#include "frontend/terminal/colours.h"

#include <array>
#include <cstring>

#include "pc/pc.h"

namespace frontend {

namespace {

// Levels of the xterm colour cube's six steps.
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

Rgb Palette256(int index) {
    if (index >= 232) {
        // The grey ramp: 232 gives level 8 and 255 gives 238.
        auto v = uint8_t(8 + 10 * (index - 232));
        return {v, v, v};
    }
    int i = index - 16;
    // The offset is a three-digit number in base 6, red first: index 208 gives 192, steps 5, 2, 0,
    // so 255, 135, 0.
    return {uint8_t(kCubeLevels[i / 36]), uint8_t(kCubeLevels[(i / 6) % 6]), uint8_t(kCubeLevels[i % 6])};
}

// The weights add up to 10, so this is ten times the brightness and fit for comparing only.
int Luma(Rgb c) { return 3 * c.r + 6 * c.g + c.b; }

}  // namespace

int Nearest256(Rgb colour) {
    int best = 16;
    long bestDistance = -1;
    for (int i = 16; i < 256; ++i) {
        Rgb p = Palette256(i);
        long dr = long(p.r) - colour.r, dg = long(p.g) - colour.g, db = long(p.b) - colour.b;
        long d = dr * dr + dg * dg + db * db;
        // On a tie the lower index stays.
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

ColourDepth ChooseColourDepth(const char* colorterm, bool rgbFlag, int colours) {
    // These two values win over whatever terminfo says; other values fall through to it.
    if (colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return ColourDepth::TrueColour;
    if (rgbFlag) return ColourDepth::TrueColour;
    if (colours < 0) return ColourDepth::Ansi16;  // no description: assume an ANSI terminal
    if (colours >= 256) return ColourDepth::Palette256;
    if (colours >= 16) return ColourDepth::Ansi16;
    if (colours >= 8) return ColourDepth::Ansi8;
    return ColourDepth::None;
}

Pen AttributePen(uint8_t attr, bool mono, ColourDepth depth) {
    Pen pen;
    // Attribute 0x1E is foreground 14 on background 1. The background has no bright bit, so it
    // stays within 0..7.
    const int fg = attr & (pc::kAttrBright | pc::kAttrColourBits), bg = (attr >> 4) & pc::kAttrColourBits;
    const bool blink = attr & pc::kAttrBlink;
    if (mono) {
        // The monochrome adapter: black on black is blank, black on grey
        // reverse, foreground 1 underlined, the bright bit intense.
        if ((fg & pc::kAttrColourBits) == 0 && bg == 0) return pen;
        if ((fg & pc::kAttrColourBits) == 0 && bg == pc::kAttrColourBits) {
            pen.reverse = true;
        } else {
            pen.underline = (fg & pc::kAttrColourBits) == 1;
            pen.bold = fg & pc::kAttrBright;
        }
        pen.blink = blink;
        // Both colours are still kDefault here, so the depth plays no part in mono.
        return pen;
    }
    switch (depth) {
        case ColourDepth::TrueColour: {
            // The flag keeps 24-bit black apart from palette index 0.
            auto rgb = [](Rgb c) { return Pen::kRgb | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; };
            pen.fg = rgb(PcColour(fg));
            pen.bg = rgb(PcColour(bg));
            break;
        }
        case ColourDepth::Palette256: {
            // The search of the palette is done once per PC colour.
            static const auto kNearest = [] {
                std::array<uint32_t, 16> nearest{};
                for (int i = 0; i < 16; ++i) nearest[size_t(i)] = uint32_t(Nearest256(PcColour(i)));
                return nearest;
            }();
            pen.fg = kNearest[size_t(fg)];
            pen.bg = kNearest[size_t(bg)];
            break;
        }
        case ColourDepth::Ansi16:
            pen.fg = uint32_t(PcToAnsi16(fg));
            pen.bg = uint32_t(PcToAnsi16(bg));
            break;
        case ColourDepth::Ansi8: {
            // Eight colours: bright is bold.
            const int a = PcToAnsi16(fg);
            // PC yellow, 14, is ANSI 11 and becomes bold with colour 3.
            pen.bold = a >= 8;
            pen.fg = uint32_t(a & 7);
            pen.bg = uint32_t(PcToAnsi16(bg));
            break;
        }
        case ColourDepth::None:
            pen.bold = fg & pc::kAttrBright;
            // Without colours, a background brighter than the foreground is shown as reverse;
            // equal brightness stays normal.
            pen.reverse = Luma(PcColour(bg)) > Luma(PcColour(fg));
            break;
    }
    pen.blink = blink;
    return pen;
}

namespace {

// SGR parameters for a colour: base 30 for the foreground, 40 for the
// background.
void AppendColour(std::string& s, uint32_t colour, int base) {
    // The flag values are tested first, as both lie far above the palette indexes. Default is 39
    // or 49.
    if (colour == Pen::kDefault) {
        s += std::to_string(base + 9);
    } else if (colour & Pen::kRgb) {
        s += std::to_string(base + 8) + ";2;" + std::to_string((colour >> 16) & 0xFF) + ';' +
             std::to_string((colour >> 8) & 0xFF) + ';' + std::to_string(colour & 0xFF);
    } else if (colour < 8) {
        s += std::to_string(base + int(colour));
    } else if (colour < 16) {
        // Bright colours have codes of their own, 90..97 and 100..107: foreground 11 gives 30 + 60
        // + 3 = 93.
        s += std::to_string(base + 60 + int(colour) - 8);
    } else {
        s += std::to_string(base + 8) + ";5;" + std::to_string(colour);
    }
}

// The parameters that set pen on top of a reset, each after a ';'.
void AppendFullPen(std::string& s, const Pen& pen) {
    auto add = [&s](const char* p) { (s += ';') += p; };
    if (pen.underline) add("4");
    if (pen.bold) add("1");
    if (pen.reverse) add("7");
    // The comma keeps both steps under the if, so a default colour adds no stray separator.
    if (pen.fg != Pen::kDefault) s += ';', AppendColour(s, pen.fg, 30);
    if (pen.bg != Pen::kDefault) s += ';', AppendColour(s, pen.bg, 40);
    if (pen.blink) add("5");
}

}  // namespace

void AppendPenChange(std::string& out, const Pen* from, const Pen& to) {
    if (from && *from == to) return;
    // Built even when from is known, because its length decides at the end which form is sent.
    std::string reset = "\x1b[0";
    AppendFullPen(reset, to);
    reset += 'm';
    if (!from) {
        out += reset;
        return;
    }
    // Only the parts that differ, each switched off or on by itself.
    std::string change = "\x1b[";
    auto add = [&change](const char* p) {
        // A size of 2 is the bare ESC [, so the first parameter gets no separator.
        if (change.size() > 2) change += ';';
        change += p;
    };
    if (from->underline != to.underline) add(to.underline ? "4" : "24");
    if (from->bold != to.bold) add(to.bold ? "1" : "22");
    if (from->reverse != to.reverse) add(to.reverse ? "7" : "27");
    if (from->fg != to.fg) {
        // Adds the separator alone; AppendColour then writes the number itself.
        add("");
        AppendColour(change, to.fg, 30);
    }
    if (from->bg != to.bg) {
        add("");
        AppendColour(change, to.bg, 40);
    }
    if (from->blink != to.blink) add(to.blink ? "5" : "25");
    change += 'm';
    // From bold red to plain red the change, ESC[22m, beats ESC[0;31m. From bold to a default pen
    // ESC[0m is shorter than ESC[22m, so the reset goes out. A tie also takes the reset.
    out += change.size() < reset.size() ? change : reset;
}

std::string AttributeSgr(uint8_t attr, bool mono, ColourDepth depth) {
    // The leading 0 clears every rendition, so AppendFullPen need only list what is on.
    std::string s = "\x1b[0";
    AppendFullPen(s, AttributePen(attr, mono, depth));
    return s + 'm';
}

}  // namespace frontend
