// The DOS shell and command runner: a real interpreter runs a real command
// in the start-up text mode with the system's vectors, and the terminal's
// screen, rows, colours, cursor and line come back afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "main/startup.h"
#include "tests/support/test_machine.h"
#include "screen/store.h"

#include "tests/support/file_helpers.h"
#include "tests/support/screen_helpers.h"

namespace {

// What the PC looks like at one moment.
struct Sight {
    int rows = 0;
    std::string top;  // screen row 1
    uint8_t attr = 0;  // of the cell at the top left
    pc::InterruptHandler printScreen = nullptr, ctrlBreak = nullptr;
    bool operator==(const Sight&) const = default;
};

// A host that also looks at the PC at each of its next few services, which
// go on while a child program runs, and notes every new sight.
class WatchingHost : public pc::ScriptedHost {
public:
    explicit WatchingHost(pc::TestMachine& tm) : tm_(tm) {}
    void Watch() { budget_ = 20000; }
    pc::Micros NextDue() const override {
        return budget_ > 0 && clock_ ? clock_->Now() : ScriptedHost::NextDue();
    }
    void Service() override {
        ScriptedHost::Service();
        if (budget_ <= 0) return;
        --budget_;
        Sight s{tm_.Rows(), tm_.RowText(1), tm_.Attr(1, 1), tm_.M().GetVector(pc::kVecPrintScreen),
                tm_.M().GetVector(pc::kVecCtrlBreak)};
        if (sights.empty() || !(sights.back() == s)) sights.push_back(s);
    }
    bool SawShell(const std::string& top, int rows) const {
        for (const Sight& s : sights)
            if (s.top == top && s.rows == rows && s.attr == 0x07 &&
                s.printScreen == tm_.M().InitialVector(pc::kVecPrintScreen) &&
                s.ctrlBreak == tm_.M().InitialVector(pc::kVecCtrlBreak))
                return true;
        return false;
    }
    std::vector<Sight> sights;

private:
    pc::TestMachine& tm_;
    int budget_ = 0;
};

// BRANTEL against a watching host on COM1, with COMSPEC naming the shell.
struct Terminal {
    explicit Terminal(const std::string& comspec) : tm(Config(comspec)) {
        auto watching = std::make_unique<WatchingHost>(tm);
        host = watching.get();
        tm.Wire(1, std::move(watching));
        tm.Start();
    }
    static pc::MachineConfig Config(const std::string& comspec) {
        pc::MachineConfig config;
        config.env["COMSPEC"] = comspec;
        return config;
    }
    void Send(std::string_view bytes) {
        host->Send(bytes);
        tm.RunUntilIdle();
    }
    // The last key of a command, with the PC watched while it runs.
    void Enter() {
        tm.M().KeyStroke({13, 0x1C});
        host->Watch();
        tm.RunUntilIdle();
    }
    int Get(int (*f)()) {
        int v = 0;
        tm.Call([&] { v = f(); });
        return v;
    }
    TempDir dir;
    pc::TestMachine tm;
    WatchingHost* host = nullptr;
};

// An interpreter for the shell of Alt-O: it lives a moment, then exits.
std::string ShortLivedShell(const TempDir& dir) {
    std::string path = dir.path + "/shell.sh";
    std::ofstream(path) << "#!/bin/sh\nsleep 0.3\n";
    chmod(path.c_str(), 0755);
    return path;
}

TEST(RunDos, RunsACommandThroughTheInterpreterAndRestoresTheTerminal) {
    Terminal t("/bin/sh");
    t.tm.AltKey('l');  // 50 rows, not the start-up mode
    ASSERT_EQ(t.tm.Rows(), 50);
    t.Send("form" + std::string{ESC, '&'} + "field" + At(30, 40) + "x");
    const uint8_t formAttr = t.tm.Attr(1, 1), fieldAttr = t.tm.Attr(5, 1);
    ASSERT_NE(formAttr, fieldAttr);
    const int attr = t.Get([] { return int(pc::TextAttr()); });

    t.tm.AltKey('r');
    EXPECT_EQ(t.tm.RowText(50), " Command ...");
    t.tm.Type("echo ran > out.txt");
    t.Send("meanwhile");  // held in the receive ring while the loop waits
    EXPECT_EQ(t.tm.RowText(40).find("meanwhile"), std::string::npos);
    t.Enter();

    EXPECT_EQ(ReadFile("out.txt"), "ran\n");
    // In DOS: the start-up mode, light grey, no message, the system's vectors.
    EXPECT_TRUE(t.host->SawShell("", 25));
    // Back: rows, text, colours, cursor and attribute, then the data.
    EXPECT_EQ(t.tm.Rows(), 50);
    EXPECT_EQ(t.Get([] { return ScreenRows; }), 49);
    EXPECT_EQ(t.tm.RowText(1), "formfield");
    EXPECT_EQ(t.tm.Attr(1, 1), formAttr);
    EXPECT_EQ(t.tm.Attr(5, 1), fieldAttr);
    EXPECT_EQ(t.tm.RowText(40), std::string(29, ' ') + "xmeanwhile");
    EXPECT_EQ(t.tm.CursorX(), 40);
    EXPECT_EQ(t.tm.CursorY(), 40);
    EXPECT_EQ(t.Get([] { return int(pc::TextAttr()); }), attr);
    EXPECT_EQ(t.tm.M().GetVector(pc::kVecPrintScreen), &PrintScreenHook);
    EXPECT_EQ(t.tm.M().GetVector(pc::kVecCtrlBreak), &BreakHook);
    // The line is up: typing reaches the host.
    t.tm.Type("k");
    EXPECT_EQ(t.host->Received(), "k");
}

TEST(RunDos, TheShellShowsItsMessageInTheStartUpMode) {
    TempDir scripts;
    Terminal t(ShortLivedShell(scripts));
    t.Send("screen" + At(7, 3));
    t.tm.M().KeyStroke({0, pc::scan::kAltO});
    t.host->Watch();
    t.tm.RunUntilIdle();
    EXPECT_TRUE(t.host->SawShell("Shelling to DOS, type EXIT to return...", 25));
    EXPECT_EQ(t.tm.RowText(1), "screen");
    EXPECT_EQ(t.tm.CursorX(), 7);
    EXPECT_EQ(t.tm.CursorY(), 3);
}

TEST(RunDos, InTheDebugViewTheScreenStaysClearedAfterwards) {
    Terminal t("/nonexistent/interpreter");  // cannot start: no message either
    t.tm.AltKey('e');
    t.Send("raw\r");
    ASSERT_NE(t.tm.Screen().find("raw"), std::string::npos);
    t.tm.AltKey('r');
    t.tm.Type("true");
    t.Enter();
    for (int row = 1; row <= 24; ++row) EXPECT_EQ(t.tm.RowText(row), "") << row;
    EXPECT_EQ(t.tm.CursorX(), 1);
    EXPECT_EQ(t.tm.CursorY(), 1);
    EXPECT_EQ(t.tm.M().GetVector(pc::kVecPrintScreen), t.tm.M().InitialVector(pc::kVecPrintScreen));
    EXPECT_EQ(t.tm.M().GetVector(pc::kVecCtrlBreak), &BreakHook);
}

}  // namespace
