// A terminal multiplexer (tmux, GNU screen) between BRANTEL and the user's
// terminal: which one it is, and how a sequence gets through it to the
// terminal outside. Only that terminal decides what Alt sends: xterm's
// meta-sends-escape mode switched inside tmux or screen reaches the
// multiplexer, not xterm, and a default xterm then sends Alt-x as the
// character U+00F8, which tmux and screen hand on as typed: an eight-bit
// Alt cannot be told from an accented letter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace frontend {

enum class Multiplexer {
    None,
    Tmux,
    Screen,
    Unknown,  // TERM names one, but which is for the terminal's answers to say
};

// From the environment: TMUX (tmux sets it in its panes), STY (screen's),
// or TERM as either names its terminals (tmux*, screen*; tmux's default is
// screen or tmux-256color). Null for a variable that is not set.
Multiplexer MultiplexerFromEnvironment(const char* tmux, const char* sty, const char* term);

// From the terminal's identity in its secondary device attributes (the
// first number of CSI > Pp ; Pv ; Pc c): tmux says 84 ('T'), screen 83 ('S').
Multiplexer MultiplexerFromIdentity(int identity);

// sequence as the multiplexer passes it to the terminal outside it:
// tmux's DCS passthrough (taken only where its allow-passthrough option is
// on; otherwise dropped), screen's plain DCS. Empty for None and Unknown.
std::string ThroughMultiplexer(Multiplexer m, std::string_view sequence);

// The line that tells the user how to reach the menu when Alt cannot be
// seen through the multiplexer, and the one setting that makes it seen,
// as it fits in width columns.
std::string AltNotice(Multiplexer m, int width);

}  // namespace frontend
