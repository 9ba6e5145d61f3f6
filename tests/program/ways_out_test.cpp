// Ways out that must always end: the user's terminal going away while no
// printer takes what is buffered, and a termination signal or a lost
// terminal while the host holds the keys.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "pc/keyboard.h"
#include "tests/support/test_machine.h"
#include "tools/printer.h"

#include "tests/support/file_helpers.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
namespace scan = pc::scan;

const std::string kRetry = "Can't write to the printer, Retry (Y/N) ?";
const std::string kClosing = "Closing capture file...";

// BRANTEL in a directory of its own with the printer wired as given and
// the capture file cap.txt open.
struct Session {
    explicit Session(const std::string& printer) : tm(Config(printer)) {
        auto watching = std::make_unique<StatusWatchingHost>(tm);
        host = watching.get();
        tm.Wire(1, std::move(watching));
        tm.Start();
        tm.AltKey('c');
        tm.Type("cap.txt\r");
    }
    static pc::MachineConfig Config(const std::string& printer) {
        pc::MachineConfig config;
        if (!printer.empty()) config.env["BRANTEL_LPT1"] = printer;
        return config;
    }
    void Send(const std::string& bytes) {
        host->Send(bytes);
        sent += bytes;
        tm.RunUntilIdle();
    }
    // Runs for ms of the clock with the status line watched.
    void Run(unsigned ms) {
        host->Watch(ms);
        tm.Advance(ms);
    }
    std::string Status() const { return StatusText(tm); }
    // Ended in order: exit code 0, with everything received in the capture
    // file, closed as shutdown closes it.
    void ExpectEndedInOrder() {
        ASSERT_TRUE(tm.Exited()) << "status: " << Status();
        EXPECT_EQ(tm.ExitCode(), 0);
        EXPECT_TRUE(host->Seen(kClosing));
        EXPECT_EQ(ReadFile("cap.txt"), sent);
    }
    TempDir dir;
    pc::TestMachine tm;
    StatusWatchingHost* host = nullptr;
    std::string sent;
};

// ---- a lost terminal and a printer that takes nothing ------------------------------------------

struct Printer {
    const char* name;
    const char* wiring;  // BRANTEL_LPT1
};

enum class Road {
    TerminalGone,             // end of input and hang-up while the main loop runs
    AltXThenTerminalGone,     // the retry question is up when the terminal goes
    SignalThenTerminalGone,   // SIGHUP comes before the end of input
    TerminalGoneAtAPrompt,    // a file name was being typed
    TerminalGoneAtAQuestion,  // "File exists ..." was up
};

