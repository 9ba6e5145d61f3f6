// Fuzz target: a session of host bytes, typed keys, held shift keys and
// time passing, on a terminal started in the way the first byte chooses
// (line speed, 25, 43 or 50 rows or a monochrome screen, a printer that
// fails, files that exist, a shell that cannot be run).
//
// Then each step is an op byte, its low three bits the kind, and operands:
//   0  host bytes: a count byte, then that many bytes from the host
//   1  a typed character: the next byte
//   2  an extended key: the next byte is its scan code
//   3  Alt and a letter: 'a' + next byte mod 26
//   4  shift flags held from now on: the next byte
//   5  time passes: ((op >> 3) + 1)^2 * 10 ms, up to about 10 s
//   6  by (op >> 3) mod 3: Print Screen, Ctrl-Break, or a termination
//      signal (the program shuts down as on Alt-X, prompts included)
//   7  typed text (a prompt's answer, a file name): a count byte, then
//      that many characters, Enter included where it is one
// The checks run after every step.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/fuzz_terminal.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    std::string_view Bytes(size_t n) {
        if (n > size - at) n = size - at;
        std::string_view s(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return s;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::KeepInitialState();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    fuzz::FuzzTerminal terminal(fuzz::SetupFromByte(in.Byte()));
    terminal.Check();
    while (in.More() && !terminal.Exited()) {
        const uint8_t op = in.Byte();
        const unsigned arg = op >> 3;
        switch (op & 7) {
            case 0: terminal.Send(in.Bytes(in.Byte())); break;
            case 1: terminal.Type(in.Byte()); break;
            case 2: terminal.Key(in.Byte()); break;
            case 3: terminal.AltKey(char('a' + in.Byte() % 26)); break;
            case 4: terminal.Hold(in.Byte()); break;
            case 5: terminal.Pass((arg + 1) * (arg + 1) * 10); break;
            case 6:
                if (arg % 3 == 0) terminal.PrintScreenKey();
                if (arg % 3 == 1) terminal.CtrlBreak();
                if (arg % 3 == 2) terminal.Terminate();
                break;
            case 7:
                for (char c : in.Bytes(in.Byte())) terminal.Type(uint8_t(c));
                break;
        }
        terminal.Check();
    }
    return 0;
}
