// The real program in a real terminal: brantel runs inside a tmux server of
// the test's own, against the demo host or a small scripted host on an
// exec: line. Keys go in with send-keys, the screen comes back with
// capture-pane. Waits are bounded by real time; nothing asserts how long
// anything took.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_helpers.h"
#include "tests/support/played_terminal.h"
#include "tests/support/tmux_session.h"
#include "tests/support/usage_text.h"
#include "tests/support/vterm_screen.h"

namespace {

namespace fs = std::filesystem;

const std::string kTitle = " Brantel v3.9n - BT44 terminal emulator";
// Inside tmux, whose terminal outside may send Alt as an eight-bit
// character that cannot be told from a letter, the title says how to reach
// the menu.
const std::string kTitleInTmux = kTitle + " - F12: menu";
const std::string kMenu = " Capture  Dial  dEbug  Feed  Hangup  Image  Lines  dOs  Print  Run  Setpr  eXit";
const std::string kDemoLabels = " Help   Next   Stock  Print    Tone";

#define REQUIRE_TMUX() \
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed"

// How brantel is started in the pane.
struct Start {
    std::string name = {};         // unique among the tests: the tmux socket
    std::string line = {};         // BRANTEL_COM1
    std::string args = {};         // shell words after the program's name
    std::string environment = {};  // shell lines run first (exports)
    std::string before = {};       // shell lines run before brantel
    std::string after = {};        // shell lines run after it; none: the pane ends with it
    int columns = 80, rows = 25;   // the terminal's size
};

// brantel in tmux, in a temporary working directory that also holds the
// scripted host.
struct Session {
    TempDir dir{TempDir::kStayOutside};
    std::unique_ptr<TmuxSession> tmux;
    pid_t pid = -1;

    explicit Session(const Start& s, const std::string& hostScript = "") {
        std::string line = s.line;
        if (!hostScript.empty()) {
            WriteFile(dir / "host.sh", hostScript);
            line = "exec:sh " + (dir / "host.sh").string();
        }
        std::string run = "cd " + TmuxSession::Quote(dir.path) + "\n";
        run += "unset COLORTERM BRANTEL_DISPLAY BRANTEL_COM2 BRANTEL_COM3 BRANTEL_COM4 BRANTEL_LPT1\n";
        run += "export BRANTEL_COM1=" + TmuxSession::Quote(line) + "\n";
        run += s.environment + "\n" + s.before + "\n";
        // The program's own process id, for the signals, and its exit
        // status as the shell saw it (tmux may miss the end of a command
        // that ends at once).
        run += "sh -c 'echo $$ > brantel.pid; exec \"$0\" \"$@\"' " + TmuxSession::Quote(BRANTEL_BINARY) + " " +
               s.args + "\n";
        run += "rc=$?\necho $rc > exit.status\n";
        run += s.after + "\n";
        WriteFile(dir / "run.sh", run);
        tmux = std::make_unique<TmuxSession>(s.name, "exec sh " + TmuxSession::Quote((dir / "run.sh").string()),
                                             s.columns, s.rows);
        TmuxSession::Until([&] { return !ReadFile(dir / "brantel.pid").empty(); }, 10000);
        pid = std::atoi(ReadFile(dir / "brantel.pid").c_str());
        if (pid > 0) tmux->Own(pid);
    }
    TmuxSession& T() { return *tmux; }
    // brantel's exit status, or -1 while it runs.
    int ExitStatus() const {
        std::string status = File("exit.status");
        return status.empty() || status.back() != '\n' ? -1 : std::atoi(status.c_str());
    }
    bool WaitForExit(int realMs = 10000) const {
        return TmuxSession::Until([&] { return ExitStatus() >= 0; }, realMs);
    }
    // Sends brantel a signal; false when its process id is not known.
    bool Signal(int sig) const { return pid > 0 && kill(pid, sig) == 0; }
    std::string File(const std::string& name) const { return ReadFile(dir / name); }
    // Waits until the file holds at least size bytes.
    bool WaitForFileSize(const std::string& name, size_t size, int realMs = 10000) const {
        return TmuxSession::Until([&] { return File(name).size() >= size; }, realMs);
    }
};

// Answers the prompt that an Alt key brings up on the status line.
void AnswerPrompt(TmuxSession& t, const char* key, const std::string& prompt, const std::string& answer) {
    t.Keys(key);
    ASSERT_TRUE(t.WaitForRow(25, prompt)) << t.Capture();
    t.Literal(answer);
    t.Keys("Enter");
}

std::string Demo() { return std::string("exec:") + BRANTEL_DEMO_HOST; }

// A host that shows text and then only records what it is sent.
std::string RecordingHost(const std::string& printfFormat) {
    return "stty raw -echo\nprintf '" + printfFormat + "'\nexec cat > received.txt\n";
}

// ---- what a captured row says about its colours ------------------------------------------

// The colours tmux holds for each column of a row captured with -e, as
// "rgb:R,G,B", "p:N" (256-colour palette), "a:N" (ANSI 0..15) or "default".
struct CellLook {
    std::string fg = "default", bg = "default";
    bool bold = false, blink = false, reverse = false;
};

std::vector<CellLook> Looks(const std::string& row) {
    std::vector<CellLook> cells;
    CellLook cur;
    for (size_t i = 0; i < row.size();) {
        if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '[') {
            size_t end = row.find('m', i);
            if (end == std::string::npos) break;
            std::vector<int> p;
            std::stringstream ps(row.substr(i + 2, end - i - 2));
            for (std::string n; std::getline(ps, n, ';');) p.push_back(n.empty() ? 0 : std::atoi(n.c_str()));
            if (p.empty()) p.push_back(0);
            for (size_t k = 0; k < p.size(); ++k) {
                int v = p[k];
                auto colour = [&](std::string& into) {
                    if (k + 2 < p.size() && p[k + 1] == 5) {
                        into = "p:" + std::to_string(p[k + 2]);
                        k += 2;
                    } else if (k + 4 < p.size() && p[k + 1] == 2) {
                        into = "rgb:" + std::to_string(p[k + 2]) + "," + std::to_string(p[k + 3]) + "," +
                               std::to_string(p[k + 4]);
                        k += 4;
                    }
                };
                if (v == 0) cur = CellLook{};
                else if (v == 1) cur.bold = true;
                else if (v == 5) cur.blink = true;
                else if (v == 7) cur.reverse = true;
                else if (v == 22) cur.bold = false;
                else if (v == 25) cur.blink = false;
                else if (v == 27) cur.reverse = false;
                else if (v >= 30 && v <= 37) cur.fg = "a:" + std::to_string(v - 30);
                else if (v >= 90 && v <= 97) cur.fg = "a:" + std::to_string(v - 90 + 8);
                else if (v >= 40 && v <= 47) cur.bg = "a:" + std::to_string(v - 40);
                else if (v >= 100 && v <= 107) cur.bg = "a:" + std::to_string(v - 100 + 8);
                else if (v == 39) cur.fg = "default";
                else if (v == 49) cur.bg = "default";
                else if (v == 38) colour(cur.fg);
                else if (v == 48) colour(cur.bg);
            }
            i = end + 1;
            continue;
        }
        // One character (UTF-8 continuation bytes belong to the last).
        if ((uint8_t(row[i]) & 0xC0) != 0x80) cells.push_back(cur);
        ++i;
    }
    return cells;
}

