/*
 * Turns a stream of terminal bytes, cut at arbitrary points, into TermInput records. Feed appends
 * to pending_, and Drain lets ParseOne take one item after another from its front; the escape,
 * control and UTF-8 rules answer Done with the bytes used, Incomplete to wait for more, or Invalid
 * to skip one byte. Done does not promise a record, since a sequence without a meaning here is
 * consumed silently. What stays incomplete is settled by time, so the caller has to call Expire
 * once Deadline has passed. Sequences given to AddSequence are tried ahead of the built-in rules.
 */
#include "frontend/terminal/input_decoder.h"

#include <algorithm>

#include "pc/ascii.h"

namespace frontend {

namespace {

constexpr char kEsc = char(ascii::ESC);

TermInput KeyInput(TermKey key, uint8_t mods = 0, char32_t text = 0) {
    TermInput in;
    in.key.key = key;
    in.key.mods = mods;
    in.key.text = text;
    return in;
}

// A control character as the key that makes it.
TermInput ControlKey(uint8_t c) {
    switch (c) {
        case ascii::CR: return KeyInput(TermKey::Enter);
        case ascii::HT: return KeyInput(TermKey::Tab);
        case ascii::BS:
        case ascii::DEL: return KeyInput(TermKey::Backspace);
        case ascii::ESC: return KeyInput(TermKey::Escape);
        case ascii::NUL: return KeyInput(TermKey::Text, termmod::kCtrl, U'@');
        default:
            // 1 to 26 are Ctrl with a letter: byte 3 gives 'a' + 2, 'c'. The codes left, 28 to 31,
            // index the string below, so 29 gives ']'.
            if (c <= ascii::SUB) return KeyInput(TermKey::Text, termmod::kCtrl, char32_t('a' + c - 1));
            return KeyInput(TermKey::Text, termmod::kCtrl, char32_t("\\]^_"[c - ascii::FS]));
    }
}

// Fields of a CSI sequence's parameters: ';' separates fields, ':' their
// parts; an empty part is -1.
using Fields = std::vector<std::vector<int>>;

// A number's next digit; no key's number comes near the cap, so a longer
// one stays over it and is nothing a key has.
constexpr int kNumberCap = 1000000;
// A value of -1, no digit yet, counts as 0. Capping at each step keeps the int from overflowing,
// as the largest product is 1000000 * 10 + 9.
int WithDigit(int value, char digit) { return std::min((value < 0 ? 0 : value) * 10 + (digit - '0'), kNumberCap); }
// A modifiers field is 1 + the modifier bits; above that it is no key.
constexpr int kMostModifiers = 1 + 0xFF;

// A separator or the end stores the number read so far: "1;5:3" gives {{1}, {5, 3}} and "1;;3"
// gives {{1}, {-1}, {3}}. Empty input still gives one field holding -1.
Fields SplitParams(std::string_view p) {
    Fields f(1);
    int value = -1;
    for (char c : p) {
        if (c >= '0' && c <= '9') {
            value = WithDigit(value, c);
        } else if (c == ':') {
            f.back().push_back(value);
            value = -1;
        } else if (c == ';') {
            f.back().push_back(value);
            f.emplace_back();
            value = -1;
        }
    }
    f.back().push_back(value);
    return f;
}

int FieldAt(const Fields& f, size_t field, size_t part, int otherwise) {
    if (field >= f.size() || part >= f[field].size() || f[field][part] < 0) return otherwise;
    return f[field][part];
}

// The modifiers field (1 + bits) and its event type.
void ApplyModifiers(const Fields& f, size_t field, TermKeyEvent& e) {
    // Both parts default to 1, no modifiers and a press; "5:3" gives bits 4 and a release. The
    // caller must refuse fields above kMostModifiers first, as the cast would wrap. mods is
    // assigned, not merged, so other bits have to be added after this call.
    int mods = FieldAt(f, field, 0, 1);
    e.mods = uint8_t(mods > 0 ? mods - 1 : 0);
    int type = FieldAt(f, field, 1, 1);
    e.type = type == 2 ? TermKeyEvent::Repeat : type == 3 ? TermKeyEvent::Release : TermKeyEvent::Press;
}

// The key of a CSI number ~ sequence (VT220, xterm, rxvt).
TermKey TildeKey(int n, uint8_t& extraMods) {
    extraMods = 0;
    switch (n) {
        case 1: case 7: return TermKey::Home;
        case 2: return TermKey::Insert;
        case 3: return TermKey::Delete;
        case 4: case 8: return TermKey::End;
        case 5: return TermKey::PageUp;
        case 6: return TermKey::PageDown;
        case 11: return TermKey::F1;
        case 12: return TermKey::F2;
        case 13: return TermKey::F3;
        case 14: return TermKey::F4;
        case 15: return TermKey::F5;
        case 17: return TermKey::F6;
        case 18: return TermKey::F7;
        case 19: return TermKey::F8;
        case 20: return TermKey::F9;
        case 21: return TermKey::F10;
        case 23: return TermKey::F11;
        case 24: return TermKey::F12;
        // rxvt's Shift-F3..Shift-F10.
        case 25: extraMods = termmod::kShift; return TermKey::F3;
        case 26: extraMods = termmod::kShift; return TermKey::F4;
        case 28: extraMods = termmod::kShift; return TermKey::F5;
        case 29: extraMods = termmod::kShift; return TermKey::F6;
        case 31: extraMods = termmod::kShift; return TermKey::F7;
        case 32: extraMods = termmod::kShift; return TermKey::F8;
        case 33: extraMods = termmod::kShift; return TermKey::F9;
        case 34: extraMods = termmod::kShift; return TermKey::F10;
        case 57427: return TermKey::Begin;
        default: return TermKey::None;
    }
}

// The key of a final letter (CSI 1;m X or SS3 X).
TermKey LetterKey(char c) {
    switch (c) {
        case 'A': return TermKey::Up;
        case 'B': return TermKey::Down;
        case 'C': return TermKey::Right;
        case 'D': return TermKey::Left;
        case 'H': return TermKey::Home;
        case 'F': return TermKey::End;
        case 'E': return TermKey::Begin;
        case 'P': return TermKey::F1;
        case 'Q': return TermKey::F2;
        case 'R': return TermKey::F3;
        case 'S': return TermKey::F4;
        default: return TermKey::None;
    }
}

// A key code of the kitty protocol (or of xterm's CSI 27;m;code ~) with its
// alternates and text.
void KittyKey(int code, int shifted, char32_t textField, TermKeyEvent& e) {
    // The named keys below replace Text and return before a character is worked out. e.mods must
    // be filled in already, as the case rules at the end read it.
    e.key = TermKey::Text;
    switch (code) {
        case ascii::ESC: e.key = TermKey::Escape; return;
        case ascii::CR: e.key = TermKey::Enter; return;
        case ascii::HT: e.key = TermKey::Tab; return;
        case ascii::BS:
        case ascii::DEL: e.key = TermKey::Backspace; return;
        case 57358: e.key = TermKey::CapsLock; return;
        case 57359: e.key = TermKey::ScrollLock; return;
        case 57360: e.key = TermKey::NumLock; return;
        case 57361: e.key = TermKey::PrintScreen; return;
        case 57362: e.key = TermKey::Pause; return;
        case 57363: e.key = TermKey::Menu; return;
        case 57414: e.key = TermKey::Enter; return;
        case 57417: e.key = TermKey::Left; return;
        case 57418: e.key = TermKey::Right; return;
        case 57419: e.key = TermKey::Up; return;
        case 57420: e.key = TermKey::Down; return;
        case 57421: e.key = TermKey::PageUp; return;
        case 57422: e.key = TermKey::PageDown; return;
        case 57423: e.key = TermKey::Home; return;
        case 57424: e.key = TermKey::End; return;
        case 57425: e.key = TermKey::Insert; return;
        case 57426: e.key = TermKey::Delete; return;
        case 57427: e.key = TermKey::Begin; return;
        case 57441: e.key = TermKey::LeftShift; return;
        case 57442: e.key = TermKey::LeftCtrl; return;
        case 57443: e.key = TermKey::LeftAlt; return;
        case 57447: e.key = TermKey::RightShift; return;
        case 57448: e.key = TermKey::RightCtrl; return;
        case 57449: e.key = TermKey::RightAlt; return;
        default: break;
    }
    if (code >= 57444 && code <= 57454) {
        e.key = TermKey::OtherModifier;
        return;
    }
    // The keypad's character keys.
    if (code >= 57399 && code <= 57416) code = "0123456789./*-+\r=,"[code - 57399];
    if (code == '\r') {
        e.key = TermKey::Enter;
        return;
    }
    // The rest of this private-use range names keys, not characters. The keypad's codes lie in it
    // too, so they have to be turned into characters first: 57409 is '.' by now.
    if (code >= 57344 && code <= 63743) {
        e.key = TermKey::None;  // F13 and up, media keys
        return;
    }
    char32_t c = char32_t(code);
    // With Ctrl or Alt the plain key code is kept, so Ctrl-Shift-a stays 'a'. Otherwise the
    // reported text is preferred, then the shifted alternate, then a change of ASCII case.
    if (!(e.mods & (termmod::kCtrl | termmod::kAlt))) {
        if (textField >= 32) {
            c = textField;
        } else if ((e.mods & termmod::kShift) && shifted > 0) {
            c = char32_t(shifted);
        } else {
            // Shift and Caps Lock cancel each other: 97 becomes 65 with one of them and stays 97
            // with both.
            bool upper = (e.mods & termmod::kShift) != 0;
            if (e.mods & termmod::kCapsLock) upper = !upper;
            if (upper && c >= 'a' && c <= 'z') c -= 32;
        }
    }
    e.text = c;
}

// Decodes one UTF-8 character at the front of s.
enum class Utf8 { Ok, Short, Bad };
Utf8 DecodeUtf8(std::string_view s, char32_t& c, size_t& used) {
    auto b = uint8_t(s[0]);
    size_t n;
    if (b < 0x80) {
        c = b, used = 1;
        return Utf8::Ok;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2, c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, c = b & 0x07;
    } else {
        return Utf8::Bad;
    }
    // Each further byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    for (size_t i = 1; i < n; ++i) {
        if (i >= s.size()) return Utf8::Short;
        auto x = uint8_t(s[i]);
        if ((x & 0xC0) != 0x80) return Utf8::Bad;
        c = (c << 6) | (x & 0x3F);
    }
    used = n;
    return Utf8::Ok;
}

}  // namespace

