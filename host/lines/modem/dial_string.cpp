// The dial-string rules of the built-in modem.

#include "host/lines/modem/dial_string.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "host/lines/tcp_dialer.h"

namespace host::modem {

namespace {

char Upper(char c) { return char(std::toupper(static_cast<unsigned char>(c))); }

constexpr std::string_view kTelnetPrefix = "TELNET:";

bool HasTelnetPrefix(std::string_view s) {
    if (s.size() < kTelnetPrefix.size()) return false;
    for (size_t i = 0; i < kTelnetPrefix.size(); ++i)
        if (Upper(s[i]) != kTelnetPrefix[i]) return false;
    return true;
}

bool IsModifier(char c) {
    const char u = Upper(c);
    return u == 'T' || u == 'P' || u == 'W';
}

}  // namespace

bool ParseDialString(const std::string& dial, std::string& host, std::string& port, bool& telnet) {
    // Words between blanks and the other modifiers that cannot be part of a
    // host name; the first word may touch the D.
    struct Word {
        std::string text;
        bool first;
    };
    std::vector<Word> words;
    std::string word;
    size_t start = 0;
    for (size_t i = 0; i <= dial.size(); ++i) {
        const char c = i < dial.size() ? dial[i] : ' ';
        if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '@' || c == '!') {
            if (!word.empty()) words.push_back({word, start == 0});
            word.clear();
            start = i + 1;
        } else {
            word += c;
        }
    }
    std::string target;
    for (Word& w : words) {
        std::string& t = w.text;
        if (std::all_of(t.begin(), t.end(), IsModifier)) continue;  // T, P, W standing alone
        if (target.empty() && w.first) {
            // Right after the D: the tone or pulse letter (and waits) before an
            // address, as in ATDT10.0.0.1. A name is dialled as typed, so that
            // a host whose name starts with t or p is reached (the terminal's
            // Dial command puts the number straight behind ATD); ATDT host
            // with a blank works for names. The same letters may stand before
            // the telnet prefix, as in ATDTtelnet:host.
            size_t run = 0;
            while (run < t.size() && IsModifier(t[run])) ++run;
            size_t cut = 0;
            while (cut < run && !HasTelnetPrefix(std::string_view(t).substr(cut))) ++cut;
            const bool address = run < t.size() && (std::isdigit(static_cast<unsigned char>(t[run])) || t[run] == '[');
            if (cut < run || address) t.erase(0, cut);
        }
        target += t;
    }
    telnet = HasTelnetPrefix(target);
    if (telnet) target.erase(0, kTelnetPrefix.size());
    port = "23";
    if (!target.empty() && target[0] == '[') {
        const size_t close = target.find(']');
        if (close == std::string::npos) return false;
        host = target.substr(1, close - 1);
        const std::string rest = target.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port = rest.substr(1);
        }
    } else if (std::count(target.begin(), target.end(), ':') == 1) {
        const size_t colon = target.find(':');
        host = target.substr(0, colon);
        port = target.substr(colon + 1);
    } else {
        host = target;  // a name, or an IPv6 address without brackets
    }
    return !host.empty() && host::lines::ValidPort(port);
}

}  // namespace host::modem