struct LostCase {
    Printer printer;
    Road road;
    const char* name;
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class LostTerminal : public testing::TestWithParam<LostCase> {};

// Every way out flushes the printer, and with nobody left to answer its
// question the flush gives up: the program ends in order, the capture
// file complete, within a few seconds.
TEST_P(LostTerminal, EndsInOrderWithThePrinterUnwritable) {
    const LostCase& c = GetParam();
    Session s(c.printer.wiring);
    fs::remove("closed");  // by the printer's trial at start-up
    s.tm.AltKey('p');
    int open = 0;
    s.tm.Call([&] { open = PrinterOpen; });
    ASSERT_EQ(open, 1) << "the printer opens";
    // The printer command takes nothing once it has closed its input.
    if (c.printer.wiring[0] == '|') {
        ASSERT_TRUE(TmuxSession::Until([] { return fs::exists("closed"); }, 10000));
    }
    s.Send("received text\r\n");
    switch (c.road) {
        case Road::TerminalGone: break;
        case Road::AltXThenTerminalGone:
            s.tm.AltKey('x');
            s.Run(3000);
            ASSERT_FALSE(s.tm.Exited());
            ASSERT_EQ(s.Status(), kRetry);
            break;
        case Road::SignalThenTerminalGone:
            s.tm.M().RequestShutdown();
            s.Run(3000);
            ASSERT_FALSE(s.tm.Exited());
            ASSERT_EQ(s.Status(), kRetry);
            break;
        case Road::TerminalGoneAtAPrompt:
            s.tm.AltKey('i');
            s.tm.Type("half a na");
            ASSERT_EQ(s.Status(), "Image file name ... half a na");
            break;
        case Road::TerminalGoneAtAQuestion:
            WriteFile("exists.txt", "kept");
            s.tm.AltKey('i');
            s.tm.Type("exists.txt\r");
            ASSERT_EQ(s.Status(), "File exists, (A)ppend, (O)verlay, or (Q)uit ? ..");
            break;
    }
    s.tm.M().InputGone();
    s.Run(10000);
    s.ExpectEndedInOrder();
    EXPECT_TRUE(s.host->Seen(kRetry));
    if (c.road == Road::TerminalGoneAtAQuestion) {
        EXPECT_EQ(ReadFile("exists.txt"), "kept");
    }
}

constexpr Printer kNoPrinter{"NoPrinterAnswers", ""};
constexpr Printer kFailingCommand{"FailingCommand", "|exec 0<&-; touch closed; exit 3"};
constexpr Printer kFullDisk{"FullDisk", "/dev/full"};

INSTANTIATE_TEST_SUITE_P(
    Roads, LostTerminal,
    testing::Values(LostCase{kNoPrinter, Road::TerminalGone, "NoPrinterTerminalGone"},
                    LostCase{kFailingCommand, Road::TerminalGone, "FailingCommandTerminalGone"},
                    LostCase{kFullDisk, Road::TerminalGone, "FullDiskTerminalGone"},
                    LostCase{kNoPrinter, Road::AltXThenTerminalGone, "NoPrinterAltXThenTerminalGone"},
                    LostCase{kFullDisk, Road::SignalThenTerminalGone, "FullDiskSignalThenTerminalGone"},
                    LostCase{kNoPrinter, Road::TerminalGoneAtAPrompt, "NoPrinterAtAPrompt"},
                    LostCase{kNoPrinter, Road::TerminalGoneAtAQuestion, "NoPrinterAtAQuestion"}),
    [](const testing::TestParamInfo<LostCase>& info) { return std::string(info.param.name); });

// Once the terminal has gone a keyboard read answers at once, declining in
// turn: N, Q, Esc, Enter. Keys typed before still come first, and a poll of
// the keyboard sees none of the answers.
TEST(LostTerminal, TheKeyboardDeclinesInTurnAfterTheTypedKeys) {
    pc::Keyboard k;
    k.Push({'y', 0x15});
    k.Push({0, scan::kF1});
    k.Disconnect();
    EXPECT_EQ(k.TakeByte(), 'y');
    EXPECT_EQ(k.TakeByte(), 0);
    EXPECT_EQ(k.TakeByte(), scan::kF1);
    EXPECT_FALSE(k.HasKey());
    std::string answers;
    for (int i = 0; i < 8; ++i) answers += char(k.TakeByte());
    EXPECT_EQ(answers, "NQ\x1b\rNQ\x1b\r");
    EXPECT_FALSE(k.HasKey());
}

// The same for real: BRANTEL in tmux with its printer on, nothing able to
// print, and capture on; the tmux server is killed, as when an SSH
// connection drops. The program ends by itself, the capture file complete.
TEST(LostTerminal, KilledTmuxServerLeavesNothingBehind) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir dir(TempDir::kStayOutside);
    const std::string data = "FOR THE PRINTER\r\nDATA-END";
    WriteFile(dir.path + "/host.sh",
              "stty raw -echo\nprintf 'READY'\ndd bs=1 count=1 of=/dev/null 2>/dev/null\n"
              "printf 'FOR THE PRINTER\\r\\nDATA-END'\nexec cat > /dev/null\n");
    WriteFile(dir.path + "/run.sh", "cd " + TmuxSession::Quote(dir.path) +
                                        "\nunset BRANTEL_LPT1 COLORTERM BRANTEL_DISPLAY\n"
                                        "export BRANTEL_COM1='exec:sh host.sh'\n"
                                        "echo $$ > brantel.pid\nexec " +
                                        TmuxSession::Quote(BRANTEL_BINARY) + " 1 9600\n");
    auto tmux = std::make_unique<TmuxSession>("lost-terminal", "exec sh " + TmuxSession::Quote(dir.path + "/run.sh"));
    TmuxSession& t = *tmux;
    ASSERT_TRUE(TmuxSession::Until([&] { return ReadFile(dir.path + "/brantel.pid").size() > 1; }, 10000));
    const pid_t pid = std::atoi(ReadFile(dir.path + "/brantel.pid").c_str());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(t.WaitForRow(1, "READY")) << t.Capture();
    t.Keys("M-c");
    ASSERT_TRUE(t.WaitForRow(25, " Capture file name ...")) << t.Capture();
    t.Literal("cap.txt");
    t.Keys("Enter");
    ASSERT_TRUE(t.WaitForRow(25, " Brantel v3.9n")) << t.Capture();
    t.Keys("M-p");  // LPT1 is not wired: it opens, and takes nothing
    ASSERT_TRUE(t.WaitForRow(25, " Brantel v3.9n")) << t.Capture();
    t.Literal("k");  // the host sends the rest
    ASSERT_TRUE(t.WaitForRow(2, "DATA-END")) << t.Capture();

    tmux.reset();  // kills the server: the program has no terminal any more
    const bool ended = TmuxSession::Until([&] { return !TmuxSession::Alive(pid); }, 15000);
    if (!ended) kill(pid, SIGKILL);
    ASSERT_TRUE(ended) << "BRANTEL stayed behind";
    EXPECT_EQ(ReadFile(dir.path + "/cap.txt"), data);
}