// ---- start-up --------------------------------------------------------------------------------

struct StartUpCase {
    const char* name;
    const char* environment;
    const char* args;
    // Column 2 of the status line (the title), and the host's first text.
    const char* statusFg;
    const char* statusBg;
    const char* textFg;
    const char* textBg;
};

void PrintTo(const StartUpCase& c, std::ostream* os) { *os << c.name; }

class TerminalSessionStartUp : public testing::TestWithParam<StartUpCase> {};

// The window is cleared, the host's text is drawn in the protected colours
// (bright), and the status line shows the title in black on light grey: in
// exact PC colours on a 24-bit terminal, the nearest ones in 256 colours.
TEST_P(TerminalSessionStartUp, ShowsTheTitleAndTheColours) {
    REQUIRE_TMUX();
    const StartUpCase& c = GetParam();
    Session s({.name = std::string("startup-") + c.name, .args = c.args, .environment = c.environment},
              RecordingHost("HELLO"));
    ASSERT_TRUE(s.T().WaitForRow(1, "HELLO")) << s.T().Capture();
    ASSERT_TRUE(s.T().WaitForRow(25, kTitle)) << s.T().Capture();
    auto lines = s.T().Lines();
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0], "HELLO");
    for (int row = 2; row <= 24; ++row) EXPECT_EQ(lines[size_t(row - 1)], "") << "row " << row;
    EXPECT_EQ(lines[24], kTitleInTmux);

    auto escaped = s.T().Lines(true);
    auto status = Looks(escaped[24]);
    ASSERT_GE(status.size(), 5u);
    EXPECT_EQ(status[1].fg, c.statusFg);
    EXPECT_EQ(status[1].bg, c.statusBg);
    auto text = Looks(escaped[0]);
    ASSERT_GE(text.size(), 5u);
    EXPECT_EQ(text[0].fg, c.textFg);
    EXPECT_EQ(text[0].bg, c.textBg);
    EXPECT_EQ(s.T().Pane("#{alternate_on}"), "1");
}

INSTANTIATE_TEST_SUITE_P(
    Depths, TerminalSessionStartUp,
    testing::Values(
        // Defaults: cyan protected text on black.
        StartUpCase{"truecolour", "export COLORTERM=truecolor", "1 9600", "rgb:0,0,0", "rgb:170,170,170",
                    "rgb:85,255,255", "rgb:0,0,0"},
        // White protected text on blue, in tmux's 256 colours.
        StartUpCase{"palette", "", "1 9600 6 1 7", "p:16", "p:248", "p:231", "p:19"},
        // NO_COLOR: the monochrome adapter, drawn without colour; a display
        // named in BRANTEL_DISPLAY wins over it.
        StartUpCase{"nocolour", "export NO_COLOR=1", "1 9600", "default", "default", "default", "default"},
        StartUpCase{"nocolourbutvga", "export NO_COLOR=1 BRANTEL_DISPLAY=vga", "1 9600", "p:16", "p:248", "p:87",
                    "p:16"}),
    [](const testing::TestParamInfo<StartUpCase>& info) { return std::string(info.param.name); });

// ---- the demo host -----------------------------------------------------------------------------

// The form comes up; typing fills a field; a full field makes the terminal
// send a carriage return, and the host moves on to the next field; Enter
// does the same.
TEST(TerminalSession, DemoFormFieldsFillAndMoveOn) {
    REQUIRE_TMUX();
    Session s({.name = "form", .line = Demo(), .args = "1 57600"});
    TmuxSession& t = s.T();
    ASSERT_TRUE(t.WaitForText("Fill in the order. Enter or a full field goes to the next one.")) << t.Capture();
    ASSERT_TRUE(t.WaitForRow(25, kDemoLabels)) << t.Capture();
    EXPECT_EQ(t.Row(1), "  BRANTEL DEMO STORES                                            ORDER ENTRY");
    EXPECT_EQ(t.Row(4), "  Customer no.             Name");
    const auto cursor = [&] { return "the cursor is at " + t.Pane("#{cursor_x},#{cursor_y}"); };
    ASSERT_TRUE(t.WaitForCursor(17, 4)) << cursor();

    t.Literal("123456");  // the field is six wide
    ASSERT_TRUE(t.WaitForRow(4, "  Customer no.  123456     Name")) << t.Capture();
    ASSERT_TRUE(t.WaitForCursor(34, 4)) << cursor();  // the Name field
    t.Literal("Smith");
    ASSERT_TRUE(t.WaitForRow(4, "  Customer no.  123456     Name  Smith")) << t.Capture();

    t.Keys("Enter");
    ASSERT_TRUE(t.WaitForCursor(17, 6)) << cursor();  // Deliver to
    t.Literal("Dock 4");
    ASSERT_TRUE(t.WaitForRow(6, "  Deliver to    Dock 4")) << t.Capture();
    EXPECT_EQ(t.Row(4), "  Customer no.  123456     Name  Smith");
}

