// The painter in a real terminal (tmux): a host's listing scrolls within
// margins above the status line, and leaving gives the whole screen back
// as the scroll region, so that the shell's own output scrolls as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tmux_session.h"

namespace {

TEST(PainterInATerminal, TheListingScrollsAboveTheStatusLineAndTheMarginsAreGivenBack) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    const std::string host =
        "stty raw -echo; i=1; while [ $i -le 60 ]; do printf 'listing line %d\\r\\n' $i; i=$((i+1)); "
        "[ $((i % 5)) = 0 ] && sleep 0.05; done; "
        "exec cat >/dev/null";
    const std::string command = "BRANTEL_COM1=" + TmuxSession::Quote("exec:sh -c " + TmuxSession::Quote(host)) +
                                " " + TmuxSession::Quote(BRANTEL_BINARY) +
                                " 1 57600; i=1; while [ $i -le 30 ]; do echo shell line $i; i=$((i+1)); done; "
                                "exec sleep 600";
    TmuxSession t("painter-margins", command);
    // The last line feed waits at the window's bottom for what follows.
    ASSERT_TRUE(t.WaitForRow(24, "listing line 60")) << t.Capture();
    EXPECT_EQ(t.Row(1), "listing line 37");
    EXPECT_EQ(t.Row(25).substr(0, 14), " Brantel v3.9n");
    // The window's rows have scrolled in margins of their own.
    EXPECT_NE(t.Pane("#{scroll_region_upper} #{scroll_region_lower}"), "0 24");

    t.Keys("M-x");
    ASSERT_TRUE(t.WaitForText("shell line 30")) << t.Capture();
    EXPECT_EQ(t.Pane("#{scroll_region_upper} #{scroll_region_lower}"), "0 24");
    const std::vector<std::string> lines = t.Lines();
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[23], "shell line 30");  // the last line stays free for the cursor
    EXPECT_EQ(lines[0], "shell line 7");
}

}  // namespace
