/*
 * Turns the page's key presses and releases into shift flags and key strokes for the PC's
 * keyboard. A press is first looked up in one table by its DOM code: a shift key only changes the
 * held flags, while another key becomes a TermKeyEvent that BiosKeyFor translates. Keys the table
 * does not name take their character from the key's place or from what the layout typed. The held
 * flags live in shifts_ and are synced to the input before a stroke is given, so the order in Down
 * matters. Releases count for shift keys alone.
 */
#include "frontend/web/web_keys.h"

#include <string>

#include "frontend/bios_key_map.h"
#include "pc/bios_keys.h"

namespace frontend::web {

namespace {

using pc::shift::kAlt, pc::shift::kCtrl, pc::shift::kLeftShift, pc::shift::kRightShift;
constexpr uint8_t kShiftBits = kLeftShift | kRightShift;

// The last two fields are filled for the keypad's digits and its point alone, and a nonzero
// padDigit is how Down tells Numpad7 from Home, though both carry TermKey::Home. Letter and digit
// keys of the main block are left out on purpose of the lookup: a null entry sends them to the
// character path.
constexpr DomKey kDomKeys[] = {
    {"ShiftLeft", TermKey::None, kLeftShift},   {"ShiftRight", TermKey::None, kRightShift},
    {"ControlLeft", TermKey::None, kCtrl},      {"ControlRight", TermKey::None, kCtrl},
    {"AltLeft", TermKey::None, kAlt},           {"AltRight", TermKey::None, kAlt},
    {"Enter", TermKey::Enter},                  {"NumpadEnter", TermKey::Enter},
    {"Tab", TermKey::Tab},                      {"Backspace", TermKey::Backspace},
    {"Escape", TermKey::Escape},                {"F1", TermKey::F1},
    {"F2", TermKey::F2},                        {"F3", TermKey::F3},
    {"F4", TermKey::F4},                        {"F5", TermKey::F5},
    {"F6", TermKey::F6},                        {"F7", TermKey::F7},
    {"F8", TermKey::F8},                        {"F9", TermKey::F9},
    {"F10", TermKey::F10},                      {"F11", TermKey::F11},
    {"F12", TermKey::F12},                      {"ArrowUp", TermKey::Up},
    {"ArrowDown", TermKey::Down},               {"ArrowLeft", TermKey::Left},
    {"ArrowRight", TermKey::Right},             {"Home", TermKey::Home},
    {"End", TermKey::End},                      {"PageUp", TermKey::PageUp},
    {"PageDown", TermKey::PageDown},            {"Insert", TermKey::Insert},
    {"Delete", TermKey::Delete},                {"PrintScreen", TermKey::PrintScreen},
    {"Pause", TermKey::Pause},                  {"ScrollLock", TermKey::ScrollLock},
    {"CapsLock", TermKey::CapsLock},            {"NumLock", TermKey::NumLock},
    {"Numpad7", TermKey::Home, 0, '7', pc::scan::kHome},
    {"Numpad8", TermKey::Up, 0, '8', pc::scan::kUp},
    {"Numpad9", TermKey::PageUp, 0, '9', pc::scan::kPgUp},
    {"Numpad4", TermKey::Left, 0, '4', pc::scan::kLeft},
    {"Numpad5", TermKey::Begin, 0, '5', pc::scan::kCenter},
    {"Numpad6", TermKey::Right, 0, '6', pc::scan::kRight},
    {"Numpad1", TermKey::End, 0, '1', pc::scan::kEnd},
    {"Numpad2", TermKey::Down, 0, '2', pc::scan::kDown},
    {"Numpad3", TermKey::PageDown, 0, '3', pc::scan::kPgDn},
    {"Numpad0", TermKey::Insert, 0, '0', pc::scan::kIns},
    {"NumpadDecimal", TermKey::Delete, 0, '.', pc::scan::kDel},
};

// The character of a one-character DOM key, else 0.
char32_t OneCharacter(std::string_view key) {
    if (key.empty()) return 0;
    const uint8_t b = uint8_t(key[0]);
    // The length the first UTF-8 byte promises must be the whole string, which keeps out named
    // keys: "Enter" begins with a one-byte character but has five bytes, so it gives 0.
    const size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (key.size() != length) return 0;
    // Keeps the payload bits of the first byte. For é, bytes C3 A9, the mask is 0x7F >> 2 = 0x1F,
    // leaving 3; the loop then makes 3 << 6 | 0x29 = 0xE9.
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) c = c << 6 | (uint8_t(key[k]) & 0x3F);
    return c;
}

// The unshifted character of a letter or digit key by its place (KeyA,
// Digit1), which Ctrl and Alt take whatever the layout makes of it.
char32_t PlaceCharacter(std::string_view code) {
    // Adding 32 makes the ASCII capital small: "KeyA" gives 'a'.
    if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') return char32_t(code[3] + 32);
    if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9') return char32_t(code[5]);
    return 0;
}

}  // namespace

