// Filling a field through a real headless BRANTEL on a host that moves the
// cursor in two steps: fill's wait for a still screen is what keeps the
// text out of the field the cursor only passes through.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/file_helpers.h"
#include "tests/support/headless_brantel.h"

using nlohmann::json;

namespace {

// A form of three fields, First:, Second: and Third: (rows 4, 6 and 8,
// columns 19 to 28; all else above row 10 protected), local echo on, the
// cursor in the first. On Down (which sends DC2) the host goes from the
// first field to the third by way of the second: the cursor rests there
// 300 ms before the host takes it on. From the third, Down goes back to
// the first. Typed characters it leaves alone.
std::string TwoStepHost(const std::string& dir) {
    auto go = [](int row, int col) {
        char s[32];
        std::snprintf(s, sizeof s, "\\033=\\%03o\\%03o", row + 31, col + 31);
        return std::string(s);
    };
    const std::string protect = "\\033\\047", open = "\\033&";
    // Rows 1 to 9 written from the top left in one run, protected but for
    // the fields (open text written over protected cells would move on to
    // the next open one); what is typed is then echoed open.
    std::string form = "\\033+\\033FE" + go(1, 1);
    for (int row = 1; row <= 9; ++row) {
        const char* label = row == 4 ? " First:" : row == 6 ? " Second:" : row == 8 ? " Third:" : nullptr;
        if (!label) {
            form += protect + std::string(80, ' ');
            continue;
        }
        std::string left = label;
        form += protect + left + std::string(18 - left.size(), ' ') + open + std::string(10, ' ') + protect +
                std::string(52, ' ');
    }
    form += open + go(4, 19);
    const std::string script =
        "stty raw -echo\n"
        "printf '" + form + "'\n"
        "at=1\n"
        "while :; do\n"
        "  c=$(dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n')\n"
        "  [ \"$c\" = 12 ] || continue\n"
        "  if [ $at = 1 ]; then printf '" + go(6, 19) + "'; sleep 0.3; printf '" + go(8, 19) + "'; at=3\n"
        "  else printf '" + go(4, 19) + "'; at=1; fi\n"
        "done\n";
    WriteFile(dir + "/host.sh", script);
    return "exec:sh '" + dir + "/host.sh'";
}

std::string FieldText(const json& fields, int index) { return fields["fields"][size_t(index)]["text"]; }

}  // namespace

TEST(Fill, WaitsForTheHostToFinishMovingTheCursorBeforeTyping) {
    TempDir dir(TempDir::kStayOutside);
    HeadlessBrantel b(dir.path, {{"BRANTEL_COM1", TwoStepHost(dir.path)}});
    ASSERT_TRUE(b.Ready()) << b.Output();
    ControlClient c(b.SocketPath());
    ASSERT_FALSE(c.Ask({{"request", "wait"}, {"text", "Third:"}})["timedOut"].get<bool>());
    ASSERT_FALSE(c.Ask({{"request", "wait"}, {"ready", true}, {"stable", 200}})["timedOut"].get<bool>());
    const std::string blank(10, ' ');
    auto fill = [&c](const std::string& label, const std::string& text, int quiet) {
        return c.Ask({{"request", "fill"}, {"label", label}, {"text", text}, {"key", "Down"}, {"quiet", quiet}});
    };

    // Waiting out the host's move: the cursor passes the second field and
    // settles in the third, where the text goes.
    json r = fill("Third:", "XYZ", 500);
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    EXPECT_EQ(r["presses"], 1);
    EXPECT_EQ(r["field"]["text"], "XYZ" + std::string(7, ' '));
    json fields = c.Ask({{"request", "fields"}});
    EXPECT_EQ(FieldText(fields, 1), blank) << "nothing in the field passed through";
    // The second field is never where the host leaves the cursor.
    r = fill("Second:", "ABC", 500);
    EXPECT_FALSE(r.value("ok", true)) << r.dump();
    EXPECT_NE(r.value("error", "").find("Down did not bring the cursor to field 1"), std::string::npos) << r.dump();
    EXPECT_EQ(FieldText(c.Ask({{"request", "fields"}}), 1), blank);
    c.Ask({{"request", "key"}, {"names", {"Down"}}});
    ASSERT_FALSE(c.Ask({{"request", "wait"}, {"cursor", {{"row", 4}, {"col", 19}}}})["timedOut"].get<bool>());
    ASSERT_FALSE(c.Ask({{"request", "quiet"}, {"ms", 400}})["timedOut"].get<bool>());

    // Not waiting, the same fill takes the cursor's first stop for the
    // field and types there, and the host then puts the cursor elsewhere.
    r = fill("Second:", "ABC", 0);
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    EXPECT_EQ(r["presses"], 1);
    ASSERT_FALSE(c.Ask({{"request", "wait"}, {"cursor", {{"row", 8}, {"col", 19}}}})["timedOut"].get<bool>());
    fields = c.Ask({{"request", "fields"}});
    EXPECT_EQ(FieldText(fields, 1), "ABC" + std::string(7, ' ')) << "typed where the host did not stop";
    EXPECT_EQ(fields["cursorField"], 2);
}
