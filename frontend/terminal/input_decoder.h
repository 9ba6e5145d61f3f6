// The bytes a user's terminal sends, decoded into key events: UTF-8 text,
// control characters, the xterm/VT220/rxvt/linux escape sequences, the ESC
// prefix of Alt, and the kitty keyboard protocol's CSI u reports with
// press, repeat and release; and the terminal's replies (focus, kitty
// flags, device attributes, mode reports). It touches no terminal: tests
// feed bytes and a clock in ms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/key_event.h"

namespace frontend {

// One thing the decoder found in the input.
struct TermInput {
    enum Kind : uint8_t { Key, FocusIn, FocusOut, KittyFlags, DeviceAttributes, SecondaryAttributes, ModeReport };
    Kind kind = Key;
    TermKeyEvent key;
    int value = 0;    // KittyFlags: the flags the terminal reported; ModeReport: the mode;
                      // SecondaryAttributes: the terminal's identity (its first number)
    int setting = 0;  // ModeReport (DECRPM): 0 unknown, 1 set, 2 reset, 3 always set, 4 always reset
};

class TermInputDecoder {
public:
    // A lone ESC is the Esc key when nothing follows within this time; a
    // started escape sequence is given up after the second one.
    static constexpr int64_t kEscapeWaitMs = 30;
    static constexpr int64_t kSequenceWaitMs = 500;

    // Decodes bytes that arrived at nowMs; an unfinished sequence is kept.
    void Feed(std::string_view bytes, int64_t nowMs, std::vector<TermInput>& out);
    // Settles what has waited long enough: a lone ESC becomes Esc, ESC with
    // one character Alt with it, anything longer is dropped.
    void Expire(int64_t nowMs, std::vector<TermInput>& out);
    // When Expire has something to settle, or -1.
    int64_t Deadline() const;
    bool Pending() const { return !pending_.empty(); }
    void Reset() { pending_.clear(); }

    // A sequence from the terminal's description (terminfo) for a key, tried
    // before the built-in rules.
    void AddSequence(std::string bytes, TermKey key, uint8_t mods = 0);

private:
    enum class Parse { Done, Incomplete, Invalid };
    Parse ParseOne(std::string_view s, size_t& used, std::vector<TermInput>& out, bool final);
    Parse ParseEscape(std::string_view s, size_t& used, std::vector<TermInput>& out, bool final);
    Parse ParseCsi(std::string_view s, size_t& used, std::vector<TermInput>& out);
    Parse ParseSs3(std::string_view s, size_t& used, std::vector<TermInput>& out);
    Parse ParseText(std::string_view s, size_t& used, std::vector<TermInput>& out);
    void Drain(int64_t nowMs, std::vector<TermInput>& out, bool final);

    struct Sequence {
        std::string bytes;
        TermKey key;
        uint8_t mods;
    };
    std::vector<Sequence> sequences_;
    std::string pending_;
    int64_t pendingSince_ = 0;
};

}  // namespace frontend
