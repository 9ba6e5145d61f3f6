/*
 * Turns key names and text into BIOS keys by building terminal key events and passing them to
 * BiosKeyFor. Names are matched against the modifier and key tables, while text runs through a
 * terminal input decoder of its own, so both end in the same mapping.
 */
#include "frontend/key_lookup.h"

#include <algorithm>
#include <cctype>

#include "frontend/bios_key_map.h"
#include "frontend/terminal/input_decoder.h"

namespace frontend {

namespace {

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower takes the values of an unsigned char; a negative char would be undefined.
               return tolower(uint8_t(x)) == tolower(uint8_t(y));
           });
}

}  // namespace

bool KeyForName(std::string_view name, pc::KeyCode& key) {
    TermKeyEvent e;
    // Repeats until a pass strips nothing, since the table has its own order: Ctrl-Shift-F1 loses
    // Ctrl- in the first pass and Shift- in the second.
    for (bool found = true; found;) {
        found = false;
        for (const KeyModifierName& m : kKeyModifierNames) {
            // Strictly longer, so that something is left to name the key.
            if (name.size() > m.prefix.size() && SameName(name.substr(0, m.prefix.size()), m.prefix)) {
                e.mods |= m.mod;
                name.remove_prefix(m.prefix.size());
                found = true;
            }
        }
    }
    const auto named = std::find_if(std::begin(kKeyNames), std::end(kKeyNames), [name](const KeyName& n) {
        return SameName(name, n.name) || (!n.alias.empty() && SameName(name, n.alias));
    });
    if (named != std::end(kKeyNames)) {
        e.key = named->key;
        if (e.key == TermKey::Text) e.text = U' ';
    } else {
        if (name.size() != 1) return false;
        e.key = TermKey::Text;
        e.text = char32_t(uint8_t(name[0]));
        // Alt and Ctrl go with the letter's key whatever its case.
        if ((e.mods & (termmod::kAlt | termmod::kCtrl)) && e.text >= 'A' && e.text <= 'Z') e.text += 32;
    }
    return BiosKeyFor(e, key);
}

bool KeysForText(std::string_view text, std::vector<pc::KeyCode>& keys) {
    TermInputDecoder decoder;
    std::vector<TermInput> inputs;
    decoder.Feed(text, 0, inputs);
    decoder.Expire(TermInputDecoder::kSequenceWaitMs * 2, inputs);
    // Gathered aside, so that keys stays untouched when a later character has no key.
    std::vector<pc::KeyCode> typed;
    for (const TermInput& in : inputs) {
        pc::KeyCode k;
        if (in.kind != TermInput::Key || !BiosKeyFor(in.key, k)) return false;
        typed.push_back(k);
    }
    keys.insert(keys.end(), typed.begin(), typed.end());
    return true;
}

}  // namespace frontend