// ---- the decoder ------------------------------------------------------------------

void TermInputDecoder::AddSequence(std::string bytes, TermKey key, uint8_t mods) {
    // A lone ESC in the table would match the front of every escape sequence and hide the other
    // rules. One without ESC would never be found, as only ParseEscape searches the table.
    if (bytes.size() < 2 || bytes[0] != kEsc) return;
    sequences_.push_back({std::move(bytes), key, mods});
}

void TermInputDecoder::Feed(std::string_view bytes, int64_t nowMs, std::vector<TermInput>& out) {
    // The wait counts from the start of an unfinished item; bytes that extend it without
    // completing it do not restart the clock.
    if (pending_.empty()) pendingSince_ = nowMs;
    pending_.append(bytes);
    Drain(nowMs, out, false);
}

void TermInputDecoder::Drain(int64_t nowMs, std::vector<TermInput>& out, bool final) {
    bool consumed = false;
    while (!pending_.empty()) {
        size_t used = 0;
        Parse r = ParseOne(pending_, used, out, final);
        if (r == Parse::Incomplete) break;
        // An invalid item loses only its first byte, so decoding resumes at the next one. The
        // minimum of 1 keeps the loop moving.
        pending_.erase(0, r == Parse::Invalid ? 1 : std::max<size_t>(used, 1));
        consumed = true;
    }
    // What is left now heads the buffer, so its wait starts here and not when the items before it
    // arrived.
    if (consumed) pendingSince_ = nowMs;
}

