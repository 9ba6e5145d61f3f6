/*
 * Tells whether tmux or screen stands between the program and the user's terminal, wraps sequences
 * so they get past it, and words the notice about Alt. The environment can leave the answer at
 * Unknown, which a number reported by the terminal can settle. Nothing is kept between calls, so
 * the caller holds the result and passes it on.
 */
#include "frontend/terminal/multiplexer.h"

#include <algorithm>
#include <cstring>

namespace frontend {

namespace {

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

constexpr int kTmuxIdentity = 'T';
constexpr int kScreenIdentity = 'S';

}  // namespace

Multiplexer MultiplexerFromEnvironment(const char* tmux, const char* sty, const char* term) {
    // A variable set to an empty string counts as not set. TMUX is tried before STY, so tmux wins
    // where both are set, and TERM is looked at only when neither is.
    if (tmux && *tmux) return Multiplexer::Tmux;
    if (sty && *sty) return Multiplexer::Screen;
    if (term && StartsWith(term, "tmux")) return Multiplexer::Tmux;
    if (term && StartsWith(term, "screen")) return Multiplexer::Unknown;
    return Multiplexer::None;
}

Multiplexer MultiplexerFromIdentity(int identity) {
    if (identity == kTmuxIdentity) return Multiplexer::Tmux;
    if (identity == kScreenIdentity) return Multiplexer::Screen;
    return Multiplexer::None;
}

std::string ThroughMultiplexer(Multiplexer m, std::string_view sequence) {
    std::string s;
    switch (m) {
        case Multiplexer::Tmux:
            // Every ESC inside is doubled.
            s = "\x1bPtmux;";
            for (char c : sequence) {
                if (c == '\x1b') s += c;
                s += c;
            }
            break;
        case Multiplexer::Screen:
            s = "\x1bP";
            s.append(sequence);
            break;
        case Multiplexer::None:
        case Multiplexer::Unknown:
            return s;
    }
    return s + "\x1b\\";
}

std::string AltNotice(Multiplexer m, int width) {
    // tmux passes nothing to the terminal outside unless allowed; with that
    // one setting BRANTEL switches xterm's mode itself. Elsewhere the
    // outer terminal is to send ESC with Alt (xterm's resource).
    const std::string fix = m == Multiplexer::Tmux ? "tmux: set -g allow-passthrough on"
                                                   : "XTerm*metaSendsEscape: true";
    const std::string forms[] = {
        " Alt is not seen here: F12 then X is Alt-X; for Alt, " + fix,
        " No Alt here: F12 then X is Alt-X; for Alt, " + fix,
        " No Alt here: F12 then X is Alt-X",
    };
    for (const std::string& f : forms)
        if (int(f.size()) <= width) return f;
    // Too narrow even for the shortest form, which is cut; a negative width would otherwise turn
    // into a huge count.
    return forms[2].substr(0, size_t(std::max(width, 0)));
}

}  // namespace frontend
