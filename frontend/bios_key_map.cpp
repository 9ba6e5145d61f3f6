#include "frontend/bios_key_map.h"

#include "pc/ascii.h"
#include "pc/bios_keys.h"
#include "pc/cp437.h"

namespace pc {

bool BiosKeyFor(const TermKeyEvent& e, KeyCode& key) {
    if (e.type == TermKeyEvent::Release) return false;
    const bool alt = e.mods & termmod::kAlt, ctrl = e.mods & termmod::kCtrl, shift = e.mods & termmod::kShift;
    auto set = [&key](int ch, int scan) {
        key = {uint8_t(ch), uint8_t(scan)};
        return true;
    };
    // The cursor and editing keys: plain, with Ctrl, with Alt.
    struct Editing {
        TermKey k;
        uint8_t plain, ctrl, alt;
    };
    static constexpr Editing kEditing[] = {
        {TermKey::Home, scan::kHome, scan::kCtrlHome, scan::kAltHome},
        {TermKey::Up, scan::kUp, scan::kCtrlUp, scan::kAltUp},
        {TermKey::PageUp, scan::kPgUp, scan::kCtrlPgUp, scan::kAltPgUp},
        {TermKey::Left, scan::kLeft, scan::kCtrlLeft, scan::kAltLeft},
        {TermKey::Begin, scan::kCenter, scan::kCtrlCenter, 0},
        {TermKey::Right, scan::kRight, scan::kCtrlRight, scan::kAltRight},
        {TermKey::End, scan::kEnd, scan::kCtrlEnd, scan::kAltEnd},
        {TermKey::Down, scan::kDown, scan::kCtrlDown, scan::kAltDown},
        {TermKey::PageDown, scan::kPgDn, scan::kCtrlPgDn, scan::kAltPgDn},
        {TermKey::Insert, scan::kIns, scan::kCtrlIns, scan::kAltIns},
        {TermKey::Delete, scan::kDel, scan::kCtrlDel, scan::kAltDel},
    };
    for (const Editing& ed : kEditing) {
        if (ed.k != e.key) continue;
        int scan = alt ? ed.alt : ctrl ? ed.ctrl : ed.plain;
        return scan != 0 && set(0, scan);
    }
    if (e.key >= TermKey::F1 && e.key <= TermKey::F12) {
        using namespace scan;
        static constexpr uint8_t kFunction[4][12] = {
            {kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12},
            {kShiftF1, kShiftF2, kShiftF3, kShiftF4, kShiftF5, kShiftF6, kShiftF7, kShiftF8, kShiftF9, kShiftF10,
             kShiftF11, kShiftF12},
            {kCtrlF1, kCtrlF2, kCtrlF3, kCtrlF4, kCtrlF5, kCtrlF6, kCtrlF7, kCtrlF8, kCtrlF9, kCtrlF10, kCtrlF11,
             kCtrlF12},
            {kAltF1, kAltF2, kAltF3, kAltF4, kAltF5, kAltF6, kAltF7, kAltF8, kAltF9, kAltF10, kAltF11, kAltF12},
        };
        return set(0, kFunction[alt ? 3 : ctrl ? 2 : shift ? 1 : 0][int(e.key) - int(TermKey::F1)]);
    }
    switch (e.key) {
        case TermKey::Enter: return alt ? set(0, scan::kEnter) : set(ctrl ? ascii::LF : ascii::CR, scan::kEnter);
        case TermKey::Tab:
            return alt     ? set(0, scan::kAltTab)
                   : ctrl  ? set(0, scan::kCtrlTab)
                   : shift ? set(0, scan::kTab)
                           : set(ascii::HT, scan::kTab);
        case TermKey::Backspace:
            return alt ? set(0, scan::kBackspace) : set(ctrl ? ascii::DEL : ascii::BS, scan::kBackspace);
        case TermKey::Escape: return alt ? set(0, scan::kEsc) : set(ascii::ESC, scan::kEsc);
        case TermKey::Text: break;
        default: return false;
    }
    const char32_t c = e.text;
    if (alt) {
        if (c < 128 && AltLetterScan(char(c))) return set(0, AltLetterScan(char(c)));
        switch (c) {
            case '1': return set(0, scan::kAlt1);
            case '2': return set(0, scan::kAlt2);
            case '3': return set(0, scan::kAlt3);
            case '4': return set(0, scan::kAlt4);
            case '5': return set(0, scan::kAlt5);
            case '6': return set(0, scan::kAlt6);
            case '7': return set(0, scan::kAlt7);
            case '8': return set(0, scan::kAlt8);
            case '9': return set(0, scan::kAlt9);
            case '0': return set(0, scan::kAlt0);
            case '-': return set(0, scan::kAltMinus);
            case '=': return set(0, scan::kAltEquals);
            case '[': return set(0, scan::kAltLeftBracket);
            case ']': return set(0, scan::kAltRightBracket);
            case ';': return set(0, scan::kAltSemicolon);
            case '\'': return set(0, scan::kAltQuote);
            case '`': return set(0, scan::kAltBackquote);
            case '\\': return set(0, scan::kAltBackslash);
            case ',': return set(0, scan::kAltComma);
            case '.': return set(0, scan::kAltPeriod);
            case '/': return set(0, scan::kAltSlash);
            case ' ': return set(' ', scan::kSpace);
            default: return false;
        }
    }
    if (ctrl) {
        char32_t l = c >= 'A' && c <= 'Z' ? c + 32 : c;
        if (l >= 'a' && l <= 'z') return set(int(l - 'a' + 1), CharacterKeyScan(int(l)));
        switch (l) {
            case '@': case '2': case ' ': return set(0, CharacterKeyScan('2'));
            case '[': return set(ascii::ESC, CharacterKeyScan('['));
            case '\\': return set(ascii::FS, CharacterKeyScan('\\'));
            case ']': return set(ascii::GS, CharacterKeyScan(']'));
            case '^': case '6': return set(ascii::RS, CharacterKeyScan('6'));
            case '_': case '-': return set(ascii::US, CharacterKeyScan('-'));
            default: return false;
        }
    }
    int code = UnicodeToCp437(c);
    if (code <= 0) return false;
    return set(code, CharacterKeyScan(code));
}

}  // namespace pc
