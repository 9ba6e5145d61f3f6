// The scroll-back viewer: moving back and forward, its limits against the
// ring's size and lines never used, and the commands that work inside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "main/mainloop.h"
#include "pc/keyboard.h"
#include "tests/support/test_machine.h"
#include "screen/store.h"

#include "tests/support/file_helpers.h"
#include "tests/support/screen_helpers.h"

namespace {

namespace scan = pc::scan;

const std::string Prompt = " lines back, PgUp, PgDn, Home, End move, press the Space Bar to quit...";

// A line of the long history: its number in four digits.
std::string Numbered(int n) {
    char text[12];
    snprintf(text, sizeof text, "%04d", n);
    return text;
}

// BRANTEL against a scripted host on COM1, in a directory of its own. Send
// only runs the program: what the viewer leaves in the receive ring stays.
struct Terminal {
    explicit Terminal(pc::MachineConfig config = {}) : tm(config), host(tm.Host(1)) { tm.Start(); }
    void Send(std::string_view bytes) {
        host.Send(bytes);
        tm.RunUntilIdle();
    }
    int Ring() {
        int top = 0;
        tm.Call([&] { top = RingTop; });
        return top;
    }
    std::string Status() const { return StatusText(tm); }
    // The viewer's distance, from its status text; -1 when it is not up.
    int Back() const {
        std::string s = Status();
        size_t end = s.find(Prompt);
        return end == std::string::npos || end == 0 ? -1 : std::stoi(s.substr(0, end));
    }
    TempDir dir;
    pc::TestMachine tm;
    pc::ScriptedHost& host;
};

TEST(ScrollBack, HomeLooksOneLineBackAndEndReturns) {
    Terminal t;
    t.Send("top" + At(1, 24) + "bottom" + At(20, 10));
    const int top = t.Ring();
    t.tm.Key(scan::kHome);
    EXPECT_EQ(t.Status(), "1" + Prompt);
    EXPECT_EQ(t.tm.RowText(1), "");  // a line never used
    EXPECT_EQ(t.tm.RowText(2), "top");
    EXPECT_EQ(t.tm.RowText(24), "");
    // Nothing received is shown while viewing.
    t.Send("new");
    EXPECT_EQ(t.tm.RowText(2), "top");
    t.tm.Key(scan::kEnd);
    EXPECT_EQ(t.Back(), -1);
    EXPECT_EQ(t.Ring(), top);
    // The live window, the cursor and then what came in meanwhile.
    EXPECT_EQ(t.tm.RowText(1), "top");
    EXPECT_EQ(t.tm.RowText(10), std::string(19, ' ') + "new");
    EXPECT_EQ(t.tm.RowText(24), "bottom");
    EXPECT_EQ(t.tm.CursorX(), 23);
    EXPECT_EQ(t.tm.CursorY(), 10);
}

TEST(ScrollBack, RightAfterStartOnlyOneWindowOfUnusedLinesComesIntoView) {
    Terminal t;
    t.Send("live" + At(5, 7));
    const uint8_t attr = t.tm.Attr(1, 1);
    t.tm.Key(scan::kPgUp);
    EXPECT_EQ(t.Back(), 24);
    for (int row = 1; row <= 24; ++row) EXPECT_EQ(t.tm.RowText(row), "") << row;
    // The top line on view is not in use: moves back are refused.
    for (uint8_t key : {scan::kPgUp, uint8_t(110), scan::kHome}) {
        t.tm.Key(key);
        EXPECT_EQ(t.Back(), 24) << int(key);
    }
    t.tm.Key(uint8_t(59));  // F1: ignored inside the viewer
    EXPECT_EQ(t.Back(), 24);
    t.tm.Key(scan::kPgDn);
    EXPECT_EQ(t.Back(), -1);
    EXPECT_EQ(t.tm.RowText(1), "live");
    EXPECT_EQ(t.tm.CursorX(), 5);
    EXPECT_EQ(t.tm.CursorY(), 7);
    EXPECT_EQ(t.tm.Attr(1, 1), attr);
}

TEST(ScrollBack, StopsAt696LinesBackAfterMoreThanTheRingHasScrolled) {
    Terminal t;
    std::string lines;
    for (int n = 1; n <= 800; ++n) lines += Numbered(n) + "\r\n";
    t.Send(lines);
    const int liveFirst = std::stoi(t.tm.RowText(1));
    const int top = t.Ring();
    for (int page = 1; page <= 29; ++page) {
        t.tm.Key(page == 1 ? scan::kPgUp : uint8_t(110));
        EXPECT_EQ(t.Back(), 24 * page);
    }
    EXPECT_EQ(t.tm.RowText(1), Numbered(liveFirst - 696));
    t.tm.Key(scan::kPgUp);
    EXPECT_EQ(t.Back(), 696);
    t.tm.Key(scan::kHome);
    EXPECT_EQ(t.Back(), 696);
    // Forward a line and back again; then a page forward from far back.
    t.tm.Key(scan::kEnd);
    EXPECT_EQ(t.Back(), 695);
    t.tm.Key(scan::kHome);
    EXPECT_EQ(t.Back(), 696);
    t.tm.Key(scan::kPgDn);
    EXPECT_EQ(t.Back(), 672);
    EXPECT_EQ(t.tm.RowText(24), Numbered(liveFirst - 672 + 23));
    t.tm.Type(" ");
    EXPECT_EQ(t.Back(), -1);
    EXPECT_EQ(t.Ring(), top);
    EXPECT_EQ(t.tm.RowText(1), Numbered(liveFirst));
}

TEST(ScrollBack, PgDnFromLessThanAWindowBackEndsTheViewer) {
    Terminal t;
    t.Send("\f\f");  // two pages of history
    t.tm.Key(scan::kPgUp);
    t.tm.Key(scan::kPgUp);
    EXPECT_EQ(t.Back(), 48);
    t.tm.Key(scan::kEnd);
    t.tm.Key(scan::kPgDn);
    EXPECT_EQ(t.Back(), 23);
    t.tm.Key(uint8_t(111));  // Alt-F8, the same as PgDn
    EXPECT_EQ(t.Back(), -1);
}

TEST(ScrollBack, AltXInsideEndsTheProgram) {
    Terminal t;
    t.tm.Key(scan::kHome);
    EXPECT_EQ(t.Back(), 1);
    t.tm.Key(scan::kAltX);
    EXPECT_TRUE(t.tm.Exited());
    EXPECT_EQ(t.tm.ExitCode(), 0);
}

TEST(ScrollBack, ImageAndPrintScreenTakeTheLinesOnView) {
    TempDir printerDir;
    pc::MachineConfig config;
    config.env["BRANTEL_LPT1"] = printerDir.path + "/lpt1.txt";
    Terminal t(config);
    t.Send("page one\fpage two");
    t.tm.Key(scan::kPgUp);
    EXPECT_EQ(t.tm.RowText(1), "page one");
    t.tm.Key(scan::kAltI);
    EXPECT_EQ(t.Status(), "Image file name ...");
    t.tm.Type("view.txt\r");
    EXPECT_EQ(ReadFile("view.txt"), "page one\r\n" + Repeat("\r\n", 23));
    EXPECT_EQ(t.Back(), 24);
    // A print-screen request is served after the next key.
    t.tm.PrintScreenKey();
    EXPECT_EQ(ReadFile(printerDir.path + "/lpt1.txt"), "");
    t.tm.Key(uint8_t(60));  // F2, ignored
    EXPECT_EQ(ReadFile(printerDir.path + "/lpt1.txt"), "page one\r\n" + Repeat("\r\n", 23));
    EXPECT_EQ(t.Back(), 24);
    t.tm.Type("\x1b");
    EXPECT_EQ(t.Back(), -1);
    EXPECT_EQ(t.tm.RowText(1), "page two");
}

}  // namespace