// ---- states the host holds -----------------------------------------------------------------------

enum class Held {
    KeyProgramming,    // ESC F W without its EOT: every key ignored
    TransparentPrint,  // ESC F C without its end: no key read
    AlarmUntilKey,     // ESC !: a tone until a key is waiting
    PrinterQuestion,   // a print screen from the host, no printer answering
};

enum class End { Signal, TerminalGone };

struct HeldCase {
    Held state;
    End end;
    const char* name;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HostHeldState : public testing::TestWithParam<HeldCase> {};

// A termination signal and a lost terminal end the program in order from
// every state in which the host holds the keys. The states keep their own
// rules: Alt-X does not end key programming or the printer's question.
TEST_P(HostHeldState, EndsOnASignalOrALostTerminal) {
    const HeldCase& c = GetParam();
    TempDir printerDir(TempDir::kStayOutside);
    const std::string printer = printerDir.path + "/printer.txt";
    Session s(c.state == Held::PrinterQuestion ? "" : printer);
    switch (c.state) {
        case Held::KeyProgramming:
            s.Send("\x1b" "FWone\x03two");
            s.tm.AltKey('x');
            s.Run(10000);
            ASSERT_FALSE(s.tm.Exited()) << "Alt-X waits for the EOT";
            break;
        case Held::TransparentPrint:
            s.Send("\x1b" "FCto the printer");
            break;
        case Held::AlarmUntilKey:
            s.Send("\x1b!");
            s.Run(1000);
            ASSERT_FALSE(s.tm.Tones().empty());
            ASSERT_EQ(s.tm.Tones().back().end, pc::kNever) << "the tone sounds";
            break;
        case Held::PrinterQuestion:
            s.Send("on the screen\x1bP");
            s.tm.AltKey('x');  // taken as "retry"
            s.Run(3000);
            ASSERT_FALSE(s.tm.Exited());
            ASSERT_EQ(s.Status(), kRetry);
            break;
    }
    ASSERT_FALSE(s.tm.Exited());
    if (c.end == End::Signal)
        s.tm.M().RequestShutdown();
    else
        s.tm.M().InputGone();
    s.Run(10000);
    if (c.state == Held::PrinterQuestion && c.end == End::Signal) {
        // The user is still there: the shutdown's own flush asks again, and
        // the answer N lets it go on.
        ASSERT_FALSE(s.tm.Exited());
        ASSERT_EQ(s.Status(), kRetry);
        s.tm.M().KeyStroke({'n', 0x31});
        s.Run(3000);
    }
    s.ExpectEndedInOrder();
    if (c.state == Held::TransparentPrint) {
        EXPECT_EQ(ReadFile(printer), "to the printer");
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, HostHeldState,
    testing::Values(HeldCase{Held::KeyProgramming, End::Signal, "KeyProgrammingSignal"},
                    HeldCase{Held::KeyProgramming, End::TerminalGone, "KeyProgrammingTerminalGone"},
                    HeldCase{Held::TransparentPrint, End::Signal, "TransparentPrintSignal"},
                    HeldCase{Held::TransparentPrint, End::TerminalGone, "TransparentPrintTerminalGone"},
                    HeldCase{Held::AlarmUntilKey, End::Signal, "AlarmUntilKeySignal"},
                    HeldCase{Held::AlarmUntilKey, End::TerminalGone, "AlarmUntilKeyTerminalGone"},
                    HeldCase{Held::PrinterQuestion, End::Signal, "PrinterQuestionSignal"},
                    HeldCase{Held::PrinterQuestion, End::TerminalGone, "PrinterQuestionTerminalGone"}),
    [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

// The host states that watch the keyboard give way to Alt-X: holding Alt
// ends a transparent print, a key ends the alarm, and that Alt-X then ends
// the program.
class HostStateWatchingKeys : public testing::TestWithParam<const char*> {};

TEST_P(HostStateWatchingKeys, GivesWayToAltX) {
    TempDir printerDir(TempDir::kStayOutside);
    Session s(printerDir.path + "/printer.txt");
    s.Send(GetParam());
    s.Run(1000);
    ASSERT_FALSE(s.tm.Exited());
    s.host->Watch(5000);
    s.tm.M().SetShiftFlags(pc::shift::kAlt);
    s.tm.Advance(100);
    s.tm.M().KeyStroke({0, scan::kAltX});
    s.tm.M().SetShiftFlags(0);
    s.tm.Advance(4000);
    s.ExpectEndedInOrder();
}

INSTANTIATE_TEST_SUITE_P(States, HostStateWatchingKeys,
                         testing::Values("\x1b" "FCto the printer", "\x1b!"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "TransparentPrint" : "AlarmUntilKey");
                         });

}  // namespace
