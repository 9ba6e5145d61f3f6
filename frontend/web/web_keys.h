// Keys in a browser: the page sends each key press and release with the
// DOM's code (the key's place on the keyboard) and key (what the user's
// layout makes of it); these become what the PC's keyboard gives: BIOS key
// codes, the shift flags of the held keys and the lock states, Print
// Screen, Ctrl-Break (Ctrl+Pause), the keypad with Num Lock and Alt with
// keypad digits (the character of that code when Alt is let go).
#pragma once

#include <cstdint>
#include <string_view>

#include "frontend/held_shifts.h"
#include "frontend/key_event.h"
#include "pc/frontend.h"

namespace frontend::web {

// What a DOM code is to the PC: a shift key's flag, a named key, a keypad
// digit (with the key it is without Num Lock and its scan code), or a
// character key (None: its character comes from the DOM key).
struct DomKey {
    std::string_view code;
    TermKey key = TermKey::None;
    uint8_t shiftBit = 0;
    char padDigit = 0;
    uint8_t padScan = 0;
};
// The entry of a DOM code; null for one the table does not name.
const DomKey* FindDomKey(std::string_view code);

class WebKeys {
public:
    // Caps Lock and Num Lock as the browser has them with this key.
    struct Locks {
        bool caps = false, num = false;
    };
    // A key pressed (repeat: held down) and released.
    void Down(std::string_view code, std::string_view key, Locks locks, bool repeat, pc::KeyboardInput& input);
    void Up(std::string_view code, pc::KeyboardInput& input);
    // The page lost the focus or gave the keyboard away: nothing is held.
    void ReleaseAll(pc::KeyboardInput& input);
    uint8_t Flags() const;

private:
    HeldShifts shifts_;
};

}  // namespace frontend::web
