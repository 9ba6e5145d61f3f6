/*
 * Builds host streams in two encodings at once: the generators at the end drive a StreamWriter,
 * and each of its calls appends the matching bytes to both strings of one Streams value. The two
 * strings describe the same screen work but usually differ in length, so byte counts must name the
 * string they measure.
 */
#include "bench/streams.h"

#include <random>

#include "pc/ascii.h"

namespace bench {

namespace {

// The terminal's colours at start: cyan labels, green fields.
constexpr std::string_view kVtProtected = "\x1b[36m";
constexpr std::string_view kVtUnprotected = "\x1b[32m";

}  // namespace

void StreamWriter::Text(std::string_view printable) {
    out_.brantel += printable;
    out_.vt100 += printable;
}

void StreamWriter::NewLine() {
    Text("\r\n");
}

void StreamWriter::Clear() {
    out_.brantel += char(ascii::ESC);
    out_.brantel += '+';
    out_.vt100 += "\x1b[H\x1b[2J";
    // Clearing also returns the terminal to protected writing, so the VT100 side needs the label
    // colour set again.
    out_.vt100 += kVtProtected;
}

void StreamWriter::MoveTo(int row, int column) {
    out_.brantel += char(ascii::ESC);
    out_.brantel += '=';
    // Coordinates travel as one character offset by 31, which keeps them printable: row 24, column
    // 1 becomes '7' and a space.
    out_.brantel += char(31 + row);
    out_.brantel += char(31 + column);
    out_.vt100 += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

void StreamWriter::Protected() {
    out_.brantel += char(ascii::ESC);
    out_.brantel += '\'';
    out_.vt100 += kVtProtected;
}

void StreamWriter::Unprotected() {
    out_.brantel += char(ascii::ESC);
    out_.brantel += '&';
    out_.vt100 += kVtUnprotected;
}

void StreamWriter::Byte(uint8_t b) {
    out_.brantel += char(b);
    const uint8_t ch = b & 0x7F;  // the terminal takes seven bits
    if (ch >= 0x20 && ch < ascii::DEL) {
        // The masked value goes out here while the other stream keeps the eighth bit: 0xC1 there
        // is 'A' here.
        out_.vt100 += char(ch);
    } else if (ch == ascii::CR || ch == ascii::LF || ch == ascii::BS) {
        out_.vt100 += char(ch);
    } else if (ch == ascii::FF || ch == ascii::SUB) {
        out_.vt100 += "\x1b[H\x1b[2J";
        out_.vt100 += kVtProtected;
    }
    // Every other control does nothing on the terminal: nothing for the VT100.
}

Streams ScrollingText(int lines) {
    StreamWriter w;
    for (int i = 0; i < lines; ++i) {
        w.Text("The quick brown fox jumps over the lazy dog " + std::to_string(i));
        w.NewLine();
    }
    return w.Out();
}

Streams FormPage(int rows) {
    StreamWriter w;
    w.Clear();
    for (int row = 1; row <= rows; ++row) {
        w.MoveTo(row, 1);
        w.Protected();
        w.Text("Label " + std::to_string(row) + ": ");
        w.Unprotected();
        w.Text(std::string(40, 'x'));
    }
    return w.Out();
}

Streams RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    StreamWriter w;
    // Only accepted bytes advance i, so the brantel string holds exactly count bytes however many
    // draws are rejected.
    for (size_t i = 0; i < count;) {
        const auto b = uint8_t(byte(random));
        const uint8_t ch = b & 0x7F;
        if (ch == ascii::ESC || ch == ascii::VT || ch == ascii::DLE || ch == ascii::BEL || ch == ascii::ETX) continue;
        w.Byte(b);
        ++i;
    }
    return w.Out();
}

}  // namespace bench
