// Keys by name, for programs that drive the PC as a user at the keyboard
// would: Enter, Tab, Backspace, Esc, Space, F1..F12, Up, Down, Left, Right,
// Home, End, PgUp, PgDn, Ins, Del or one character, after any of Shift-,
// Ctrl- and Alt- (Shift-F1, Alt-X, Ctrl-Home). Case does not matter.
//
// The table is header-only and needs nothing but the key event (a leaf),
// so that brantel-ctl's help names the same keys the control server takes.
#pragma once

#include <string_view>

#include "frontend/key_event.h"

namespace frontend {

struct KeyName {
    std::string_view name;   // the name the help gives
    std::string_view alias;  // another spelling taken, or empty
    TermKey key;             // TermKey::Text: Space, the character ' '
};

inline constexpr KeyName kKeyNames[] = {
    {"Enter", "Return", TermKey::Enter},  {"Tab", "", TermKey::Tab},
    {"Backspace", "", TermKey::Backspace}, {"Esc", "Escape", TermKey::Escape},
    {"Space", "", TermKey::Text},
    {"F1", "", TermKey::F1},   {"F2", "", TermKey::F2},   {"F3", "", TermKey::F3},
    {"F4", "", TermKey::F4},   {"F5", "", TermKey::F5},   {"F6", "", TermKey::F6},
    {"F7", "", TermKey::F7},   {"F8", "", TermKey::F8},   {"F9", "", TermKey::F9},
    {"F10", "", TermKey::F10}, {"F11", "", TermKey::F11}, {"F12", "", TermKey::F12},
    {"Up", "", TermKey::Up},   {"Down", "", TermKey::Down}, {"Left", "", TermKey::Left},
    {"Right", "", TermKey::Right}, {"Home", "", TermKey::Home}, {"End", "", TermKey::End},
    {"PgUp", "PageUp", TermKey::PageUp}, {"PgDn", "PageDown", TermKey::PageDown},
    {"Ins", "Insert", TermKey::Insert},  {"Del", "Delete", TermKey::Delete},
};

// The modifier prefixes, in any order and any number.
struct KeyModifierName {
    std::string_view prefix;
    uint8_t mod;  // termmod bit
};
inline constexpr KeyModifierName kKeyModifierNames[] = {
    {"Shift-", termmod::kShift}, {"Ctrl-", termmod::kCtrl}, {"Alt-", termmod::kAlt}};

}  // namespace frontend
