// A user's terminal that stops reading (a stopped tmux server, a slow ssh
// link) must not stop the PC: the line goes on at its rate, the program
// keeps up with it and the control socket answers; the terminal gets
// fewer frames and, once it reads again, the screen as it then is.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/file_helpers.h"
#include "tests/support/form_pages.h"
#include "tests/support/headless_brantel.h"
#include "tests/support/played_terminal.h"
#include "tests/support/vterm_screen.h"

namespace {

using namespace form_pages;
using frontend::VtermScreen;
using Clock = std::chrono::steady_clock;

// The pages written at once by a host whose terminal driver honours
// XON/XOFF, to brantel at 115200 bps in a terminal played by the test.
struct StalledSession {
    TempDir host{TempDir::kStayOutside};
    std::string socket = host.path + "/control";
    PlayedTerminal term;

    StalledSession()
        : term({"BRANTEL_COM1=exec:stty ixon -ixany; cat " + (WriteFile(host / "pages", Pages()), host.path) +
                    "/pages; exec sleep 60",
                "BRANTEL_CONTROL=" + socket},
               "exec " + TmuxSession::Quote(BRANTEL_BINARY) + " 1 115200") {}

    std::string Row(const nlohmann::json& screen, int row) const {
        if (!screen.is_object()) return "";
        const std::string text = screen["rows"][row - 1].get<std::string>();
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
};

// A line of the terminal's screen as text, without its trailing blanks.
std::string Line(const VtermScreen& screen, int line) {
    std::string text;
    for (int col = 0; col < screen.Columns(); ++col) text += char(screen.Char(col, line));
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(TerminalStall, ThePcRunsOnAndLosesNothingWhileTheTerminalReadsNothing) {
    StalledSession s;
    ASSERT_TRUE(s.term.WaitForWritten("R01C0")) << "the first page is drawn";
    ControlClient control(s.socket);
    ASSERT_TRUE(control.Connected());

    // Twice the terminal stops reading for five seconds, long enough
    // for what brantel draws to fill the pseudo-terminal's buffers; each
    // time the control socket answers at once, and the program has gone on
    // taking pages meanwhile.
    for (int stall = 0; stall < 2; ++stall) {
        const auto resume = Clock::now() + std::chrono::seconds(5);
        std::string first, latest;
        while (Clock::now() < resume) {
            const nlohmann::json reply = control.Ask({{"request", "screen"}}, 1000);
            ASSERT_TRUE(reply.is_object()) << "no answer while the terminal reads nothing (stall " << stall << ")";
            latest = s.Row(reply["screen"], 1);
            if (first.empty()) first = latest;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (latest.find(Value(kPages, 1, 0)) == std::string::npos) {
            EXPECT_NE(first, latest) << "the pages went on coming in (stall " << stall << ")";
        }
        s.term.PumpFor(500);
    }

    const std::string last = Value(kPages, 24, 2);
    ASSERT_TRUE(s.term.WaitFor(
        [&] {
            return s.Row(control.Ask({{"request", "screen"}})["screen"], 24).find(last) != std::string::npos;
        },
        30000))
        << "the last page arrives";
    const nlohmann::json screen = control.Ask({{"request", "quiet"}, {"ms", 300}})["screen"];
    s.term.PumpFor(500);
    VtermScreen shown(80, 25);
    shown.Play(s.term.written);
    for (int row = 1; row <= 24; ++row) {
        EXPECT_EQ(s.Row(screen, row), ExpectedRow(row)) << "row " << row << " as the program holds it";
        EXPECT_EQ(Line(shown, row - 1), ExpectedRow(row)) << "row " << row << " as the terminal shows it";
    }
}

// A signal ends BRANTEL in order while its terminal reads nothing: the
// leave sequence waits a bounded time for the terminal, and then goes.
TEST(TerminalStall, ASignalEndsBrantelWhileTheTerminalReadsNothing) {
    StalledSession s;
    ASSERT_TRUE(s.term.WaitForWritten("R01C0")) << "the first page is drawn";
    // Long enough for what brantel draws to fill the terminal's buffers.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    ASSERT_EQ(kill(s.term.pid, SIGTERM), 0);
    int status = 0;
    bool ended = false;
    for (auto end = Clock::now() + std::chrono::seconds(30); !ended && Clock::now() < end;) {
        ended = waitpid(s.term.pid, &status, WNOHANG) == s.term.pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ended) << "still running with nobody reading its terminal";
    s.term.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