int64_t TermInputDecoder::Deadline() const {
    if (pending_.empty()) return -1;
    // Up to two bytes may be a whole key press, Esc or Alt with a key, so they get the short wait:
    // 1B from 1000 is due at 1030, but 1B 5B 31 at 1500.
    if (pending_[0] == kEsc && pending_.size() <= 2) return pendingSince_ + kEscapeWaitMs;
    return pendingSince_ + kSequenceWaitMs;
}

void TermInputDecoder::Expire(int64_t nowMs, std::vector<TermInput>& out) {
    if (pending_.empty() || nowMs < Deadline()) return;
    if (pending_ == std::string_view("\x1b", 1)) {
        out.push_back(KeyInput(TermKey::Escape));
    } else if (pending_.size() == 2 && pending_[0] == kEsc) {
        // ESC and one more: Alt with that key (Alt-[ , Alt-O, Alt-Esc).
        auto c = uint8_t(pending_[1]);
        TermInput in = c < 32 || c == ascii::DEL ? ControlKey(c) : KeyInput(TermKey::Text, 0, c);
        // A byte of 0x80 or above began a UTF-8 character whose rest did not come in time, so it
        // yields no key.
        if (c < 0x80) {
            in.key.mods |= termmod::kAlt;
            in.key.escPrefix = true;
            out.push_back(in);
        }
    }
    pending_.clear();
}