// With the session in a browser, the terminal covers what was printed on
// standard error: the address that may type shows on the status line's row
// until a key is typed.
TEST(TerminalSession, TheBrowserAddressShowsUntilAKey) {
    REQUIRE_TMUX();
    if (!std::filesystem::exists(std::filesystem::path(BRANTEL_BINARY).parent_path() / "brantel-web.so"))
        GTEST_SKIP() << "built without the browser front end";
    Session s({.name = "web-address", .line = Demo(), .args = "1 57600",
               .environment = "export BRANTEL_WEB=127.0.0.1:0", .before = "exec 2>stderr.txt"});
    TmuxSession& t = s.T();
    ASSERT_TRUE(t.WaitForRow(25, "In a browser: http://127.0.0.1:")) << t.Capture();
    const std::string url = t.Row(25).substr(t.Row(25).find("http://"));
    EXPECT_TRUE(std::regex_match(url, std::regex(R"(http://127\.0\.0\.1:\d+/\?t=[0-9a-f]{32} *)"))) << url;
    EXPECT_NE(s.File("stderr.txt").find("the session in a browser: " + url.substr(0, url.find(' '))), std::string::npos)
        << s.File("stderr.txt");
    t.Literal("1");
    ASSERT_TRUE(t.WaitForRow(25, kDemoLabels)) << t.Capture();
}

// Alt-E shows the received bytes raw, control codes as <27>; Alt-E again
// returns to an empty terminal window.
TEST(TerminalSession, DebugViewShowsControlCodes) {
    REQUIRE_TMUX();
    Session s({.name = "debug", .line = Demo(), .args = "1 57600"});
    TmuxSession& t = s.T();
    ASSERT_TRUE(t.WaitForText("Fill in the order.")) << t.Capture();
    t.Keys("M-e");
    ASSERT_TRUE(t.WaitFor([](const std::string& sc) { return sc.find("Fill in") == std::string::npos; }))
        << t.Capture();
    t.Literal("ab");
    t.Keys("Enter");  // the host answers by moving to the next field
    ASSERT_TRUE(t.WaitForRow(1, "ab<13><27>'<27>=#A<27>&<27>2")) << t.Capture();
    t.Keys("M-e");
    ASSERT_TRUE(t.WaitFor([](const std::string& sc) { return sc.find("<27>") == std::string::npos; })) << t.Capture();
    EXPECT_EQ(t.Row(1), "");
    EXPECT_EQ(t.Row(4), "");
}

// After the demo's long stock list, PgUp opens the scroll-back one window
// back and Home one line further; Space returns to the live window.
TEST(TerminalSession, ScrollBackAfterTheStockList) {
    REQUIRE_TMUX();
    Session s({.name = "scrollback", .line = Demo(), .args = "1 57600"});
    TmuxSession& t = s.T();
    ASSERT_TRUE(t.WaitForRow(25, kDemoLabels)) << t.Capture();
    t.Keys("F3");
    ASSERT_TRUE(t.WaitForRow(24, "-- 240 stock lines.", 30000)) << t.Capture();
    ASSERT_EQ(t.Row(23).substr(0, 4), "0240");

    t.Keys("PageUp");
    ASSERT_TRUE(t.WaitForRow(25, " 24 lines back, PgUp, PgDn, Home, End move, press the Space Bar to quit..."))
        << t.Capture();
    ASSERT_TRUE(t.WaitForRow(1, "0194 ")) << t.Capture();
    EXPECT_EQ(t.Row(24).substr(0, 5), "0217 ");

    t.Keys("Home");
    ASSERT_TRUE(t.WaitForRow(25, " 25 lines back,")) << t.Capture();
    ASSERT_TRUE(t.WaitForRow(1, "0193 ")) << t.Capture();

    t.Keys("Space");
    ASSERT_TRUE(t.WaitForRow(25, kDemoLabels)) << t.Capture();
    EXPECT_EQ(t.Row(23).substr(0, 5), "0240 ");
    EXPECT_NE(t.Row(24).find("-- 240 stock lines."), std::string::npos);
}

// ---- keys to a scripted host ---------------------------------------------------------------------

// What the host receives: typed text, Enter as CR, a lone Esc as ESC, Ctrl-C
// as a byte (no signal), the extended keys' fixed codes; an unprogrammed F1
// and an Alt letter that is no command send nothing.
TEST(TerminalSession, KeysReachTheHost) {
    REQUIRE_TMUX();
    Session s({.name = "keys", .args = "1 9600"}, RecordingHost("READY"));
    TmuxSession& t = s.T();
    ASSERT_TRUE(t.WaitForRow(1, "READY")) << t.Capture();
    t.Literal("ab");
    t.Keys("Enter");
    t.Escape();
    t.Literal("c");
    t.Keys("C-c");
    t.Keys("Up");
    t.Keys("Left");
    t.Keys("DC");  // Delete
    t.Keys("F1");
    t.Keys("M-q");
    t.Literal("d");
    const std::string expected = "ab\r\x1b" "c\x03\x18\x14\x0e" "d";
    s.WaitForFileSize("received.txt", expected.size());
    EXPECT_EQ(s.File("received.txt"), expected);
    EXPECT_EQ(s.ExitStatus(), -1);
}

// ---- leaving the program ----------------------------------------------------------------------

struct Road {
    const char* name;
    std::vector<const char*> keys;  // tmux key names, sent one call each
    int signal;                     // or a signal sent to the program
    bool alternateScreen = true;    // the terminal has one (GNU screen's default has not)
};

void PrintTo(const Road& r, std::ostream* os) { *os << r.name; }

class TerminalSessionLeaving : public testing::TestWithParam<Road> {};

