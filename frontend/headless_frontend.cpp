#include "frontend/headless_frontend.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "frontend/terminal/terminal_keys.h"

namespace pc {

namespace {

struct sigaction g_oldPipe;

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return tolower(x) == tolower(y); });
}

}  // namespace

HeadlessFrontEnd::HeadlessFrontEnd() {
    // Standard output may be a pipe nobody reads any more.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_oldPipe);
}

HeadlessFrontEnd::~HeadlessFrontEnd() { Restore(); }

void HeadlessFrontEnd::Restore() {
    if (restored_) return;
    restored_ = true;
    sigaction(SIGPIPE, &g_oldPipe, nullptr);
}

void HeadlessFrontEnd::WriteStdout(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(1, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(size_t(n));
    }
}

// ---- keys by name and text -----------------------------------------------------------

bool KeyForName(std::string_view name, KeyCode& key) {
    TermKeyEvent e;
    for (;;) {
        struct Prefix {
            const char* text;
            uint8_t mod;
        };
        static constexpr Prefix kPrefixes[] = {
            {"shift-", termmod::kShift}, {"ctrl-", termmod::kCtrl}, {"alt-", termmod::kAlt}};
        bool found = false;
        for (const Prefix& p : kPrefixes) {
            std::string_view t = p.text;
            if (name.size() > t.size() && SameName(name.substr(0, t.size()), t)) {
                e.mods |= p.mod;
                name.remove_prefix(t.size());
                found = true;
            }
        }
        if (!found) break;
    }
    struct Named {
        const char* name;
        TermKey key;
    };
    static constexpr Named kNames[] = {
        {"Enter", TermKey::Enter},   {"Return", TermKey::Enter},    {"Tab", TermKey::Tab},
        {"Backspace", TermKey::Backspace}, {"Esc", TermKey::Escape}, {"Escape", TermKey::Escape},
        {"F1", TermKey::F1},         {"F2", TermKey::F2},           {"F3", TermKey::F3},
        {"F4", TermKey::F4},         {"F5", TermKey::F5},           {"F6", TermKey::F6},
        {"F7", TermKey::F7},         {"F8", TermKey::F8},           {"F9", TermKey::F9},
        {"F10", TermKey::F10},       {"F11", TermKey::F11},         {"F12", TermKey::F12},
        {"Up", TermKey::Up},         {"Down", TermKey::Down},       {"Left", TermKey::Left},
        {"Right", TermKey::Right},   {"Home", TermKey::Home},       {"End", TermKey::End},
        {"PgUp", TermKey::PageUp},   {"PageUp", TermKey::PageUp},   {"PgDn", TermKey::PageDown},
        {"PageDown", TermKey::PageDown}, {"Ins", TermKey::Insert},  {"Insert", TermKey::Insert},
        {"Del", TermKey::Delete},    {"Delete", TermKey::Delete},
    };
    e.key = TermKey::None;
    for (const Named& n : kNames)
        if (SameName(name, n.name)) e.key = n.key;
    if (e.key == TermKey::None) {
        if (SameName(name, "Space"))
            name = " ";
        else if (name.size() != 1)
            return false;
        e.key = TermKey::Text;
        e.text = char32_t(uint8_t(name[0]));
        // Alt and Ctrl go with the letter's key whatever its case.
        if ((e.mods & (termmod::kAlt | termmod::kCtrl)) && e.text >= 'A' && e.text <= 'Z') e.text += 32;
    }
    return BiosKeyFor(e, key);
}

bool KeysForText(std::string_view text, std::vector<KeyCode>& keys) {
    TermInputDecoder decoder;
    std::vector<TermInput> inputs;
    decoder.Feed(text, 0, inputs);
    decoder.Expire(TermInputDecoder::kSequenceWaitMs * 2, inputs);
    std::vector<KeyCode> typed;
    for (const TermInput& in : inputs) {
        KeyCode k;
        if (in.kind != TermInput::Key || !BiosKeyFor(in.key, k)) return false;
        typed.push_back(k);
    }
    keys.insert(keys.end(), typed.begin(), typed.end());
    return true;
}

}  // namespace pc
