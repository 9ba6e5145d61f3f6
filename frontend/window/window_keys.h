// Keys in the window: SDL's key presses and releases become what the PC's
// keyboard gives: BIOS key codes, the shift flags of the held keys and the
// lock states, Print Screen, Ctrl-Break (Ctrl+Pause), the keypad with Num
// Lock and Alt with keypad digits. Typed text comes from SDL's text input,
// so the user's own layout decides the characters.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string_view>

#include "frontend/held_shifts.h"
#include "pc/frontend.h"

namespace frontend::window {

// The character of UTF-8 text at i, moving i past it.
char32_t NextUtf8(std::string_view text, size_t& i);

class WindowKeys {
public:
    enum class Action { None, Paste };

    // A key-down, key-up or text-input event.
    Action Handle(const SDL_Event& event, pc::FrontEndInput& input);
    // Keys released while the window did not have the focus are never
    // reported: nothing is held any more.
    void FocusLost(pc::FrontEndInput& input);
    // Pasted text typed key by key (CR LF or LF as Enter).
    static void Type(std::string_view utf8, pc::FrontEndInput& input);
    uint8_t Flags() const;

private:
    void KeyDown(const SDL_KeyboardEvent& key, pc::FrontEndInput& input, Action& action);
    // The right Alt is Alt on some layouts and AltGr on others, and SDL
    // reports both alike: a character key with only the right Alt held
    // waits for its text. Its own character (or none) makes it Alt with
    // the key; another character was typed through AltGr.
    void SendPendingAlt(pc::FrontEndInput& input);
    // The Insert key toggles once when pressed: the PC's keyboard ignores
    // its repeats. False for a repeat, which gives no key either.
    bool ToggleInsert(const SDL_KeyboardEvent& key, pc::FrontEndInput& input);

    HeldShifts shifts_;
    bool leftAlt_ = false, rightAlt_ = false;
    char32_t pendingAlt_ = 0;  // the character key waiting for its text
    bool textTaken_ = false;  // the last key-down was sent: drop its text
};

}  // namespace frontend::window
