// The PC's shift flags as a front end that sees key presses and releases
// keeps them (the window, the browser): the modifier keys held, the locks,
// Insert's toggle, told to the PC when they change; and a character typed
// by its code on the keypad with Alt held, typed when Alt is let go.
#pragma once

#include <cstdint>

#include "pc/bios_keys.h"
#include "pc/frontend.h"

namespace frontend {

struct HeldShifts {
    uint8_t held = 0;     // shift-flag bits of the modifier keys held
    uint8_t locks = 0;    // Caps, Num and Scroll Lock
    bool insert = false;  // the Insert key's toggle

    uint8_t Flags() const { return uint8_t(held | locks | (insert ? pc::shift::kInsert : 0)); }
    // Tells the PC the flags when they are not what it was last told.
    void Sync(pc::KeyboardInput& input) {
        if (Flags() != lastSent_) {
            lastSent_ = Flags();
            input.SetShiftFlags(Flags());
        }
    }
    // A keypad digit typed with Alt held: the code so far, below 256.
    void AltDigit(char digit) { altCode_ = ((altCode_ < 0 ? 0 : altCode_) * 10 + (digit - '0')) % 256; }
    bool AltCodeTyped() const { return altCode_ >= 0; }
    // Alt let go: the character of the code, when digits were typed.
    void AltReleased(pc::KeyboardInput& input) {
        if (altCode_ >= 0) input.KeyStroke({uint8_t(altCode_), 0});
        altCode_ = -1;
    }
    void ForgetAltCode() { altCode_ = -1; }

private:
    int lastSent_ = 0;  // the PC starts with no flags
    int altCode_ = -1;
};

}  // namespace frontend
