// Which multiplexer sits between BRANTEL and the user's terminal, and what
// gets through it to the terminal outside.
#include <gtest/gtest.h>

#include <string>

#include "frontend/terminal/multiplexer.h"

namespace frontend {
namespace {

TEST(Multiplexer, TheEnvironmentNamesIt) {
    struct Case {
        const char* tmux;
        const char* sty;
        const char* term;
        Multiplexer found;
    };
    const Case cases[] = {
        {"/tmp/tmux-0/default,123,0", nullptr, "tmux-256color", Multiplexer::Tmux},
        // tmux's panes say screen unless configured otherwise.
        {"/tmp/tmux-0/default,123,0", nullptr, "screen", Multiplexer::Tmux},
        {nullptr, "4242.pts-1.host", "screen.xterm-256color", Multiplexer::Screen},
        // tmux inside screen: the nearer one counts.
        {"/tmp/tmux-0/default,123,0", "4242.pts-1.host", "screen", Multiplexer::Tmux},
        // Through ssh only TERM comes along.
        {nullptr, nullptr, "tmux-256color", Multiplexer::Tmux},
        {nullptr, nullptr, "screen-256color", Multiplexer::Unknown},
        {nullptr, nullptr, "screen", Multiplexer::Unknown},
        {nullptr, nullptr, "xterm-256color", Multiplexer::None},
        {"", "", "xterm", Multiplexer::None},
        {nullptr, nullptr, nullptr, Multiplexer::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MultiplexerFromEnvironment(c.tmux, c.sty, c.term), c.found)
            << (c.tmux ? c.tmux : "-") << " " << (c.sty ? c.sty : "-") << " " << (c.term ? c.term : "-");
}

TEST(Multiplexer, TheTerminalsIdentityNamesIt) {
    EXPECT_EQ(MultiplexerFromIdentity(84), Multiplexer::Tmux);    // tmux 3.3a: CSI > 84 ; 0 ; 0 c
    EXPECT_EQ(MultiplexerFromIdentity(83), Multiplexer::Screen);  // screen 4.9: CSI > 83 ; 40900 ; 0 c
    EXPECT_EQ(MultiplexerFromIdentity(41), Multiplexer::None);    // xterm
    EXPECT_EQ(MultiplexerFromIdentity(1), Multiplexer::None);     // VTE
    EXPECT_EQ(MultiplexerFromIdentity(0), Multiplexer::None);
}

TEST(Multiplexer, ASequencePassesThroughToTheTerminalOutside) {
    struct Case {
        Multiplexer m;
        std::string sequence, passed;
    };
    const Case cases[] = {
        // tmux: in its DCS, every ESC of the sequence doubled.
        {Multiplexer::Tmux, "\x1b[?1036h", "\x1bPtmux;\x1b\x1b[?1036h\x1b\\"},
        {Multiplexer::Tmux, "\x1b[?1036$p\x1b[c", "\x1bPtmux;\x1b\x1b[?1036$p\x1b\x1b[c\x1b\\"},
        // screen: a DCS of its own passes on as it is.
        {Multiplexer::Screen, "\x1b[?1036l", "\x1bP\x1b[?1036l\x1b\\"},
        // No multiplexer, or one not known: nothing to send.
        {Multiplexer::None, "\x1b[?1036h", ""},
        {Multiplexer::Unknown, "\x1b[?1036h", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ThroughMultiplexer(c.m, c.sequence), c.passed) << c.sequence.substr(1);
}

// The notice names F12 and, where there is room, the one setting that
// gives Alt: tmux's own where tmux is between, xterm's elsewhere; it never
// runs past the status line.
TEST(Multiplexer, TheNoticeSaysHowToReachTheMenuAndFitsItsRow) {
    struct Case {
        Multiplexer m;
        int width;
        const char* names;  // or nullptr: the setting does not fit
    };
    const Case cases[] = {
        {Multiplexer::Tmux, 80, "set -g allow-passthrough on"},
        {Multiplexer::Screen, 80, "XTerm*metaSendsEscape: true"},
        {Multiplexer::Unknown, 80, "XTerm*metaSendsEscape: true"},
        {Multiplexer::Tmux, 60, nullptr},
        {Multiplexer::Tmux, 20, nullptr},
    };
    for (const Case& c : cases) {
        const std::string notice = AltNotice(c.m, c.width);
        EXPECT_LE(int(notice.size()), c.width) << notice;
        if (c.width >= 40) {
            EXPECT_NE(notice.find("F12 then X is Alt-X"), std::string::npos) << notice;
        }
        if (c.names) {
            EXPECT_NE(notice.find(c.names), std::string::npos) << notice;
        }
    }
}

}  // namespace
}  // namespace frontend
