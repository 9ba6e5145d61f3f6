// What the line is doing, told without touching the PC's screen: the
// terminal's window title while BRANTEL runs, and the line's failures on
// standard error once the terminal is given back.
#include <gtest/gtest.h>

#include <string>

#include "frontend/terminal/line_title.h"
#include "frontend/terminal/terminal_frontend.h"
#include "tests/support/file_helpers.h"
#include "tests/support/tmux_session.h"

namespace {

TEST(LineTitle, NamesThePortItsWiringAndStateWithinTheStatusLinesWidth) {
    struct Case {
        int port;
        std::string wiring, state, expected;
    };
    const Case cases[] = {
        {0, "", "", "BRANTEL " BRANTEL_VERSION " - Alt or F12: menu, Alt-X: leave"},
        {1, "tcp:host:23", "connected", "BRANTEL " BRANTEL_VERSION " COM1 tcp:host:23: connected - Alt or F12: menu, Alt-X: leave"},
        {2, "exec:ssh host.example.org", "ended with status 255",
         "BRANTEL " BRANTEL_VERSION " COM2 exec:ssh host.example.org: ended with status 255"},
        {2, "exec:ssh a-very-long-host-name.example.org -l someone", "ended with status 255",
         "BRANTEL " BRANTEL_VERSION " COM2 exec:ssh a-very-long-host-name.exampl...: ended with status 255"},
        // A long command keeps the help: by its base name, without "exec:"
        // where that is not enough, cut short where neither is.
        {1, "exec:/opt/orders/bin/orders -c north", "ok",
         "BRANTEL " BRANTEL_VERSION " COM1 exec:orders -c north: ok - Alt or F12: menu, Alt-X: leave"},
        {1, "exec:/opt/orders/bin/orders -c north", "connected",
         "BRANTEL " BRANTEL_VERSION " COM1 orders -c north: connected - Alt or F12: menu, Alt-X: leave"},
        {1, "exec:/home/someone/src/brantel/build/brantel-demo-host", "connected",
         "BRANTEL " BRANTEL_VERSION " COM1 brantel-demo-host: connected - Alt or F12: menu, Alt-X: leave"},
        {1, "exec:/usr/local/bin/warehouse-stock-and-orders-host --branch 12", "connected",
         "BRANTEL " BRANTEL_VERSION " COM1 warehouse-stock-...: connected - Alt or F12: menu, Alt-X: leave"},
        {1, "tcp:stock-and-orders.warehouse.example.org:2323", "connected",
         "BRANTEL " BRANTEL_VERSION " COM1 tcp:stock-and-or...: connected - Alt or F12: menu, Alt-X: leave"},
    };
    for (const Case& c : cases) {
        std::string title = frontend::TerminalFrontEnd::LineTitle(c.port, c.wiring, c.state);
        EXPECT_EQ(title, c.expected);
        EXPECT_LE(title.size(), frontend::TerminalFrontEnd::kTitleWidth);
    }
    // The line's speed and format come after the wiring, and stay when the
    // help and then the wiring make way.
    struct Settings {
        std::string wiring, settings, expected;
    } withSettings[] = {
        {"tcp:h:23", "2400 7E1", "BRANTEL " BRANTEL_VERSION " COM1 tcp:h:23 2400 7E1: connected - Alt or F12: menu, Alt-X: leave"},
        {"telnet:bbs.example.org", "9600 8N1", "BRANTEL " BRANTEL_VERSION " COM1 telnet:bbs.example.org 9600 8N1: connected"},
        {"tcp:stock-and-orders.warehouse.example.org:2323", "9600 8N1",
         "BRANTEL " BRANTEL_VERSION " COM1 tcp:stock-and-orders.warehouse.example.o... 9600 8N1: connected"},
    };
    for (const Settings& c : withSettings) {
        const std::string title = frontend::TerminalFrontEnd::LineTitle(1, c.wiring, "connected", c.settings);
        EXPECT_EQ(title, c.expected);
        EXPECT_LE(title.size(), frontend::TerminalFrontEnd::kTitleWidth);
    }
    // A state too long for the help still comes whole before the help.
    std::string state(70, 's');
    std::string title = frontend::TerminalFrontEnd::LineTitle(3, "modem", state);
    EXPECT_LE(title.size(), frontend::TerminalFrontEnd::kTitleWidth);
    EXPECT_NE(title.find("COM3"), std::string::npos) << title;
}

// The settings a title gives: the speed and format, and whether the far
// side confirmed them only where it confirms them.
TEST(LineTitle, SettingsAreTheFormatAndWhetherTheFarSideConfirmedIt) {
    struct Case {
        pc::LineFormat format;
        std::optional<bool> confirmed;
        const char* shown;
    } cases[] = {
        {{9600, 8, 'N', 1}, {}, "9600 8N1"},
        {{57600, 7, 'E', 2}, true, "57600 7E2 confirmed"},
        {{300, 5, 'M', 2}, false, "300 5M2 not confirmed"},
        {{}, false, ""},  // nothing set yet
    };
    for (const Case& c : cases) {
        pc::LineStatus status{"connected", false, c.format, c.confirmed};
        EXPECT_EQ(frontend::LineSettings(status), c.shown);
    }
}

// Nothing from the wiring or the far side is a control to the terminal
// that shows the title: C0, DEL and C1 (as bytes or as U+0080..U+009F) and
// bytes that are no UTF-8 show as '?'; other characters stay.
TEST(LineTitle, ControlCharactersFromTheLineShowAsQuestionMarks) {
    struct Case {
        std::string wiring, state, shown;
    };
    const Case cases[] = {
        {"tcp:ho\x9c" "st:23", "connected", "tcp:ho?st:23: connected"},         // ST as a byte
        {"tcp:host:23", "refused\xc2\x9b" "31m", "tcp:host:23: refused?31m"},  // CSI as U+009B
        {"exec:cat", "\x1b]0;x\x07 \x7f", "exec:cat: ?]0;x? ?"},
        {"tcp:h\xc3\xb6st:23", "\xe0\x82\x9c\xff", "tcp:h\xc3\xb6st:23: ????"},  // overlong U+009C, FFh
    };
    for (const Case& c : cases) {
        const std::string title = frontend::TerminalFrontEnd::LineTitle(1, c.wiring, c.state);
        EXPECT_NE(title.find(" COM1 " + c.shown), std::string::npos) << title;
    }
}

struct LineCase {
    const char* name;
    std::string wiring;
    std::string stateShown;  // in the title while BRANTEL runs
    std::string toldAfter;   // on standard error after Alt-X
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineStateInATerminal : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineStateInATerminal, IsInTheTitleAndItsFailureOnStandardErrorAfterLeaving) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    const LineCase& c = GetParam();
    TempDir dir(TempDir::kStayOutside);
    TmuxSession t(std::string("line-") + c.name,
                  "cd " + TmuxSession::Quote(dir.path) + " && BRANTEL_COM1=" + TmuxSession::Quote(c.wiring) + " " +
                      TmuxSession::Quote(BRANTEL_BINARY) + " 2>stderr.txt; echo $? >status.txt");
    ASSERT_TRUE(TmuxSession::Until([&] { return t.Pane("#{pane_title}").find(c.stateShown) != std::string::npos; },
                                   10000))
        << t.Pane("#{pane_title}");
    EXPECT_NE(t.Pane("#{pane_title}").find("COM1"), std::string::npos);
    // Start-up is over (the missing printer's note has gone) before Alt-X.
    ASSERT_TRUE(t.WaitForText("BT44 terminal emulator")) << t.Capture();
    t.Keys("M-x");
    ASSERT_TRUE(TmuxSession::Until([&] { return !ReadFile(dir.path + "/status.txt").empty(); }, 10000))
        << t.Capture();
    EXPECT_EQ(ReadFile(dir.path + "/status.txt"), "0\n");
    EXPECT_EQ(ReadFile(dir.path + "/stderr.txt"), c.toldAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineStateInATerminal,
    ::testing::Values(LineCase{"RefusedTcp", "tcp:127.0.0.1:1", "refused", "brantel: COM1 (tcp:127.0.0.1:1): refused\n"},
                      LineCase{"EndedExecHost", "exec:exit 3", "ended with status 3",
                               "brantel: COM1 (exec:exit 3): ended with status 3\n"},
                      LineCase{"ConnectedExecHost", "exec:cat", "exec:cat 9600 8N1: connected", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