const DomKey* FindDomKey(std::string_view code) {
    for (const DomKey& k : kDomKeys)
        if (k.code == code) return &k;
    return nullptr;
}

uint8_t WebKeys::Flags() const { return shifts_.Flags(); }

void WebKeys::ReleaseAll(pc::KeyboardInput& input) {
    // The unfinished Alt code is forgotten and AltReleased is not called, so losing the focus in
    // the middle of one types nothing.
    shifts_.held = 0;
    shifts_.ForgetAltCode();
    shifts_.Sync(input);
}

void WebKeys::Up(std::string_view code, pc::KeyboardInput& input) {
    const DomKey* k = FindDomKey(code);
    if (!k || !k->shiftBit) return;
    // Either Ctrl or either Alt let go lets go of it: the PC has one flag.
    shifts_.held &= uint8_t(~k->shiftBit);
    shifts_.Sync(input);
    if (k->shiftBit == kAlt) shifts_.AltReleased(input);
}

void WebKeys::Down(std::string_view code, std::string_view key, Locks locks, bool repeat, pc::KeyboardInput& input) {
    // The locks are replaced by what this press reports, so a lock changed while the page was not
    // looking is right again at the next key.
    shifts_.locks = uint8_t((locks.caps ? pc::shift::kCapsLock : 0) | (locks.num ? pc::shift::kNumLock : 0));
    const DomKey* k = FindDomKey(code);
    // AltGr types characters: the right Alt of such a layout is no Alt.
    if (k && k->shiftBit && !(k->shiftBit == kAlt && key == "AltGraph")) {
        // Only a fresh press of Alt starts a new code. The repeats of an Alt held down find the
        // flag already set and leave the digits collected so far alone.
        if (k->shiftBit == kAlt && !(shifts_.held & kAlt)) shifts_.ForgetAltCode();
        shifts_.held |= k->shiftBit;
        shifts_.Sync(input);
        return;
    }
    const bool shifted = shifts_.held & kShiftBits, ctrl = shifts_.held & kCtrl, alt = shifts_.held & kAlt;
    shifts_.Sync(input);
    TermKeyEvent e;
    e.type = repeat ? TermKeyEvent::Repeat : TermKeyEvent::Press;
    e.mods = uint8_t((shifted ? termmod::kShift : 0) | (alt ? termmod::kAlt : 0) | (ctrl ? termmod::kCtrl : 0));
    if (k && k->key != TermKey::None) {
        switch (k->key) {
            case TermKey::PrintScreen:
                if (!alt && !repeat) input.PrintScreenKey();  // Alt with it is SysRq
                return;
            case TermKey::Pause:
            case TermKey::ScrollLock:
                if (ctrl && !repeat) input.CtrlBreakKey();
                return;
            case TermKey::CapsLock:
            case TermKey::NumLock:
                return;  // their state comes with every key
            default:
                break;
        }
        if (k->padDigit) {
            // With Alt the digit is collected, not typed; Up finishes the code through
            // AltReleased. The point is no digit and goes on as Alt with Delete.
            if (alt && k->padDigit != '.') {
                shifts_.AltDigit(k->padDigit);
                return;
            }
            // Shift reverses Num Lock: with exactly one of them on, Numpad7 gives '7' with the
            // scan code of Home. With both or neither it is Home itself.
            if (locks.num != shifted && !ctrl && !alt) {
                input.KeyStroke({uint8_t(k->padDigit), k->padScan});
                return;
            }
            // Shift has already done its work by reversing Num Lock, so it must not also modify
            // the cursor key.
            e.mods &= uint8_t(~termmod::kShift);
        }
        if (k->key == TermKey::Insert) {
            if (repeat) return;  // the PC's keyboard ignores its repeats
            // Insert is a toggled state as well as a key: the flag flips and is synced first, then
            // the stroke follows below.
            shifts_.insert = !shifts_.insert;
            shifts_.Sync(input);
        }
        e.key = k->key;
    } else {
        const char32_t place = PlaceCharacter(code);
        const char32_t typed = OneCharacter(key);
        e.key = TermKey::Text;
        // On a Cyrillic layout Ctrl with KeyC still means Ctrl-C, as the place decides. Without
        // Ctrl or Alt, or off the letters and digits, the layout's character counts.
        if ((ctrl || alt) && place) {
            e.text = place;
        } else if (typed) {
            e.text = typed;
            e.mods &= uint8_t(~termmod::kShift);  // the character is shifted as typed
        } else {
            return;
        }
    }
    pc::KeyCode bios;
    // A key or combination without a BIOS code gives no stroke.
    if (BiosKeyFor(e, bios)) input.KeyStroke(bios);
}

}  // namespace frontend::web