TermInputDecoder::Parse TermInputDecoder::ParseOne(std::string_view s, size_t& used,
                                                   std::vector<TermInput>& out, bool final) {
    auto c = uint8_t(s[0]);
    if (c == uint8_t(kEsc)) return ParseEscape(s, used, out, final);
    if (c < 32 || c == ascii::DEL) {
        out.push_back(ControlKey(c));
        used = 1;
        return Parse::Done;
    }
    return ParseText(s, used, out);
}

TermInputDecoder::Parse TermInputDecoder::ParseText(std::string_view s, size_t& used,
                                                    std::vector<TermInput>& out) {
    char32_t c = 0;
    Utf8 r = DecodeUtf8(s, c, used);
    if (r == Utf8::Short) return Parse::Incomplete;
    if (r == Utf8::Bad) return Parse::Invalid;
    out.push_back(KeyInput(TermKey::Text, 0, c));
    return Parse::Done;
}

TermInputDecoder::Parse TermInputDecoder::ParseEscape(std::string_view s, size_t& used,
                                                      std::vector<TermInput>& out, bool final) {
    // The terminal's own description first.
    bool prefixOfKnown = false;
    for (const Sequence& q : sequences_) {
        // The first full match in the order of adding wins. A sequence that has only begun to
        // match is remembered, so that a built-in rule's failure does not throw its bytes away too
        // soon.
        if (s.substr(0, q.bytes.size()) == q.bytes) {
            out.push_back(KeyInput(q.key, q.mods));
            used = q.bytes.size();
            return Parse::Done;
        }
        if (s.size() < q.bytes.size() && std::string_view(q.bytes).substr(0, s.size()) == s) prefixOfKnown = true;
    }
    if (s.size() < 2) return Parse::Incomplete;
    Parse r;
    if (s[1] == '[') {
        r = ParseCsi(s, used, out);
    } else if (s[1] == 'O') {
        r = ParseSs3(s, used, out);
    } else {
        // ESC in front of a key: Alt with it.
        std::vector<TermInput> inner;
        size_t innerUsed = 0;
        if (s[1] == kEsc) {
            if (s.size() < 3) return Parse::Incomplete;
            // ESC ESC [ A is Alt-Up: the inner call reads ESC [ A and four bytes are used in all.
            // Before another third byte, ESC ESC is Alt-Esc and that byte is read by itself next.
            if (s[2] == '[' || s[2] == 'O') {
                r = ParseEscape(s.substr(1), innerUsed, inner, final);
            } else {
                inner.push_back(KeyInput(TermKey::Escape));
                innerUsed = 1;
                r = Parse::Done;
            }
        } else {
            r = ParseOne(s.substr(1), innerUsed, inner, final);
        }
        // Nothing has reached out yet, so an incomplete key can be parsed again from its ESC when
        // more bytes arrive.
        if (r != Parse::Done) return r;
        for (TermInput& in : inner) {
            if (in.kind != TermInput::Key) continue;
            in.key.mods |= termmod::kAlt;
            in.key.escPrefix = true;
            out.push_back(in);
        }
        used = 1 + innerUsed;
        return Parse::Done;
    }
    // A built-in rule that is done wins at once, even if a longer added sequence could still
    // match; only an invalid result is held back for one.
    if (r == Parse::Incomplete || (r != Parse::Done && prefixOfKnown)) return Parse::Incomplete;
    return r;
}