// Every road out ends with exit code 0 and gives the terminal back as it
// was: the shell's screen with its marker line, the normal screen, the
// cursor shown, line wrapping on, and the same terminal modes. Where the
// terminal has no alternate screen the form was drawn over the shell's
// and is cleared: the shell goes on from the top of a clean screen.
TEST_P(TerminalSessionLeaving, GivesTheTerminalBack) {
    REQUIRE_TMUX();
    const Road& road = GetParam();
    Session s({.name = std::string("leave-") + road.name,
               .line = Demo(),
               .args = "1 57600",
               .before = std::string(road.alternateScreen ? "" : "tmux set-option -w alternate-screen off\n") +
                         "printf 'BEFORE-MARKER\\n'\nstty -g > stty.before",
               .after = "stty -g > stty.after\nprintf 'AFTER rc=%s\\n' $rc\nexec sleep 600"});
    TmuxSession& t = s.T();
    ASSERT_TRUE(t.WaitForText("Fill in the order.")) << t.Capture();
    ASSERT_TRUE(t.WaitForRow(25, kDemoLabels)) << t.Capture();
    for (const char* k : road.keys) {
        t.Keys(k);
        if (std::string(k) == "F12") {
            ASSERT_TRUE(t.WaitForRow(25, kMenu)) << t.Capture();
        }
    }
    if (road.signal) {
        ASSERT_TRUE(s.Signal(road.signal));
    }

    ASSERT_TRUE(t.WaitForText("AFTER rc=", 15000)) << t.Capture();
    auto lines = t.Lines();
    ASSERT_GE(lines.size(), 2u);
    const size_t after = road.alternateScreen ? 1 : 0;
    if (road.alternateScreen) {
        EXPECT_EQ(lines[0], "BEFORE-MARKER");
    }
    EXPECT_EQ(lines[after], "AFTER rc=0");
    for (size_t i = after + 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], "") << "row " << i + 1;
    auto escaped = t.Lines(true);
    EXPECT_EQ(escaped[after], "AFTER rc=0");  // no colour left behind
    EXPECT_EQ(t.Pane("#{alternate_on} #{cursor_flag} #{wrap_flag}"), "0 1 1");
    EXPECT_FALSE(s.File("stty.before").empty());
    EXPECT_EQ(s.File("stty.after"), s.File("stty.before"));
}

