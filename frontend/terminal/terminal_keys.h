// Keys from the user's terminal: a decoder for the bytes a terminal sends
// (UTF-8 text, control characters, the xterm/VT220/rxvt/linux escape
// sequences, the ESC prefix of Alt, and the kitty keyboard protocol's CSI u
// reports with press, repeat and release), the BIOS key code of each key,
// and a router that turns them into what the PC's keyboard would do.
// None of it touches a terminal: tests feed bytes and a clock in ms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/frontend.h"
#include "pc/keyboard.h"

namespace pc {

// A key as the user's terminal names it.
enum class TermKey : uint8_t {
    None,
    Text,  // a character key; TermKeyEvent::text holds it
    Enter, Tab, Backspace, Escape,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete, Begin,
    PrintScreen, Pause, Menu, CapsLock, NumLock, ScrollLock,
    LeftShift, RightShift, LeftCtrl, RightCtrl, LeftAlt, RightAlt,
    OtherModifier,  // Super, Hyper, Meta, AltGr: not PC shift keys
};

// Modifier bits as the terminal reports them (xterm and kitty: the
// parameter is 1 + these bits).
namespace termmod {
constexpr uint8_t kShift = 1, kAlt = 2, kCtrl = 4, kCapsLock = 64, kNumLock = 128;
}

struct TermKeyEvent {
    enum Type : uint8_t { Press, Repeat, Release };
    Type type = Press;
    TermKey key = TermKey::None;
    char32_t text = 0;       // for TermKey::Text: the character (shifted as typed)
    uint8_t mods = 0;        // termmod bits
    bool escPrefix = false;  // Alt recognised from an ESC in front of the key
    bool kitty = false;      // a kitty keyboard protocol report
};

// One thing the decoder found in the input.
struct TermInput {
    enum Kind : uint8_t { Key, FocusIn, FocusOut, KittyFlags, DeviceAttributes, ModeReport };
    Kind kind = Key;
    TermKeyEvent key;
    int value = 0;    // KittyFlags: the flags the terminal reported; ModeReport: the mode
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

// The BIOS key code (character, scan code) of a key with its modifiers, as
// INT 16h gives it; false when the PC keyboard makes none of it.
bool BiosKeyFor(const TermKeyEvent& event, KeyCode& key);

// Turns key events into BIOS keys and shift flags. With the kitty protocol
// the modifier keys themselves set the shift flags while held. Elsewhere an
// ESC-prefixed key holds Alt for a moment around it, and F12 holds Alt
// (the command menu) until the next key, which is taken with Alt. F11 is the
// print-screen key, Shift-F11 and Ctrl-F11 are Ctrl-Break.
class KeyRouter {
public:
    // How long the ESC prefix holds Alt, so that the program sees it held.
    static constexpr int64_t kAltPulseMs = 100;

    void Handle(const TermInput& input, int64_t nowMs, KeyboardInput& sink);
    void Expire(int64_t nowMs, KeyboardInput& sink);
    int64_t Deadline() const { return pulseUntil_; }
    // Forgets every held key (the terminal was lent to a child program);
    // the next Sync tells the keyboard.
    void Reset();
    // Sends the shift flags when they differ from what was sent last.
    void Sync(KeyboardInput& sink);
    bool MenuHeld() const { return menu_; }
    uint8_t Flags() const;

private:
    void HandleKey(TermKeyEvent e, int64_t nowMs, KeyboardInput& sink);

    uint8_t held_ = 0;   // BIOS bits of the modifier keys held (kitty)
    uint8_t locks_ = 0;  // Caps Lock and Num Lock as the terminal reports them
    bool menu_ = false;
    int64_t pulseUntil_ = -1;
    int lastSent_ = 0;
};

}  // namespace pc
