// A key with its modifiers, as a front end sees it before the PC does: the
// terminal's decoder, the window and the key names all speak it, and the
// BIOS key mapping (frontend/bios_key_map.h) turns it into the PC's code.
// A leaf header: it includes nothing of any room.
#pragma once

#include <cstdint>

namespace frontend {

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

}  // namespace frontend