INSTANTIATE_TEST_SUITE_P(
    Roads, TerminalSessionLeaving,
    testing::Values(Road{"AltX", {"M-x"}, 0},              // Alt from the escape prefix
                    Road{"F12ThenX", {"F12", "x"}, 0},     // the menu key holds Alt
                    Road{"F12ThenCapitalX", {"F12", "X"}, 0},
                    Road{"SigTerm", {}, SIGTERM}, Road{"SigHup", {}, SIGHUP}, Road{"SigInt", {}, SIGINT},
                    Road{"AltXWithoutAlternateScreen", {"M-x"}, 0, false},
                    Road{"SigTermWithoutAlternateScreen", {}, SIGTERM, false}),
    [](const testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// SIGTERM shuts down as Alt-X does: the capture file opened with Alt-C is
// closed with everything received in it, and the exit code is 0.
TEST(TerminalSession, SigtermClosesTheCaptureFile) {
    REQUIRE_TMUX();
    const std::string data = "CAPTURED \x1b=!!TEXT\r\nDATA-END";
    Session s({.name = "sigterm", .args = "1 9600"},
              "stty raw -echo\nprintf 'READY'\ndd bs=1 count=1 of=/dev/null 2>/dev/null\n"
              "printf 'CAPTURED \\033=!!TEXT\\r\\nDATA-END'\nexec cat > received.txt\n");
    TmuxSession& t = s.T();
    ASSERT_TRUE(t.WaitForRow(1, "READY")) << t.Capture();
    AnswerPrompt(t, "M-c", " Capture file name ...", "cap.txt");
    ASSERT_TRUE(t.WaitForRow(25, kTitle)) << t.Capture();
    t.Literal("k");  // the host sends the rest
    ASSERT_TRUE(t.WaitForRow(3, "DATA-END")) << t.Capture();
    EXPECT_EQ(t.Row(2), " TEXT");

    ASSERT_TRUE(s.Signal(SIGTERM));
    ASSERT_TRUE(s.WaitForExit(15000)) << t.Capture();
    EXPECT_EQ(s.ExitStatus(), 0);
    EXPECT_EQ(s.File("cap.txt"), data);
}

// A shutdown begun by a signal flushes the print buffer to a printer
// command that has failed, and asks whether to retry. Nobody may be there
// to answer: a second SIGTERM ends the question, and BRANTEL ends in order
// with the terminal given back.
TEST(TerminalSession, ASecondSigtermEndsTheShutdownsPrinterQuestion) {
    REQUIRE_TMUX();
    for (int first : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(first);
        Session s({.name = "printer-question-" + std::to_string(first),
                   .args = "1 9600",
                   .environment = "export BRANTEL_LPT1='|exec 0<&-; echo >> opened; exit 3'",
                   .after = "printf 'AFTER rc=%s\\n' $rc\nexec sleep 600"},
                  "stty raw -echo\nprintf 'READY'\ndd bs=1 count=1 of=/dev/null 2>/dev/null\n"
                  "printf 'FOR THE PRINTER'\nexec cat > /dev/null\n");
        TmuxSession& t = s.T();
        ASSERT_TRUE(t.WaitForRow(1, "READY")) << t.Capture();
        t.Keys("M-p");
        // Run at start-up to try it, and again now: it has closed its input.
        ASSERT_TRUE(s.WaitForFileSize("opened", 2)) << t.Capture();
        t.Literal("k");  // the host sends the text for the printer
        ASSERT_TRUE(t.WaitForRow(1, "FOR THE PRINTER")) << t.Capture();

        ASSERT_TRUE(s.Signal(first));
        ASSERT_TRUE(t.WaitForRow(25, "Can't write to the printer, Retry (Y/N) ?")) << t.Capture();
        EXPECT_EQ(s.ExitStatus(), -1) << "the question waits for its answer";
        ASSERT_TRUE(s.Signal(SIGTERM));
        ASSERT_TRUE(t.WaitForText("AFTER rc=", 15000)) << t.Capture();
        EXPECT_EQ(s.ExitStatus(), 0);
        EXPECT_EQ(t.Pane("#{alternate_on} #{cursor_flag}"), "0 1");
    }
}

// The sizes asked for in what was written, as "rows x columns", in order.
std::vector<std::string> SizesAsked(const std::string& written) {
    std::vector<std::string> sizes;
    for (std::sregex_iterator i(written.begin(), written.end(), kWindowSize), end; i != end; ++i)
        sizes.push_back((*i)[1].str() + "x" + (*i)[2].str());
    return sizes;
}

// ---- terminals smaller than the screen -------------------------------------------------------

// A host that fills rows 1 to 24 (the cursor ends on row 24), and after a
// key writes RIGHT at row 1, column 61 (the cursor ends at column 66).
const std::string kRowsHost =
    "stty raw -echo\n"
    "printf 'R01\\r\\nR02\\r\\nR03\\r\\nR04\\r\\nR05\\r\\nR06\\r\\nR07\\r\\nR08\\r\\nR09\\r\\nR10\\r\\nR11\\r\\nR12\\r\\n"
    "R13\\r\\nR14\\r\\nR15\\r\\nR16\\r\\nR17\\r\\nR18\\r\\nR19\\r\\nR20\\r\\nR21\\r\\nR22\\r\\nR23\\r\\nR24'\n"
    "dd bs=1 count=1 of=/dev/null 2>/dev/null\n"
    "printf '\\033= \\134RIGHT'\n"
    "exec cat > received.txt\n";

struct SmallTerminal {
    const char* name;
    int columns, rows;
    // What the terminal shows with the cursor on row 24: its first row,
    // its last row above the status line.
    const char* firstRow;
    const char* lastBodyRow;
    // And with the cursor at row 1, column 66.
    std::string firstRowThen;
    std::string statusThen;
};

void PrintTo(const SmallTerminal& c, std::ostream* os) { *os << c.name; }

class TerminalSessionSmall : public testing::TestWithParam<SmallTerminal> {};

// tmux cannot change its size when asked: the status line is on the last
// row, above it the rows and columns that reach the cursor, and the user is
// told on the status line's row what is missing, until a key is typed.
TEST_P(TerminalSessionSmall, ShowsTheCursorsPartAndSaysWhy) {
    REQUIRE_TMUX();
    const SmallTerminal& c = GetParam();
    Session s({.name = std::string("small-") + c.name, .args = "1 9600", .columns = c.columns, .rows = c.rows},
              kRowsHost);
    TmuxSession& t = s.T();
    ASSERT_EQ(t.Pane("#{pane_width}x#{pane_height}"), std::to_string(c.columns) + "x" + std::to_string(c.rows));
    const std::string size = std::to_string(c.columns) + "x" + std::to_string(c.rows);
    ASSERT_TRUE(t.WaitForRow(c.rows, "enlarge")) << t.Capture();
    EXPECT_NE(t.Row(c.rows).find(size), std::string::npos) << t.Row(c.rows);
    EXPECT_NE(t.Row(c.rows).find("80x25"), std::string::npos) << t.Row(c.rows);
    ASSERT_TRUE(t.WaitForRow(c.rows - 1, c.lastBodyRow)) << t.Capture();
    EXPECT_EQ(t.Row(1), c.firstRow);
    EXPECT_EQ(t.Pane("#{alternate_on}"), "1");

    t.Literal("k");
    ASSERT_TRUE(t.WaitForRow(1, "RIGHT")) << t.Capture();
    ASSERT_TRUE(t.WaitForRow(c.rows, c.statusThen)) << t.Capture();
    EXPECT_EQ(t.Row(1), c.firstRowThen);
    EXPECT_EQ(t.Row(c.rows), c.statusThen);
    EXPECT_EQ(t.Pane("#{cursor_x},#{cursor_y}"), std::to_string(66 - 1 - (c.columns < 80 ? 66 - c.columns : 0)) + ",0");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TerminalSessionSmall,
    testing::Values(SmallTerminal{"Rows24", 80, 24, "R02", "R24", "R01" + std::string(57, ' ') + "RIGHT", kTitleInTmux},
                    SmallTerminal{"Size60x20", 60, 20, "R06", "R24", std::string(54, ' ') + "RIGHT",
                                  kTitleInTmux.substr(6)}),
    [](const testing::TestParamInfo<SmallTerminal>& info) { return std::string(info.param.name); });

// ---- signals while a child program runs ----------------------------------------------------------

// A Ctrl-C typed while an Alt-R command runs ends the command, not
// BRANTEL; a SIGINT sent to BRANTEL meanwhile lets the command finish and
// then ends BRANTEL in order, as SIGTERM does.
TEST(TerminalSession, SigintDuringAChildEndsBrantelWhenTheChildEnds) {
    REQUIRE_TMUX();
    // The pane's shell runs BRANTEL in its own process group, as a script
    // does, so a typed Ctrl-C reaches the shell too: it ignores it.
    Session s({.name = "sigint-child", .args = "1 9600", .environment = "export COMSPEC=/bin/sh",
               .before = "trap '' INT"},
              RecordingHost("READY"));
    TmuxSession& t = s.T();
    ASSERT_TRUE(t.WaitForRow(1, "READY")) << t.Capture();
    AnswerPrompt(t, "M-r", " Command ...", "echo CHILD-RUNS; sleep 600");
    ASSERT_TRUE(t.WaitForText("CHILD-RUNS")) << t.Capture();
    t.Keys("C-c");
    ASSERT_TRUE(t.WaitForRow(25, kTitle)) << t.Capture();
    EXPECT_TRUE(t.WaitForRow(1, "READY")) << t.Capture();
    EXPECT_EQ(s.ExitStatus(), -1);
    EXPECT_TRUE(TmuxSession::Alive(s.pid));

    AnswerPrompt(t, "M-r", " Command ...", "echo CHILD-AGAIN; sleep 1; echo done > child.done");
    ASSERT_TRUE(t.WaitForText("CHILD-AGAIN")) << t.Capture();
    ASSERT_TRUE(s.Signal(SIGINT));
    ASSERT_TRUE(s.WaitForExit(15000)) << t.Capture();
    EXPECT_EQ(s.ExitStatus(), 0);
    EXPECT_EQ(s.File("child.done"), "done\n");  // the command was not cut short
}

// ---- a terminal played by the test --------------------------------------------------------------

// Where one written sequence stands in brantel's output, npos when absent.
size_t At(const std::string& written, const std::string& sequence) { return written.find(sequence); }

const std::string kDeviceAttributesQuery = "\x1b[c";
const std::string kXtermAttributes = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
const std::string kLeaveAlternateScreen = "\x1b[?1049l";

struct MetaCase {
    const char* name;
    const char* answer;  // to "is meta-sends-escape on?", or none
    bool switched;       // brantel switches it on, and off on leaving
};

void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.name; }

class TerminalMetaMode : public testing::TestWithParam<MetaCase> {};

// xterm sends Alt with a letter as an eight-bit character unless its
// meta-sends-escape mode is on. Where the terminal reports the mode off it
// is switched on after the answer and off again before the terminal is
// given back; where it is on already or unknown, it is left alone. Alt-X
// then arrives as ESC x and leaves.
TEST_P(TerminalMetaMode, SwitchedOnWhileBrantelRunsAndBackOnLeaving) {
    const MetaCase& c = GetParam();
    PlayedTerminal term({"TERM=xterm"}, PlayedTerminal::Brantel());
    if (*c.answer) term.answers.push_back({"\x1b[?1036$p", c.answer});
    term.answers.push_back({kDeviceAttributesQuery, kXtermAttributes});
    ASSERT_TRUE(term.WaitForWritten("Brantel v3.9n")) << term.written;
    term.PumpFor(200);
    term.Type("\x1bx");
    ASSERT_EQ(term.Finish(), 0) << term.written;
    const std::string& w = term.written;
    const size_t query = At(w, "\x1b[?1036$p"), on = At(w, "\x1b[?1036h"), off = At(w, "\x1b[?1036l");
    ASSERT_NE(query, std::string::npos) << "the mode was not asked about";
    if (c.switched) {
        ASSERT_NE(on, std::string::npos);
        ASSERT_NE(off, std::string::npos);
        EXPECT_LT(query, on);
        EXPECT_LT(on, off);
        EXPECT_LT(off, At(w, kLeaveAlternateScreen));
        EXPECT_EQ(w.find("\x1b[?1036h", on + 1), std::string::npos) << "switched on twice";
    } else {
        EXPECT_EQ(on, std::string::npos);
        EXPECT_EQ(off, std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, TerminalMetaMode,
                         testing::Values(MetaCase{"Off", "\x1b[?1036;2$y", true},
                                         MetaCase{"AlreadyOn", "\x1b[?1036;1$y", false},
                                         MetaCase{"NotKnown", "\x1b[?1036;0$y", false},
                                         MetaCase{"NoAnswer", "", false}),
                         [](const testing::TestParamInfo<MetaCase>& info) { return std::string(info.param.name); });

// Inside tmux or screen the mode that decides what Alt sends is the
// terminal's outside the multiplexer: it is asked, and switched, through
// the multiplexer's passthrough. Where nothing answers (tmux passes nothing
// on unless allowed) the title says that F12 is the menu.
struct MultiplexerCase {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::pair<std::string, std::string>> answers;  // beside the device attributes'
    std::string switchOn, switchOff;                           // as written, or none
    bool menuHint;
};

void PrintTo(const MultiplexerCase& c, std::ostream* os) { *os << c.name; }

class TerminalInMultiplexer : public testing::TestWithParam<MultiplexerCase> {};

const std::string kTmuxAsks = "\x1bPtmux;\x1b\x1b[?1036$p\x1b\\";
const std::string kScreenAsks = "\x1bP\x1b[?1036$p\x1b\\";
const std::string kMetaOff = "\x1b[?1036;2$y";
const std::string kInTmux = "TMUX=/tmp/tmux-0/default,1,0";

// The PC's status line as a terminal shows what brantel wrote so far.
std::string StatusLine(const std::string& written) {
    frontend::VtermScreen shown(80, 25);
    shown.Play(written);
    std::string text;
    for (int col = 0; col < 80; ++col) text += char(shown.Char(col, 24));
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST_P(TerminalInMultiplexer, AltIsSwitchedOnOutsideOrTheTitleNamesF12) {
    const MultiplexerCase& c = GetParam();
    PlayedTerminal term(c.environment, PlayedTerminal::Brantel());
    term.answers = c.answers;
    term.answers.push_back({kDeviceAttributesQuery, "\x1b[?1;2c"});
    ASSERT_TRUE(term.WaitForWritten("Brantel v3.9n")) << term.written;
    term.PumpFor(300);
    EXPECT_EQ(StatusLine(term.written),
              std::string(" Brantel v3.9n - BT44 terminal emulator") + (c.menuHint ? " - F12: menu" : ""));
    term.Type("\x1b[24~x");  // F12 X leaves wherever Alt is
    ASSERT_EQ(term.Finish(), 0) << term.written;
    const std::string& w = term.written;
    if (c.switchOn.empty()) {
        EXPECT_EQ(w.find("1036h"), std::string::npos) << w;
        return;
    }
    const size_t on = At(w, c.switchOn), off = At(w, c.switchOff);
    ASSERT_NE(on, std::string::npos) << w;
    ASSERT_NE(off, std::string::npos) << w;
    EXPECT_LT(on, off);
    EXPECT_LT(off, At(w, kLeaveAlternateScreen));
    EXPECT_EQ(w.find(c.switchOn, on + 1), std::string::npos) << "switched on twice";
}

INSTANTIATE_TEST_SUITE_P(
    Multiplexers, TerminalInMultiplexer,
    testing::Values(
        // tmux with allow-passthrough on, inside an xterm with the mode off.
        MultiplexerCase{"TmuxPassesOn", {kInTmux, "STY", "TERM=tmux-256color"}, {{kTmuxAsks, kMetaOff}},
                        "\x1bPtmux;\x1b\x1b[?1036h\x1b\\", "\x1bPtmux;\x1b\x1b[?1036l\x1b\\", false},
        // Its outside terminal sends ESC with Alt already.
        MultiplexerCase{"TmuxOutsideHasIt", {kInTmux, "STY", "TERM=tmux-256color"},
                        {{kTmuxAsks, "\x1b[?1036;1$y"}}, "", "", false},
        // tmux's default: nothing passes, nothing answers.
        MultiplexerCase{"TmuxPassesNothing", {kInTmux, "STY", "TERM=tmux-256color"}, {}, "", "", true},
        MultiplexerCase{"Screen", {"TMUX", "STY=4242.pts-1.host", "TERM=screen"}, {{kScreenAsks, kMetaOff}},
                        "\x1bP\x1b[?1036h\x1b\\", "\x1bP\x1b[?1036l\x1b\\", false},
        // Through ssh only TERM says so: the terminal's identity tells which.
        MultiplexerCase{"TmuxByIdentity", {"TMUX", "STY", "TERM=screen"},
                        {{"\x1b[>c", "\x1b[>84;0;0c"}, {kTmuxAsks, kMetaOff}},
                        "\x1bPtmux;\x1b\x1b[?1036h\x1b\\", "\x1bPtmux;\x1b\x1b[?1036l\x1b\\", false},
        MultiplexerCase{"ScreenTermButXterm", {"TMUX", "STY", "TERM=screen"}, {{"\x1b[>c", "\x1b[>41;379;0c"}},
                        "", "", false},
        MultiplexerCase{"ScreenTermNoIdentity", {"TMUX", "STY", "TERM=screen"}, {}, "", "", true}),
    [](const testing::TestParamInfo<MultiplexerCase>& info) { return std::string(info.param.name); });

// Where Alt is hidden, a default xterm's Alt-X comes through tmux as the
// character U+00F8 (xterm adds 128 to the key): it is taken as typed, for
// it may be the letter meant, and the status line says once how to reach
// the menu and how to have Alt.
TEST(TerminalInMultiplexer, AnEightBitAltBringsTheNotice) {
    PlayedTerminal term({kInTmux, "STY", "TERM=tmux-256color"}, PlayedTerminal::Brantel());
    term.answers.push_back({kDeviceAttributesQuery, "\x1b[?1;2c"});
    ASSERT_TRUE(term.WaitForWritten("Brantel v3.9n")) << term.written;
    term.PumpFor(200);
    term.Type("\xc3\xb8");  // Alt-x
    ASSERT_TRUE(term.WaitFor([&] { return StatusLine(term.written).find("F12 then X") != std::string::npos; }))
        << StatusLine(term.written);
    EXPECT_NE(StatusLine(term.written).find("set -g allow-passthrough on"), std::string::npos)
        << StatusLine(term.written);
    term.Type("a");  // a key ends it
    ASSERT_TRUE(term.WaitFor([&] { return StatusLine(term.written).find("F12: menu") != std::string::npos; }))
        << StatusLine(term.written);
    term.Type("\xc3\xb8");  // told once
    term.PumpFor(200);
    EXPECT_EQ(StatusLine(term.written).find("F12 then X"), std::string::npos) << StatusLine(term.written);
    term.Type("\x1b[24~x");
    EXPECT_EQ(term.Finish(), 0) << term.written;
}

// A terminal of 24 rows that can change its size is asked for 25 and does
// so: the whole screen shows and nothing is said; on leaving it is asked
// back to 24.
TEST(TerminalSize, ATerminalThatCanGrowIsAskedAndGivenItsSizeBack) {
    PlayedTerminal term({"TERM=xterm"}, PlayedTerminal::Brantel(), 80, 24);
    term.answers.push_back({kDeviceAttributesQuery, kXtermAttributes});
    term.onResize = [&](int rows, int columns) { term.Resize(rows, columns); };
    ASSERT_TRUE(term.WaitForWritten("\x1b[8;25;80t")) << term.written;
    ASSERT_TRUE(term.WaitForWritten("Brantel v3.9n")) << term.written;
    term.PumpFor(1000);  // past the time a terminal has to answer
    EXPECT_EQ(term.written.find("enlarge"), std::string::npos) << "the user was told of a size that was mended";
    term.Type("\x1bx");
    ASSERT_EQ(term.Finish(), 0) << term.written;
    EXPECT_EQ(SizesAsked(term.written), (std::vector<std::string>{"25x80", "24x80"}));
    EXPECT_GT(At(term.written, "\x1b[8;24;80t"), At(term.written, kLeaveAlternateScreen));
}

// A terminal of 25 rows is never asked to change.
TEST(TerminalSize, A25RowTerminalIsNotAsked) {
    PlayedTerminal term({"TERM=xterm"}, PlayedTerminal::Brantel(), 80, 25);
    term.answers.push_back({kDeviceAttributesQuery, kXtermAttributes});
    ASSERT_TRUE(term.WaitForWritten("Brantel v3.9n")) << term.written;
    term.PumpFor(1000);
    term.Type("\x1bx");
    ASSERT_EQ(term.Finish(), 0) << term.written;
    EXPECT_EQ(SizesAsked(term.written), std::vector<std::string>{});
}

// What the terminal sends while brantel gives it back (a kitty key release
// after Alt-X, keys typed meanwhile) is brantel's, up to the terminal's
// answer to its last question; only what is typed after that reaches the
// shell.
TEST(TerminalSession, NothingTypedDuringTheSessionReachesTheShell) {
    PlayedTerminal term({"TERM=xterm"}, PlayedTerminal::Brantel() +
                                            "; echo SHELL-READS; IFS= read -r line; printf '%s' \"$line\" > shell.got");
    ASSERT_TRUE(term.WaitForWritten("\x1b[c")) << term.written;
    term.Type("\x1b[?1u" + kXtermAttributes);  // the start-up questions
    ASSERT_TRUE(term.WaitForWritten("Brantel v3.9n")) << term.written;
    term.PumpFor(200);
    term.Type("\x1bx");
    // It leaves and asks again: before the answer, a key release and keys.
    ASSERT_TRUE(term.WaitFor([&] {
        size_t leave = At(term.written, kLeaveAlternateScreen);
        return leave != std::string::npos && term.written.find("\x1b[c", leave) != std::string::npos;
    })) << term.written;
    term.Type("\x1b[120;3:3ulate keys\r");
    term.Type(kXtermAttributes);
    ASSERT_TRUE(term.WaitForWritten("SHELL-READS")) << term.written;
    term.Type("typed after\r");
    EXPECT_EQ(term.Finish(), 0) << term.written;
    EXPECT_EQ(term.File("shell.got"), "typed after");
}

// A terminal that cannot place the cursor is refused: one line, exit code
// 1, not a byte of escape sequence, the terminal's modes as they were.
TEST(TerminalSession, TerminalWithoutCursorAddressingIsRefused) {
    for (const char* term : {"TERM=dumb", "TERM"}) {
        SCOPED_TRACE(term);
        PlayedTerminal t({term}, PlayedTerminal::Brantel());
        termios before{};
        tcgetattr(t.master, &before);
        ASSERT_EQ(t.Finish(), 1) << t.written;
        EXPECT_EQ(t.written.find('\x1b'), std::string::npos) << t.written;
        EXPECT_NE(t.written.find("cannot move the cursor"), std::string::npos) << t.written;
        EXPECT_EQ(t.written.find('\n'), t.written.size() - 1) << t.written;
        termios after{};
        tcgetattr(t.master, &after);
        EXPECT_EQ(before.c_lflag, after.c_lflag);
        EXPECT_EQ(before.c_iflag, after.c_iflag);
    }
}

// Without a terminal at all (input and output redirected) the screen
// cannot be shown: one line on standard error, exit code 1, nothing on
// standard output.
TEST(TerminalSession, NoTerminalIsRefused) {
    TempDir dir(TempDir::kStayOutside);
    const std::string out = (dir / "out").string(), err = (dir / "err").string();
    const std::string run = "env -u BRANTEL_FRONTEND BRANTEL_COM1=loopback " + TmuxSession::Quote(BRANTEL_BINARY) +
                            " 1 9600 </dev/null >" + TmuxSession::Quote(out) + " 2>" + TmuxSession::Quote(err);
    const int status = std::system(run.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(err), "brantel: standard input and output must be a terminal to show the PC's screen\n");
    EXPECT_EQ(ReadFile(out), "");
}

// ---- start-up failures ------------------------------------------------------------------------

struct BadStart {
    const char* name;
    const char* args;
    std::vector<std::string> text;  // the first lines of the terminal
};

void PrintTo(const BadStart& b, std::ostream* os) { *os << b.name; }

class TerminalSessionStartFailure : public testing::TestWithParam<BadStart> {};

// A bad port argument gives the usage text, a port with no UART one line,
// as plain text on the terminal's normal screen, and exit code 1.
TEST_P(TerminalSessionStartFailure, ShowsPlainTextAndExitsWithOne) {
    REQUIRE_TMUX();
    const BadStart& c = GetParam();
    Session s({.name = std::string("fail-") + c.name, .line = "loopback", .args = c.args});
    TmuxSession& t = s.T();
    ASSERT_TRUE(s.WaitForExit()) << t.Capture();
    EXPECT_EQ(s.ExitStatus(), 1);
    auto lines = t.Lines(false, true);
    auto escaped = t.Lines(true, true);
    ASSERT_GE(lines.size(), c.text.size()) << t.Capture();
    for (size_t i = 0; i < c.text.size(); ++i) {
        EXPECT_EQ(lines[i], c.text[i]) << "line " << i + 1;
        EXPECT_EQ(escaped[i], c.text[i]) << "line " << i + 1 << " is not plain";
    }
    // Nothing else was written before tmux's own note.
    for (size_t i = c.text.size(); i < lines.size(); ++i)
        if (lines[i].rfind("Pane is dead", 0) != 0) {
            EXPECT_EQ(lines[i], "") << "line " << i + 1;
        }
    EXPECT_EQ(t.Pane("#{alternate_on}"), "0");
}

INSTANTIATE_TEST_SUITE_P(Arguments, TerminalSessionStartFailure,
                         testing::Values(BadStart{"PortZero", "0", UsageLines}, BadStart{"PortFive", "5", UsageLines},
                                         BadStart{"PortLetter", "x", UsageLines},
                                         BadStart{"NoUart", "3", {"Can't find port number 3."}}),
                         [](const testing::TestParamInfo<BadStart>& info) { return std::string(info.param.name); });

// Without a terminal on standard input there is no screen to show: one line
// on standard error, nothing on standard output, exit code 1.
TEST(TerminalSession, StandardInputNotATerminal) {
    struct Case {
        const char* name;
        const char* before;  // shell words before the program, and after it
        const char* after;
    };
    const Case cases[] = {{"null device", "", " </dev/null"}, {"pipe", "printf 'x' | ", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir{TempDir::kStayOutside};
        std::string cmd = "cd " + TmuxSession::Quote(dir.path) + " && " + c.before +
                          "env BRANTEL_COM1=loopback " + TmuxSession::Quote(BRANTEL_BINARY) + c.after +
                          " >out.txt 2>err.txt";
        int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        std::string err = ReadFile(dir / "err.txt");
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        EXPECT_NE(err.find("terminal"), std::string::npos) << err;
        EXPECT_EQ(ReadFile(dir / "out.txt"), "");
    }
}

}  // namespace
