// What the program shows before it waits (a tone, a delay, a pause of its
// own) is drawn while the wait runs, not only when the program is idle
// again afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "pc/bios_keys.h"
#include "tests/support/file_helpers.h"
#include "tests/support/test_machine.h"

namespace {

struct WaitCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(pc::TestMachine&)> act;  // after start-up; may be empty
    std::string message;
    pc::Micros wait;  // how long the program waits with the message shown
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

// The time of the first frame that shows text, or -1.
pc::Micros FirstFrameShowing(const pc::TestMachine& tm, const std::string& text) {
    for (const auto& f : tm.Frames())
        if (f.screen.find(text) != std::string::npos) return f.at;
    return -1;
}

class WaitsShown : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitsShown, TheMessageIsDrawnWhenTheWaitBegins) {
    const WaitCase& c = GetParam();
    TempDir dir;
    pc::TestMachine tm;
    tm.Host(1);
    tm.RecordFrames();
    tm.Start(c.args);
    if (c.act) c.act(tm);
    const pc::Micros shown = FirstFrameShowing(tm, c.message);
    ASSERT_GE(shown, 0) << "never drawn: " << c.message;
    // The program is idle again only after the wait: the message was on
    // the screen for all of it.
    EXPECT_GE(tm.Now() - shown, c.wait) << c.message;
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WaitsShown,
    ::testing::Values(
        WaitCase{"PrinterMissingAtStartUp", {"1", "9600", "2", "0", "3", "nodir/prn.txt"}, nullptr,
                 "Printer nodir/prn.txt is not available...", 2000000},
        WaitCase{"HangUpWithTheCarrierStillThere", {}, [](pc::TestMachine& tm) { tm.AltKey('h'); },
                 "The modem won't hang up...", 1000000},
        WaitCase{"AFailedCaptureFileAndItsTone", {},
                 [](pc::TestMachine& tm) {
                     tm.AltKey('c');
                     tm.Type("nodir/cap.txt\r");
                 },
                 "Can't write to file nodir/cap.txt...", 1000000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---- in a real terminal -----------------------------------------------------------------

#include <chrono>

#include "tests/support/tmux_session.h"

namespace {

struct RealWaitCase {
    const char* name;
    std::string args;     // after the program's name
    std::string keys;     // tmux keys that lead to the wait; empty: start-up
    std::string literal;  // then typed as it is (a file name and Enter)
    std::string message;
    int waitMs;
};

void PrintTo(const RealWaitCase& c, std::ostream* os) { *os << c.name; }

class WaitsShownInATerminal : public ::testing::TestWithParam<RealWaitCase> {};

// The message stands on the status line for the length of the wait; once
// the program goes on, the main loop draws the status line anew. Seen from
// outside, it is on the screen for about as long as the wait.
TEST_P(WaitsShownInATerminal, TheMessageStandsWhileTheProgramWaits) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    const RealWaitCase& c = GetParam();
    TempDir dir(TempDir::kStayOutside);
    TmuxSession t(std::string("wait-") + c.name,
                  "cd " + TmuxSession::Quote(dir.path) + " && BRANTEL_COM1=exec:cat BRANTEL_DISPLAY=vga " +
                      TmuxSession::Quote(BRANTEL_BINARY) + " " + c.args);
    if (!c.keys.empty()) {
        ASSERT_TRUE(t.WaitForText("Brantel")) << t.Capture();
        t.Keys(c.keys);
    }
    if (!c.literal.empty()) {
        ASSERT_TRUE(t.WaitForText("...")) << t.Capture();
        t.Literal(c.literal);
        t.Keys("Enter");
    }
    ASSERT_TRUE(t.WaitForText(c.message, 5000)) << "never shown\n" << t.Capture();
    const auto shown = std::chrono::steady_clock::now();
    ASSERT_TRUE(t.WaitFor([&](const std::string& s) { return s.find(c.message) == std::string::npos; }))
        << t.Capture();
    const auto stood = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shown);
    EXPECT_GE(stood.count(), c.waitMs / 2) << "the message came late in the wait";
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WaitsShownInATerminal,
    ::testing::Values(RealWaitCase{"PrinterMissingAtStartUp", "1 9600 2 0 3 nodir/prn.txt", "", "",
                                   "Printer nodir/prn.txt is not available...", 2000},
                      RealWaitCase{"HangUpWithTheCarrierStillThere", "", "M-h", "", "The modem won't hang up...", 1000},
                      RealWaitCase{"AFailedCaptureFileAndItsTone", "", "M-c", "nodir/cap.txt",
                                   "Can't write to file nodir/cap.txt...", 1000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
