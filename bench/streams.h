// Host streams for the receive benchmarks: one piece of screen work written
// both in the terminal's own sequences and in VT100's, so that the terminal
// and an independent VT100 parser can be timed on the same work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

struct Streams {
    std::string brantel;  // as the terminal's host sends it
    std::string vt100;    // the same screen work for a VT100
};

// Writes each screen operation into both streams.
class StreamWriter {
public:
    void Text(std::string_view printable);
    void NewLine();              // carriage return, line feed
    void Clear();                // clear the window, cursor home, protected writing
    void MoveTo(int row, int column);  // 1-based
    void Protected();            // protected writing: labels
    void Unprotected();          // unprotected writing: fields
    // A received byte as itself, with the VT100 equivalent of what the
    // terminal does with it (see RandomBytes).
    void Byte(uint8_t b);
    const Streams& Out() const { return out_; }

private:
    Streams out_;
};

// Lines of text with CR LF, scrolling the window.
Streams ScrollingText(int lines);
// A page of a forms application: clear, then on every row an address, a
// protected label and an unprotected field.
Streams FormPage(int rows = 24);
// Random bytes from a fixed seed, except those that start a sequence, a
// tone or a printer action (ESC, VT, DLE, BEL, ETX in any of their two
// 8-bit forms): the rest is text, cursor motion and clearing.
Streams RandomBytes(size_t count, uint32_t seed = 1);

}  // namespace bench
