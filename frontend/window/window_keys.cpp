/*
 * Turns SDL key events into BIOS key strokes and shift flags. Each event enters through Handle: a
 * key-down is either sent from its scan code at once or left for the text event that follows it,
 * so that the keyboard layout picks the character. Two pieces of state tie key-downs to texts:
 * textTaken_ drops the text of a key already sent, and pendingAlt_ holds a key pressed with the
 * right Alt until its text, or some other event, settles what it was. Flag changes are synced to
 * the input before the key stroke they affect.
 */
#include "frontend/window/window_keys.h"

#include <array>
#include <string>

#include "frontend/bios_key_map.h"
#include "frontend/key_names.h"
#include "pc/bios_keys.h"

namespace frontend::window {

namespace {

constexpr uint8_t kShiftBits = pc::shift::kLeftShift | pc::shift::kRightShift;

// Gives 0 for keys that are no modifier, and for AltGr as well, so AltGr never enters the held
// flags and the text typed with it is not dropped as an Alt combination.
uint8_t ModifierBit(const SDL_Keysym& key) {
    // AltGr (right Alt as the third level of a layout) types characters.
    if (key.scancode == SDL_SCANCODE_RALT && key.sym == SDLK_MODE) return 0;
    switch (key.scancode) {
        case SDL_SCANCODE_LSHIFT: return pc::shift::kLeftShift;
        case SDL_SCANCODE_RSHIFT: return pc::shift::kRightShift;
        case SDL_SCANCODE_LCTRL:
        case SDL_SCANCODE_RCTRL: return pc::shift::kCtrl;
        case SDL_SCANCODE_LALT:
        case SDL_SCANCODE_RALT: return pc::shift::kAlt;
        default: return 0;
    }
}

// Read afresh from the modifier state of each key event instead of counting presses, so a lock
// toggled while another window had the focus is right again at the next key.
uint8_t LocksOf(uint16_t mod) {
    uint8_t f = 0;
    if (mod & KMOD_CAPS) f |= pc::shift::kCapsLock;
    if (mod & KMOD_NUM) f |= pc::shift::kNumLock;
    if (mod & KMOD_SCROLL) f |= pc::shift::kScrollLock;
    return f;
}

// The named keys (frontend/key_names.h) by SDL's scan code: SDL calls each
// by its name or its other spelling (Return, Escape, PageUp ...).
TermKey NamedKey(SDL_Scancode s) {
    // Built once, on the first call, since looking up names for each key press would be wasteful.
    static const std::array<TermKey, SDL_NUM_SCANCODES> kByScancode = [] {
        std::array<TermKey, SDL_NUM_SCANCODES> by{};
        for (const KeyName& k : kKeyNames) {
            if (k.key == TermKey::Text) continue;  // Space comes as text
            for (std::string_view spelling : {k.name, k.alias}) {
                const SDL_Scancode code = SDL_GetScancodeFromName(std::string(spelling).c_str());
                if (!spelling.empty() && code != SDL_SCANCODE_UNKNOWN) by[code] = k.key;
            }
        }
        return by;
    }();
    // The range check keeps a scan code outside SDL's table from indexing past the array.
    return s >= 0 && s < SDL_NUM_SCANCODES ? kByScancode[s] : TermKey::None;
}

// The keypad's digit keys: the digit, the key it is without Num Lock, and
// its scan code.
struct PadKey {
    SDL_Scancode sdl;
    char digit;
    TermKey editing;
    uint8_t scan;
};
constexpr PadKey kPad[] = {
    {SDL_SCANCODE_KP_7, '7', TermKey::Home, pc::scan::kHome},
    {SDL_SCANCODE_KP_8, '8', TermKey::Up, pc::scan::kUp},
    {SDL_SCANCODE_KP_9, '9', TermKey::PageUp, pc::scan::kPgUp},
    {SDL_SCANCODE_KP_4, '4', TermKey::Left, pc::scan::kLeft},
    {SDL_SCANCODE_KP_5, '5', TermKey::Begin, pc::scan::kCenter},
    {SDL_SCANCODE_KP_6, '6', TermKey::Right, pc::scan::kRight},
    {SDL_SCANCODE_KP_1, '1', TermKey::End, pc::scan::kEnd},
    {SDL_SCANCODE_KP_2, '2', TermKey::Down, pc::scan::kDown},
    {SDL_SCANCODE_KP_3, '3', TermKey::PageDown, pc::scan::kPgDn},
    {SDL_SCANCODE_KP_0, '0', TermKey::Insert, pc::scan::kIns},
    {SDL_SCANCODE_KP_PERIOD, '.', TermKey::Delete, pc::scan::kDel},
};

// The keypad's operator keys give their character with their own code.
struct PadOperator {
    SDL_Scancode sdl;
    char ch;
    // 0 means that the key has no code here: KeyDown then takes the one pc::CharacterKeyScan gives
    // for the character.
    uint8_t scan;
};
constexpr PadOperator kPadOperators[] = {
    {SDL_SCANCODE_KP_MULTIPLY, '*', pc::scan::kPadStar},
    {SDL_SCANCODE_KP_MINUS, '-', pc::scan::kPadMinus},
    {SDL_SCANCODE_KP_PLUS, '+', pc::scan::kPadPlus},
    {SDL_SCANCODE_KP_DIVIDE, '/', 0},
};

}  // namespace

uint8_t WindowKeys::Flags() const { return shifts_.Flags(); }

// The waiting key goes out first because SendPendingAlt still reads Shift from the held flags. The
// typed Alt digits are forgotten, not entered, as the release of Alt was never seen.
void WindowKeys::FocusLost(pc::FrontEndInput& input) {
    if (pendingAlt_) SendPendingAlt(input);
    shifts_.held = 0;
    leftAlt_ = rightAlt_ = false;
    shifts_.ForgetAltCode();
    shifts_.Sync(input);
}

WindowKeys::Action WindowKeys::Handle(const SDL_Event& event, pc::FrontEndInput& input) {
    Action action = Action::None;
    // Any event but text shows that the waiting key produced none, so it was Alt with that key.
    // Sending it before the event is handled keeps the keys in order.
    if (pendingAlt_ && event.type != SDL_TEXTINPUT) SendPendingAlt(input);
    switch (event.type) {
        case SDL_KEYDOWN:
            KeyDown(event.key, input, action);
            break;
        case SDL_KEYUP: {
            shifts_.locks = LocksOf(event.key.keysym.mod);
            const uint8_t bit = ModifierBit(event.key.keysym);
            if (bit == pc::shift::kAlt) (event.key.keysym.scancode == SDL_SCANCODE_LALT ? leftAlt_ : rightAlt_) = false;
            // Both Alt keys share one flag, which stays set until the second of them is up.
            if (bit != pc::shift::kAlt || !(leftAlt_ || rightAlt_)) shifts_.held &= uint8_t(~bit);
            shifts_.Sync(input);
            // Only the release of the last Alt ends a code typed on the keypad.
            if (bit == pc::shift::kAlt && !(shifts_.held & pc::shift::kAlt)) shifts_.AltReleased(input);
            break;
        }
        case SDL_TEXTINPUT:
            if (pendingAlt_) {
                const std::string_view text = event.text.text;
                size_t i = 0;
                const char32_t c = text.empty() ? 0 : NextUtf8(text, i);
                // The text must be exactly one character, the waiting key or its capital: with 'a'
                // (97) waiting, "A" (65 + 32 = 97) is its own, while 'q' answered by "@" came
                // through AltGr and is typed without Alt.
                const bool own = i == text.size() && (c == pendingAlt_ || (c >= 'A' && c <= 'Z' && c + 32 == pendingAlt_));
                if (own) {
                    SendPendingAlt(input);
                } else {
                    pendingAlt_ = 0;
                    Type(text, input);
                }
            } else if (!textTaken_ && !(shifts_.held & (pc::shift::kCtrl | pc::shift::kAlt))) Type(event.text.text, input);
            textTaken_ = true;  // one key, one text
            break;
        default:
            break;
    }
    return action;
}

void WindowKeys::KeyDown(const SDL_KeyboardEvent& key, pc::FrontEndInput& input, Action& action) {
    const SDL_Scancode s = key.keysym.scancode;
    shifts_.locks = LocksOf(key.keysym.mod);
    // Taken until shown otherwise: only the character-key branches below clear it. A keypad 7 sent
    // as a key stroke would otherwise arrive a second time as the text "7".
    textTaken_ = true;
    if (const uint8_t bit = ModifierBit(key.keysym)) {
        // A fresh Alt starts a new keypad code; a repeat, or the second Alt while one is held,
        // must not lose the digits typed so far.
        if (bit == pc::shift::kAlt && !(shifts_.held & pc::shift::kAlt)) shifts_.ForgetAltCode();
        if (bit == pc::shift::kAlt) (s == SDL_SCANCODE_LALT ? leftAlt_ : rightAlt_) = true;
        shifts_.held |= bit;
        shifts_.Sync(input);
        return;
    }
    const bool shifted = shifts_.held & kShiftBits, ctrl = shifts_.held & pc::shift::kCtrl, alt = shifts_.held & pc::shift::kAlt;
    TermKeyEvent e;
    e.type = key.repeat ? TermKeyEvent::Repeat : TermKeyEvent::Press;
    e.mods = uint8_t((shifted ? termmod::kShift : 0) | (alt ? termmod::kAlt : 0) | (ctrl ? termmod::kCtrl : 0));
    shifts_.Sync(input);

    if (s == SDL_SCANCODE_PRINTSCREEN) {
        if (!alt && !key.repeat) input.PrintScreenKey();  // Alt with it is SysRq
        return;
    }
    if (s == SDL_SCANCODE_PAUSE || s == SDL_SCANCODE_SCROLLLOCK) {
        if (ctrl && !key.repeat) input.CtrlBreakKey();
        return;
    }
    // Returns before ToggleInsert, so pasting leaves the insert state alone.
    if (s == SDL_SCANCODE_INSERT && shifted && !ctrl && !alt) {
        action = Action::Paste;
        return;
    }
    if (s == SDL_SCANCODE_KP_ENTER) {
        e.key = TermKey::Enter;
    } else if (TermKey named = NamedKey(s); named != TermKey::None) {
        e.key = named;
        if (named == TermKey::Insert && !ToggleInsert(key, input)) return;
    } else {
        for (const PadKey& p : kPad) {
            if (p.sdl != s) continue;
            const bool numLock = (shifts_.locks & pc::shift::kNumLock) != 0;
            if (alt && p.digit != '.') {
                shifts_.AltDigit(p.digit);
                return;
            }
            // Shift reverses Num Lock: with the lock on, 7 gives '7' and Shift+7 gives Home; with
            // it off, the other way round.
            if (numLock != shifted && !ctrl && !alt) {
                input.KeyStroke({uint8_t(p.digit), p.scan});
                return;
            }
            e.key = p.editing;
            if (e.key == TermKey::Insert && !ToggleInsert(key, input)) return;
            // Shift has already been used up in choosing the editing key, so Shift+7 with Num Lock
            // on is looked up as plain Home.
            e.mods &= uint8_t(~termmod::kShift);
            break;
        }
        for (const PadOperator& p : kPadOperators) {
            if (p.sdl != s) continue;
            if (!ctrl && !alt) input.KeyStroke({uint8_t(p.ch), p.scan ? p.scan : pc::CharacterKeyScan(p.ch)});
            return;
        }
    }
    if (s == SDL_SCANCODE_RALT) return;  // AltGr: its character comes as text
    if (e.key == TermKey::None) {
        // A character key: its text comes as text input unless Ctrl or Alt
        // is held, when the key itself is sent.
        const SDL_Keycode sym = key.keysym.sym;
        if (!(ctrl || alt) || sym < 32 || sym > 126) {
            textTaken_ = false;
            return;
        }
        e.key = TermKey::Text;
        e.text = char32_t(sym);
        // With Ctrl or the left Alt held there is no doubt that a command is meant, and the key is
        // sent at once.
        if (alt && !ctrl && !leftAlt_) {
            pendingAlt_ = e.text;
            textTaken_ = false;
            return;
        }
    }
    pc::KeyCode code;
    if (BiosKeyFor(e, code)) input.KeyStroke(code);
}

void WindowKeys::SendPendingAlt(pc::FrontEndInput& input) {
    TermKeyEvent e;
    e.key = TermKey::Text;
    e.text = pendingAlt_;
    // Shift is read when the key is sent, so this must run before the next event changes the held
    // flags.
    e.mods = uint8_t(termmod::kAlt | (shifts_.held & kShiftBits ? termmod::kShift : 0));
    pendingAlt_ = 0;
    pc::KeyCode code;
    if (BiosKeyFor(e, code)) input.KeyStroke(code);
}

bool WindowKeys::ToggleInsert(const SDL_KeyboardEvent& key, pc::FrontEndInput& input) {
    if (key.repeat) return false;
    shifts_.insert = !shifts_.insert;
    shifts_.Sync(input);
    return true;
}

// Needs i < text.size(). The first byte sets the length, and its mask keeps the payload bits: C3
// A9 gives 3, then 3 << 6 | 0x29 = 0xE9. The bytes are not validated; a sequence cut short leaves
// i beyond the end, so callers must test with <, not !=.
char32_t NextUtf8(std::string_view text, size_t& i) {
    const uint8_t b = uint8_t(text[i]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length && i + size_t(k) < text.size(); ++k) c = c << 6 | (uint8_t(text[i + size_t(k)]) & 0x3F);
    i += size_t(length);
    return c;
}

// Works from the text alone, not from the held keys, so the Shift of Shift+Insert does not alter
// what is pasted. "a\r\nb" gives three keys: a, Enter, b. A character without a BIOS key is
// skipped.
void WindowKeys::Type(std::string_view utf8, pc::FrontEndInput& input) {
    for (size_t i = 0; i < utf8.size();) {
        const char32_t c = NextUtf8(utf8, i);
        TermKeyEvent e;
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i < utf8.size() && utf8[i] == '\n') ++i;
            e.key = TermKey::Enter;
        } else if (c == '\t') {
            e.key = TermKey::Tab;
        } else {
            e.key = TermKey::Text;
            e.text = c;
        }
        pc::KeyCode code;
        if (BiosKeyFor(e, code)) input.KeyStroke(code);
    }
}

}  // namespace frontend::window