TermInputDecoder::Parse TermInputDecoder::ParseSs3(std::string_view s, size_t& used,
                                                   std::vector<TermInput>& out) {
    // Starts behind ESC O. Digits before the letter are a modifiers field: ESC O 5 P is F1 with
    // bits 4.
    size_t i = 2;
    int mods = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') mods = WithDigit(mods, s[i++]);
    if (i >= s.size()) return Parse::Incomplete;
    char f = s[i];
    used = i + 1;
    if (uint8_t(f) < 0x40 || uint8_t(f) > 0x7E) {
        // The byte at i stays in the buffer, so ESC O followed by CR still gives Enter.
        used = i;  // not a sequence after all: drop the ESC O
        return Parse::Done;
    }
    if (mods > kMostModifiers) return Parse::Done;
    TermInput in = KeyInput(LetterKey(f), uint8_t(mods > 0 ? mods - 1 : 0));
    if (f == 'M') {
        in.key.key = TermKey::Enter;  // the keypad's Enter
    } else if (f == 'X' || (f >= 'j' && f <= 'y')) {
        in.key.key = TermKey::Text;  // the keypad's characters in application mode
        // 'j' is index 0, '*', and 'p' is index 6, '0', so 'p' to 'y' are the digits.
        in.key.text = char32_t(f == 'X' ? '=' : "*+,-./0123456789"[f - 'j']);
    } else if (f >= 'a' && f <= 'd') {
        in.key.key = LetterKey(char(f - 'a' + 'A'));  // rxvt's Ctrl with the arrows
        in.key.mods |= termmod::kCtrl;
    }
    if (in.key.key != TermKey::None) out.push_back(in);
    return Parse::Done;
}

