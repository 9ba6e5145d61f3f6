// The router: key events from the user's terminal become what the PC's
// keyboard would do, local keys and the command menu taken on the way.
#pragma once

#include <cstdint>

#include "frontend/terminal/input_decoder.h"
#include "pc/frontend.h"

namespace frontend {

// Turns key events into BIOS keys and shift flags. With the kitty protocol
// the modifier keys themselves set the shift flags while held. Elsewhere an
// ESC-prefixed key holds Alt for a moment around it, and F12 holds Alt
// (the command menu) until the next key, which is taken with Alt. F11 is the
// print-screen key, Shift-F11 and Ctrl-F11 are Ctrl-Break.
class KeyRouter {
public:
    // How long the ESC prefix holds Alt, so that the program sees it held.
    static constexpr int64_t kAltPulseMs = 100;

    void Handle(const TermInput& input, int64_t nowMs, pc::KeyboardInput& sink);
    void Expire(int64_t nowMs, pc::KeyboardInput& sink);
    int64_t Deadline() const { return pulseUntil_; }
    // Forgets every held key (the terminal was lent to a child program);
    // the next Sync tells the keyboard.
    void Reset();
    // Sends the shift flags when they differ from what was sent last.
    void Sync(pc::KeyboardInput& sink);
    bool MenuHeld() const { return menu_; }
    uint8_t Flags() const;

private:
    void HandleKey(TermKeyEvent e, int64_t nowMs, pc::KeyboardInput& sink);

    uint8_t held_ = 0;   // BIOS bits of the modifier keys held (kitty)
    uint8_t locks_ = 0;  // Caps Lock and Num Lock as the terminal reports them
    bool menu_ = false;
    int64_t pulseUntil_ = -1;
    int lastSent_ = 0;
};

}  // namespace frontend
