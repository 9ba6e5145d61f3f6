// Filling a field through a real headless BRANTEL on a host that moves the
// cursor in two steps: fill's wait for a still screen is what keeps the
// text out of the field the cursor only passes through.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "tests/support/file_helpers.h"
#include "tests/support/headless_brantel.h"

using nlohmann::json;

namespace {

// The escapes that put the cursor at row, col (from 1).
std::string Go(int row, int col) {
    char s[32];
    std::snprintf(s, sizeof s, "\\033=\\%03o\\%03o", row + 31, col + 31);
    return std::string(s);
}

// The screen cleared and rows 1 to 9 written from the top left in one run,
// protected but for a field of 10 at column 19 of each labelled row (open
// text written over protected cells would move on to the next open one);
// what is typed is then echoed open. As printf's format.
std::string Form(const std::map<int, std::string>& labels) {
    const std::string protect = "\\033\\047", open = "\\033&";
    std::string form = "\\033+\\033FE" + Go(1, 1);
    for (int row = 1; row <= 9; ++row) {
        auto label = labels.find(row);
        if (label == labels.end()) {
            form += protect + std::string(80, ' ');
            continue;
        }
        const std::string left = " " + label->second;
        form += protect + left + std::string(18 - left.size(), ' ') + open + std::string(10, ' ') + protect +
                std::string(52, ' ');
    }
    return form + open;
}

// A host that paints first, then on each DC2 (the Down key) runs the shell
// commands of step with $at, which starts at 1. Typed characters it leaves
// alone.
std::string HostOnDown(const std::string& dir, const std::string& first, const std::string& step) {
    const std::string script =
        "stty raw -echo\n"
        "printf '" + first + "'\n"
        "at=1\n"
        "while :; do\n"
        "  c=$(dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n')\n"
        "  [ \"$c\" = 12 ] || continue\n"
        "  " + step + "\n"
        "done\n";
    WriteFile(dir + "/host.sh", script);
    return "exec:sh '" + dir + "/host.sh'";
}

// A form of three fields, First:, Second: and Third: (rows 4, 6 and 8,
// columns 19 to 28; all else above row 10 protected), local echo on, the
// cursor in the first. On Down the host goes from the first field to the
// third by way of the second: the cursor rests there 300 ms before the
// host takes it on. From the third, Down goes back to the first.
std::string TwoStepHost(const std::string& dir) {
    return HostOnDown(dir, Form({{4, "First:"}, {6, "Second:"}, {8, "Third:"}}) + Go(4, 19),
                      "if [ $at = 1 ]; then printf '" + Go(6, 19) + "'; sleep 0.3; printf '" + Go(8, 19) +
                          "'; at=3\n"
                          "  else printf '" + Go(4, 19) + "'; at=1; fi");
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

// A host that answers Down with another form whose field lies where the
// one asked for was: the cursor there is in a field of another label, and
// nothing is typed into it. One that paints the form again with the
// cursor's field marked beside its label has it filled.
TEST(Fill, TypesNothingIntoAFieldOfAnotherFormInTheSamePlace) {
    const struct {
        const char* what;
        std::string onDown;  // what the host paints
        bool filled;
        const char* label;   // of the second field then
    } cases[] = {
        {"another form", Form({{2, "Card:"}, {6, "PIN:"}}) + Go(6, 19), false, "PIN:"},
        {"the form painted again, the field marked", Form({{4, "First:"}, {6, "> Second:"}}) + Go(6, 19), true,
         "> Second:"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TempDir dir(TempDir::kStayOutside);
        HeadlessBrantel b(dir.path, {{"BRANTEL_COM1", HostOnDown(dir.path, Form({{4, "First:"}, {6, "Second:"}}) + Go(4, 19),
                                                                 "printf '" + k.onDown + "'")}});
        ASSERT_TRUE(b.Ready()) << b.Output();
        ControlClient c(b.SocketPath());
        ASSERT_FALSE(c.Ask({{"request", "wait"}, {"text", "Second:"}})["timedOut"].get<bool>());
        ASSERT_FALSE(c.Ask({{"request", "wait"}, {"ready", true}, {"stable", 200}})["timedOut"].get<bool>());

        json r = c.Ask({{"request", "fill"}, {"label", "Second:"}, {"text", "1234"}, {"key", "Down"}, {"timeout", 3000}});
        EXPECT_EQ(r.value("ok", false), k.filled) << r.dump();
        if (!k.filled) {
            EXPECT_NE(r.value("error", "").find("Second:"), std::string::npos) << r.dump();
        }
        const json fields = c.Ask({{"request", "fields"}});
        ASSERT_GE(fields["fields"].size(), 2u) << fields.dump();
        EXPECT_EQ(fields["fields"][1]["label"], k.label) << fields.dump();
        EXPECT_EQ(FieldText(fields, 1), k.filled ? "1234" + std::string(6, ' ') : std::string(10, ' '));
    }
}
