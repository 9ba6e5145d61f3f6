// Alt typed on a real keyboard, as a user meets it: a default xterm on a
// display of the test's own (Xvfb), tmux or GNU screen inside it, brantel
// inside that; keys are pressed with xdotool. Waits are bounded by real
// time; nothing asserts how long anything took.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "tests/support/file_helpers.h"
#include "tests/support/tmux_session.h"
#include "tests/support/xvfb_session.h"

namespace {

enum class Inside { TmuxDefault, TmuxPassthrough, Screen };

// xterm as it comes (no resources of the user's), running a multiplexer
// that runs brantel against a host that records what it is sent.
class XtermSession {
public:
    XtermSession(const XvfbSession& display, Inside inside, const std::string& name)
        : display_(display), inside_(inside) {
        // Unique among tests running at the same time.
        name_ = "brantel-alt-" + name + "-" + std::to_string(getpid());
        WriteFile(dir_ / "host.sh", "stty raw -echo\nprintf READY\nexec cat > received.txt\n");
        WriteFile(dir_ / "run.sh", "cd " + TmuxSession::Quote(dir_.path) +
                                       "\nunset COLORTERM BRANTEL_DISPLAY BRANTEL_LPT1\n"
                                       "export BRANTEL_COM1='exec:sh host.sh'\n" +
                                       TmuxSession::Quote(BRANTEL_BINARY) +
                                       " 1 9600\necho $? > exit.status\nexec sleep 600\n");
        WriteFile(dir_ / "tmux.conf", inside == Inside::TmuxPassthrough ? "set -g allow-passthrough on\n" : "");
        const std::string run = "sh " + TmuxSession::Quote((dir_ / "run.sh").string());
        // tmux takes a row for its status line: the pane is 80x25.
        const std::string inner =
            inside == Inside::Screen
                ? "screen -S " + name_ + " " + run
                : "tmux -L " + name_ + " -f " + TmuxSession::Quote((dir_ / "tmux.conf").string()) +
                      " new-session " + TmuxSession::Quote(run);
        // Should this process die without its destructor, the multiplexer
        // and what runs in it go too (xterm goes with the display).
        Run("(while kill -0 " + std::to_string(getpid()) + " 2>/dev/null; do sleep 1; done; " + Quit() +
            ") </dev/null >/dev/null 2>&1 &");
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            setenv("DISPLAY", display.Display().c_str(), 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            unsetenv("TMUX");
            unsetenv("STY");
            unsetenv("XENVIRONMENT");
            unsetenv("XAPPLRESDIR");
            execlp("xterm", "xterm", "-name", name_.c_str(), "-geometry",
                   inside == Inside::Screen ? "80x25" : "80x26", "-e", "/bin/sh", "-c", inner.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~XtermSession() {
        Run(Quit());
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    XtermSession(const XtermSession&) = delete;
    XtermSession& operator=(const XtermSession&) = delete;

    static bool Available() {
        return std::system("{ command -v xterm && command -v screen && tmux -V; } >/dev/null 2>&1") == 0;
    }

    // The window is there and brantel shows its screen.
    bool Ready() {
        if (!TmuxSession::Until([&] { return !(window_ = Window()).empty(); }, 20000)) return false;
        return TmuxSession::Until([&] { return Screen().find("READY") != std::string::npos; }, 20000);
    }
    // Keys pressed on the keyboard, as xdotool names them ("alt+x", "F12"),
    // into the window (xterm takes no keys sent to it as events).
    void Press(const std::string& keys) const {
        display_.Run("xdotool windowfocus --sync " + window_ + " key --delay 100 " + keys);
    }

    // What the multiplexer shows, row by row.
    std::string Screen() const {
        if (inside_ != Inside::Screen)
            return display_.Output("env -u TMUX tmux -L " + name_ + " capture-pane -p -t 0 2>/dev/null");
        const std::string copy = (dir_ / "hardcopy").string();
        unlink(copy.c_str());
        Run("screen -S " + name_ + " -X hardcopy " + TmuxSession::Quote(copy));
        TmuxSession::Until([&] { return access(copy.c_str(), R_OK) == 0; }, 2000);
        return ReadFile(copy);
    }
    std::string StatusLine() const {
        const std::string s = Screen();
        size_t end = s.find_last_not_of(" \n");
        if (end == std::string::npos) return "";
        size_t start = s.rfind('\n', end);
        return s.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
    }
    bool WaitForStatus(const std::string& text) const {
        return TmuxSession::Until([&] { return StatusLine().find(text) != std::string::npos; }, 10000);
    }
    // brantel's exit status once it has ended, or -1.
    int ExitStatus() const {
        const std::string s = ReadFile(dir_ / "exit.status");
        return s.empty() || s.back() != '\n' ? -1 : std::atoi(s.c_str());
    }
    bool WaitForExit() const {
        return TmuxSession::Until([&] { return ExitStatus() >= 0; }, 10000);
    }
    std::string Received() const { return ReadFile(dir_ / "received.txt"); }

private:
    std::string Quit() const {
        return inside_ == Inside::Screen ? "screen -S " + name_ + " -X quit"
                                         : "env -u TMUX tmux -L " + name_ + " kill-server";
    }
    std::string Window() const {
        std::string id = display_.Output("xdotool search --classname '^" + name_ + "$' 2>/dev/null | tail -n 1");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        return id;
    }
    static void Run(const std::string& command) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
            // gone already
        }
    }

    const XvfbSession& display_;
    Inside inside_;
    TempDir dir_{TempDir::kStayOutside};
    std::string name_, window_;
    pid_t pid_ = -1;
};

#define REQUIRE_XTERM_DISPLAY(display)                                                            \
    if (!XvfbSession::Available()) GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";        \
    if (!XtermSession::Available()) GTEST_SKIP() << "xterm, GNU screen or tmux is not installed"; \
    ASSERT_TRUE(display.Ready()) << "Xvfb did not start"

const std::string kTitle = "Brantel v3.9n - BT44 terminal emulator";

struct AltCase {
    const char* name;
    Inside inside;
};

void PrintTo(const AltCase& c, std::ostream* os) { *os << c.name; }

class AltThroughMultiplexer : public testing::TestWithParam<AltCase> {};

// Where the multiplexer passes brantel's switch of xterm's mode on (screen
// always, tmux once allowed), Alt-X pressed on the keyboard leaves, and the
// title says nothing of F12.
TEST_P(AltThroughMultiplexer, AltXLeaves) {
    XvfbSession display;
    REQUIRE_XTERM_DISPLAY(display);
    XtermSession xterm(display, GetParam().inside, GetParam().name);
    ASSERT_TRUE(xterm.Ready()) << xterm.Screen();
    ASSERT_TRUE(xterm.WaitForStatus(kTitle)) << xterm.Screen();
    ASSERT_TRUE(TmuxSession::Until([&] { return xterm.StatusLine().find("F12") == std::string::npos; }, 10000))
        << xterm.StatusLine();
    xterm.Press("alt+x");
    ASSERT_TRUE(xterm.WaitForExit()) << xterm.Screen();
    EXPECT_EQ(xterm.ExitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(Multiplexers, AltThroughMultiplexer,
                         testing::Values(AltCase{"Screen", Inside::Screen},
                                         AltCase{"TmuxPassthrough", Inside::TmuxPassthrough}),
                         [](const testing::TestParamInfo<AltCase>& info) { return std::string(info.param.name); });

// tmux as it comes passes nothing on, and a default xterm sends Alt-e as
// the character U+00E5: the title names F12 from the start, the key goes
// to the host as the letter it may be (CP437 86h), the status line says how
// to have Alt, and F12 then X leaves.
TEST(AltThroughMultiplexer, InADefaultTmuxF12IsTheMenu) {
    XvfbSession display;
    REQUIRE_XTERM_DISPLAY(display);
    XtermSession xterm(display, Inside::TmuxDefault, "default");
    ASSERT_TRUE(xterm.Ready()) << xterm.Screen();
    ASSERT_TRUE(xterm.WaitForStatus(kTitle + " - F12: menu")) << xterm.Screen();
    xterm.Press("alt+e");
    ASSERT_TRUE(xterm.WaitForStatus("set -g allow-passthrough on")) << xterm.Screen();
    EXPECT_NE(xterm.StatusLine().find("F12 then X is Alt-X"), std::string::npos) << xterm.StatusLine();
    EXPECT_TRUE(TmuxSession::Until([&] { return xterm.Received() == "\x86"; }, 10000)) << xterm.Received();
    EXPECT_EQ(xterm.ExitStatus(), -1);
    xterm.Press("F12 x");
    ASSERT_TRUE(xterm.WaitForExit()) << xterm.Screen();
    EXPECT_EQ(xterm.ExitStatus(), 0);
}

}  // namespace