TermInputDecoder::Parse TermInputDecoder::ParseCsi(std::string_view s, size_t& used,
                                                   std::vector<TermInput>& out) {
    size_t i = 2;
    if (i >= s.size()) return Parse::Incomplete;
    if (s[i] == '[') {
        // The linux console's F1..F5: ESC [ [ A..E.
        if (s.size() < 4) return Parse::Incomplete;
        used = 4;
        // Relies on F1 to F5 being consecutive in TermKey: 'C' is F1 + 2, F3. Another fourth byte
        // is consumed without a key.
        if (s[3] >= 'A' && s[3] <= 'E') out.push_back(KeyInput(TermKey(int(TermKey::F1) + s[3] - 'A')));
        return Parse::Done;
    }
    char prefix = 0;
    // Split off here because these characters also fall in the range of the parameter bytes
    // scanned next; later the prefix tells replies from keys.
    if (s[i] == '<' || s[i] == '=' || s[i] == '>' || s[i] == '?') prefix = s[i++];
    const size_t paramStart = i;
    while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
    const std::string_view params = s.substr(paramStart, i - paramStart);
    // rxvt ends a modified key with '$' (Shift); elsewhere it is an
    // intermediate byte.
    bool rxvtShift = false;
    // Here '$' itself ends the sequence: ESC [ 3 $ is Shift-Delete. In a mode report, which has
    // the '?' prefix, '$' is passed over to reach the 'y'.
    if (i < s.size() && s[i] == '$' && prefix == 0 && !params.empty()) {
        rxvtShift = true;
    } else {
        while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
    }
    if (i >= s.size()) return i > 64 ? Parse::Invalid : Parse::Incomplete;
    const char f = s[i];
    if (uint8_t(f) < 0x40 || uint8_t(f) > 0x7E) {
        if (!rxvtShift) {
            // The byte at i is kept, so an ESC after ESC [ 1 begins its own sequence.
            used = i;  // broken off by a control character: drop what came
            return Parse::Done;
        }
    }
    used = i + 1;
    const Fields fields = SplitParams(params);

    if (prefix == '?') {
        if (f == 'u') {
            TermInput in;
            in.kind = TermInput::KittyFlags;
            in.value = FieldAt(fields, 0, 0, 0);
            out.push_back(in);
        } else if (f == 'c') {
            TermInput in;
            in.kind = TermInput::DeviceAttributes;
            out.push_back(in);
        } else if (f == 'y' && s[i - 1] == '$') {
            // ESC [ ? 2004 ; 1 $ y gives value 2004 and setting 1.
            TermInput in;
            in.kind = TermInput::ModeReport;
            in.value = FieldAt(fields, 0, 0, 0);
            in.setting = FieldAt(fields, 1, 0, 0);
            out.push_back(in);
        }
        return Parse::Done;
    }
    if (prefix == '>' && f == 'c') {
        TermInput in;
        in.kind = TermInput::SecondaryAttributes;
        in.value = FieldAt(fields, 0, 0, 0);
        out.push_back(in);
        return Parse::Done;
    }
    if (prefix != 0) return Parse::Done;  // other replies: not keys
    // Refused before ApplyModifiers narrows the value to 8 bits, where 257 would wrap to no
    // modifiers.
    if (FieldAt(fields, 1, 0, 1) > kMostModifiers) return Parse::Done;

    TermInput in;
    TermKeyEvent& e = in.key;
    if (f == 'u') {
        // Modifiers come first, since KittyKey reads them. ESC [ 97:65 ; 2 u has Shift and the
        // alternate 65, and gives 'A'.
        ApplyModifiers(fields, 1, e);
        char32_t text = char32_t(std::max(FieldAt(fields, 2, 0, 0), 0));
        KittyKey(FieldAt(fields, 0, 0, 0), FieldAt(fields, 0, 1, -1), text, e);
        // Set for CSI u alone; KeyRouter takes the modifiers of such an event as the full state of
        // the keyboard.
        e.kitty = true;
    } else if (f == '~' || rxvtShift || f == '^' || f == '@') {
        // rxvt puts the modifiers in the final byte: ESC [ 3 ~ is Delete, ESC [ 3 ^ Ctrl-Delete
        // and ESC [ 3 @ Ctrl-Shift-Delete.
        int n = FieldAt(fields, 0, 0, 0);
        ApplyModifiers(fields, 1, e);
        if (n == 27) {
            // xterm's modifyOtherKeys: CSI 27 ; mods ; code ~
            KittyKey(FieldAt(fields, 2, 0, 0), -1, 0, e);
        } else {
            uint8_t extra = 0;
            e.key = TildeKey(n, extra);
            e.mods |= extra;
        }
        if (rxvtShift) e.mods |= termmod::kShift;
        if (f == '^') e.mods |= termmod::kCtrl;
        if (f == '@') e.mods |= termmod::kCtrl | termmod::kShift;
    } else if (f == 'Z') {
        ApplyModifiers(fields, 1, e);
        e.key = TermKey::Tab;
        // The letter itself means Shift-Tab, so Shift is added even when no modifiers field names
        // it.
        e.mods |= termmod::kShift;
    } else if ((f == 'I' || f == 'O') && params.empty()) {
        in.kind = f == 'I' ? TermInput::FocusIn : TermInput::FocusOut;
    } else if (f >= 'a' && f <= 'd' && params.empty()) {
        e.key = LetterKey(char(f - 'a' + 'A'));  // rxvt's Shift with the arrows
        e.mods = termmod::kShift;
    } else {
        e.key = LetterKey(f);
        ApplyModifiers(fields, 1, e);
    }
    // A sequence that is no key is still reported as done, so that its bytes do not turn up as
    // typed text.
    if (in.kind != TermInput::Key || e.key != TermKey::None) out.push_back(in);
    return Parse::Done;
}

}  // namespace frontend
