#include "frontend/bios_key_map.h"

#include "pc/ascii.h"
#include "pc/bios_keys.h"
#include "pc/cp437.h"

namespace frontend {

bool BiosKeyFor(const TermKeyEvent& e, pc::KeyCode& key) {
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
        {TermKey::Home, pc::scan::kHome, pc::scan::kCtrlHome, pc::scan::kAltHome},
        {TermKey::Up, pc::scan::kUp, pc::scan::kCtrlUp, pc::scan::kAltUp},
        {TermKey::PageUp, pc::scan::kPgUp, pc::scan::kCtrlPgUp, pc::scan::kAltPgUp},
        {TermKey::Left, pc::scan::kLeft, pc::scan::kCtrlLeft, pc::scan::kAltLeft},
        {TermKey::Begin, pc::scan::kCenter, pc::scan::kCtrlCenter, 0},
        {TermKey::Right, pc::scan::kRight, pc::scan::kCtrlRight, pc::scan::kAltRight},
        {TermKey::End, pc::scan::kEnd, pc::scan::kCtrlEnd, pc::scan::kAltEnd},
        {TermKey::Down, pc::scan::kDown, pc::scan::kCtrlDown, pc::scan::kAltDown},
        {TermKey::PageDown, pc::scan::kPgDn, pc::scan::kCtrlPgDn, pc::scan::kAltPgDn},
        {TermKey::Insert, pc::scan::kIns, pc::scan::kCtrlIns, pc::scan::kAltIns},
        {TermKey::Delete, pc::scan::kDel, pc::scan::kCtrlDel, pc::scan::kAltDel},
    };
    for (const Editing& ed : kEditing) {
        if (ed.k != e.key) continue;
        int scan = alt ? ed.alt : ctrl ? ed.ctrl : ed.plain;
        return scan != 0 && set(0, scan);
    }
    if (e.key >= TermKey::F1 && e.key <= TermKey::F12) {
        using namespace pc::scan;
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
        case TermKey::Enter:
            return alt ? set(0, pc::scan::kEnter) : set(ctrl ? ascii::LF : ascii::CR, pc::scan::kEnter);
        case TermKey::Tab:
            return alt     ? set(0, pc::scan::kAltTab)
                   : ctrl  ? set(0, pc::scan::kCtrlTab)
                   : shift ? set(0, pc::scan::kTab)
                           : set(ascii::HT, pc::scan::kTab);
        case TermKey::Backspace:
            return alt ? set(0, pc::scan::kBackspace) : set(ctrl ? ascii::DEL : ascii::BS, pc::scan::kBackspace);
        case TermKey::Escape: return alt ? set(0, pc::scan::kEsc) : set(ascii::ESC, pc::scan::kEsc);
        case TermKey::Text: break;
        default: return false;
    }
    const char32_t c = e.text;
    if (alt) {
        if (c < 128 && pc::AltLetterScan(char(c))) return set(0, pc::AltLetterScan(char(c)));
        switch (c) {
            case '1': return set(0, pc::scan::kAlt1);
            case '2': return set(0, pc::scan::kAlt2);
            case '3': return set(0, pc::scan::kAlt3);
            case '4': return set(0, pc::scan::kAlt4);
            case '5': return set(0, pc::scan::kAlt5);
            case '6': return set(0, pc::scan::kAlt6);
            case '7': return set(0, pc::scan::kAlt7);
            case '8': return set(0, pc::scan::kAlt8);
            case '9': return set(0, pc::scan::kAlt9);
            case '0': return set(0, pc::scan::kAlt0);
            case '-': return set(0, pc::scan::kAltMinus);
            case '=': return set(0, pc::scan::kAltEquals);
            case '[': return set(0, pc::scan::kAltLeftBracket);
            case ']': return set(0, pc::scan::kAltRightBracket);
            case ';': return set(0, pc::scan::kAltSemicolon);
            case '\'': return set(0, pc::scan::kAltQuote);
            case '`': return set(0, pc::scan::kAltBackquote);
            case '\\': return set(0, pc::scan::kAltBackslash);
            case ',': return set(0, pc::scan::kAltComma);
            case '.': return set(0, pc::scan::kAltPeriod);
            case '/': return set(0, pc::scan::kAltSlash);
            case ' ': return set(' ', pc::scan::kSpace);
            default: return false;
        }
    }
    if (ctrl) {
        char32_t l = c >= 'A' && c <= 'Z' ? c + 32 : c;
        if (l >= 'a' && l <= 'z') return set(int(l - 'a' + 1), pc::CharacterKeyScan(int(l)));
        switch (l) {
            case '@': case '2': case ' ': return set(0, pc::CharacterKeyScan('2'));
            case '[': return set(ascii::ESC, pc::CharacterKeyScan('['));
            case '\\': return set(ascii::FS, pc::CharacterKeyScan('\\'));
            case ']': return set(ascii::GS, pc::CharacterKeyScan(']'));
            case '^': case '6': return set(ascii::RS, pc::CharacterKeyScan('6'));
            case '_': case '-': return set(ascii::US, pc::CharacterKeyScan('-'));
            default: return false;
        }
    }
    int code = pc::UnicodeToCp437(c);
    if (code <= 0) return false;
    return set(code, pc::CharacterKeyScan(code));
}

}  // namespace frontend
