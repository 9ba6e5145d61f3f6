// Snapshots through a real headless BRANTEL on the demo host: the picture
// drawn with the console fonts, the text and the screen report beside it,
// the screen trace of a session, and brantel-ctl's snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/pc_palette.h"
#include "tests/support/file_helpers.h"
#include "tests/support/headless_brantel.h"
#include "tests/support/png_file.h"

using nlohmann::json;

namespace {

constexpr int kCellWidth = 9, kCellHeight = 16;  // VGA's text mode

// emplace leaves a BRANTEL_COM1 given by the caller as it is; the demo host is only the default.
std::map<std::string, std::string> DemoEnv(std::map<std::string, std::string> env = {}) {
    env.emplace("BRANTEL_COM1", std::string("exec:") + BRANTEL_DEMO_HOST);
    return env;
}

// Connected, with the order form painted and the host silent.
json StartOnTheForm(HeadlessBrantel& b, std::unique_ptr<ControlClient>& c) {
    // A function that returns a value cannot use ASSERT, so a failure here is noted and the start
    // goes on.
    EXPECT_TRUE(b.Ready()) << b.Output();
    c = std::make_unique<ControlClient>(b.SocketPath());
    EXPECT_FALSE(c->Ask({{"request", "wait"}, {"text", "Fill in the order."}})["timedOut"].get<bool>());
    // The awaited text can be there before the rest of the form, so the screen is taken only after
    // 300 ms of quiet. The reply's screen is what callers compare files with.
    return c->Ask({{"request", "quiet"}, {"ms", 300}})["screen"];
}

// Builds the text a snapshot's .txt file must hold: each row without its trailing blanks, then a
// newline.
std::string TextOf(const json& screen) {
    std::string text;
    for (const json& row : screen["rows"]) {
        std::string r = row.get<std::string>();
        // On a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // row is erased and an empty line remains.
        r.erase(r.find_last_not_of(' ') + 1);
        (text += r) += '\n';
    }
    return text;
}

// Red is the high byte: r 0xAA, g 0x55, b 0 give 0xAA5500.
uint32_t Packed(frontend::Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

// Every cell of the picture against the screen report: a blank cell is its
// background colour whole, another cell shows some of its foreground (the
// cursor's cell aside).
void ExpectPictureOf(const PngPicture& picture, const json& screen) {
    ASSERT_EQ(picture.width, 80 * kCellWidth);
    ASSERT_EQ(picture.height, 25 * kCellHeight);
    int wrong = 0;
    for (int y = 0; y < 25; ++y) {
        // One element for each cell, so that row[x] is the cell in column x + 1. Only the first
        // byte of each UTF-8 character is kept: the three bytes E2 94 82 become the single element
        // 0xE2. The elements are therefore not code points, and serve only to tell a blank from
        // anything else.
        const std::u32string row = [&] {
            std::u32string r;
            const std::string utf8 = screen["rows"][size_t(y)].get<std::string>();
            for (size_t i = 0; i < utf8.size(); ++i)
                if ((uint8_t(utf8[i]) & 0xC0) != 0x80) r += char32_t(uint8_t(utf8[i]));
            return r;
        }();
        for (int x = 0; x < 80; ++x) {
            // The cursor may be drawn over its cell, which would upset the count of colours. The
            // report counts rows and columns from 1, the loops from 0.
            if (screen["cursor"]["row"] == y + 1 && screen["cursor"]["col"] == x + 1) continue;
            const int attr = screen["attributes"][size_t(y)][size_t(x)].get<int>();
            // The low four bits are the foreground and the next three the background: 0x1F is
            // colour 15 on colour 1. The top bit is left out of the background.
            const uint32_t bg = Packed(frontend::PcColour((attr >> 4) & 7)), fg = Packed(frontend::PcColour(attr & 15));
            int inBg = 0, inFg = 0;
            for (int dy = 0; dy < kCellHeight; ++dy)
                for (int dx = 0; dx < kCellWidth; ++dx) {
                    const uint32_t p = picture.At(x * kCellWidth + dx, y * kCellHeight + dy);
                    inBg += p == bg;
                    inFg += p == fg;
                }
            const bool blank = row[size_t(x)] == U' ';
            // A cell has 9 * 16 = 144 pixels. A blank needs all 144 in the background; any other
            // character needs at least one in the foreground and no third colour, so the two
            // counts must add up to 144.
            const bool right = blank ? inBg == kCellWidth * kCellHeight : inFg > 0 && inBg + inFg == kCellWidth * kCellHeight;
            // Only the first five wrong cells are named, to keep a badly wrong picture from
            // flooding the output; the count goes on for the check at the end.
            if (!right && ++wrong <= 5) ADD_FAILURE() << "cell row " << y + 1 << " col " << x + 1 << " attr " << attr;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A directory iterator promises no order, so the names are sorted.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(Snapshot, ThePictureTheTextAndTheReportOfTheForm) {
    TempDir dir(TempDir::kStayOutside);
    HeadlessBrantel b(dir.path, DemoEnv());
    std::unique_ptr<ControlClient> c;
    const json screen = StartOnTheForm(b, c);
    ASSERT_NE(c, nullptr);

    // The path ends in .png here, and the other two files must replace that ending rather than add
    // to it: form.txt, not form.png.txt.
    json r = c->Ask({{"request", "snapshot"}, {"path", dir.path + "/form.png"}});
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    const json files = r["files"];
    EXPECT_EQ(files["png"], dir.path + "/form.png");
    EXPECT_EQ(files["text"], dir.path + "/form.txt");
    EXPECT_EQ(files["json"], dir.path + "/form.json");
    EXPECT_EQ(ReadFile(dir.path + "/form.txt"), TextOf(screen));
    // With false as the last argument a bad or empty file gives a discarded value instead of
    // throwing, and the is_object check then fails the test.
    const json report = json::parse(ReadFile(dir.path + "/form.json"), nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["rows"], screen["rows"]);
    EXPECT_EQ(report["protected"], screen["protected"]);
    EXPECT_EQ(report["cursor"], screen["cursor"]);
    PngPicture picture;
    ASSERT_TRUE(ReadPng(dir.path + "/form.png", picture));
    ExpectPictureOf(picture, screen);

    // Without the picture only the text and the report are written.
    r = c->Ask({{"request", "snapshot"}, {"path", dir.path + "/plain"}, {"png", false}});
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    EXPECT_FALSE(r["files"].contains("png"));
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/plain.png"));
    EXPECT_EQ(ReadFile(dir.path + "/plain.txt"), TextOf(screen));

    struct Refused {
        json request;
        std::string error;
    };
    // In turn: no path at all, a directory that does not exist, and a string where png takes a
    // boolean.
    const Refused refused[] = {
        {{{"request", "snapshot"}}, "path"},
        {{{"request", "snapshot"}, {"path", dir.path + "/no/such/dir/shot"}}, "cannot write " + dir.path + "/no/such"},
        {{{"request", "snapshot"}, {"path", dir.path + "/shot"}, {"png", "yes"}}, "png is true or false"},
    };
    for (const Refused& x : refused) {
        r = c->Ask(x.request);
        // The default is true, so a reply that lacks "ok" fails the test instead of passing as a
        // refusal.
        EXPECT_FALSE(r.value("ok", true)) << x.request.dump();
        EXPECT_NE(r.value("error", std::string()).find(x.error), std::string::npos) << r.dump();
    }
}

// Each settled screen of a session once, whole, numbered in order, the
// last one the screen as it stands; pictures only when asked for.
TEST(ScreenTrace, EverySettledScreenOfTheDemoSession) {
    for (const bool png : {false, true}) {
        SCOPED_TRACE(png ? "with pictures" : "text and report");
        TempDir dir(TempDir::kStayOutside);
        const std::string trace = dir.path + "/trace";
        std::map<std::string, std::string> env = {{"BRANTEL_SCREENTRACE", trace}};
        if (png) env["BRANTEL_SCREENTRACE_PNG"] = "1";
        HeadlessBrantel b(dir.path, DemoEnv(env));
        std::unique_ptr<ControlClient> c;
        StartOnTheForm(b, c);
        ASSERT_NE(c, nullptr);
        // The quiet after each Enter lets the screen settle before the next text, so that each
        // field typed can leave a screen of its own in the trace.
        for (const char* text : {"1042", "ACME LTD"}) {
            c->Ask({{"request", "type"}, {"text", text}});
            c->Ask({{"request", "key"}, {"names", {"Enter"}}});
            ASSERT_FALSE(c->Ask({{"request", "quiet"}, {"ms", 400}})["timedOut"].get<bool>());
        }
        const json last = c->Ask({{"request", "screen"}})["screen"];
        // Listed before Alt-X, so a screen written while the program leaves is not counted, and
        // the last one counted can be compared with the screen just asked for.
        const std::vector<std::string> names = Names(trace);
        c->Ask({{"request", "key"}, {"names", {"Alt-X"}}});
        ASSERT_TRUE(b.Exited());

        // Each screen has a .txt and a .json, and a .png when pictures are on: nine names with
        // pictures make three screens.
        const size_t each = png ? 3 : 2;
        ASSERT_EQ(names.size() % each, 0u) << names.size();
        const size_t count = names.size() / each;
        ASSERT_GE(count, 3u) << "the form, and each field typed";
        json previous;
        for (size_t n = 1; n <= count; ++n) {
            char stem[32];
            // Numbers start at 000001. Opening every number up to the count shows that none is
            // missing.
            snprintf(stem, sizeof stem, "%06zu", n);
            const std::string base = trace + "/" + stem;
            const json report = json::parse(ReadFile(base + ".json"), nullptr, false);
            ASSERT_TRUE(report.is_object()) << base;
            EXPECT_EQ(ReadFile(base + ".txt"), TextOf(report)) << base;
            EXPECT_NE(TextOf(report).find("Fill in the order."), std::string::npos) << "a whole form: " << base;
            // The first screen has none before it. After that the rows or the cursor must differ,
            // so a move of the cursor alone is enough for a new screen.
            EXPECT_TRUE(previous.is_null() || report["rows"] != previous["rows"] ||
                        report["cursor"] != previous["cursor"])
                << base << " is the screen before it again";
            PngPicture picture;
            // ReadPng has to succeed when pictures were asked for and fail when they were not.
            EXPECT_EQ(ReadPng(base + ".png", picture), png) << base;
            if (png) ExpectPictureOf(picture, report);
            previous = report;
        }
        // After the loop, previous holds the trace's last report.
        EXPECT_EQ(previous["rows"], last["rows"]);
        EXPECT_EQ(previous["cursor"], last["cursor"]);
        EXPECT_EQ(ScreenText(previous, 4, 17, 4), "1042");
    }
}

TEST(ScreenTrace, ADirectoryThatCannotBeHadStopsTheStart) {
    TempDir dir(TempDir::kStayOutside);
    // An ordinary file has the name the trace directory would need.
    WriteFile(dir.path + "/taken", "a file");
    HeadlessBrantel b(dir.path, DemoEnv({{"BRANTEL_SCREENTRACE", dir.path + "/taken"}}));
    ASSERT_TRUE(b.Exited());
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.Output().find("BRANTEL_SCREENTRACE=" + dir.path + "/taken: is not a directory"), std::string::npos)
        << b.Output();
}

TEST(BrantelCtl, SnapshotNamesTheFilesItWrote) {
    TempDir dir(TempDir::kStayOutside);
    HeadlessBrantel b(dir.path, DemoEnv());
    std::unique_ptr<ControlClient> c;
    StartOnTheForm(b, c);
    std::filesystem::create_directory(dir.path + "/elsewhere");
    // The shell changes directory first, so a relative name has to be resolved where brantel-ctl
    // was run, and the names it prints must be absolute.
    const std::string ctl = "cd " + dir.path + "/elsewhere && " + BRANTEL_CTL + " " + b.SocketPath() + " snapshot ";
    struct Case {
        std::string args;
        int status;
        std::string output;
    };
    const std::string at = dir.path + "/elsewhere/";
    const Case cases[] = {
        {"shot", 0, at + "shot.png\n" + at + "shot.txt\n" + at + "shot.json\n"},
        {"plain --no-png", 0, at + "plain.txt\n" + at + "plain.json\n"},
        {dir.path + "/abs.png", 0, dir.path + "/abs.png\n" + dir.path + "/abs.txt\n" + dir.path + "/abs.json\n"},
        {"", 2, "usage: brantel-ctl"},
        {"shot --png", 2, "usage: brantel-ctl"},
    };
    for (const Case& x : cases) {
        int status = -1;
        const std::string out = ShellOutput(ctl + x.args, status);
        EXPECT_EQ(status, x.status) << x.args << ": " << out;
        // On success the output must match whole, so an extra or missing file name fails; for a
        // refusal it is enough that the message is somewhere in it.
        if (x.status == 0)
            EXPECT_EQ(out, x.output) << x.args;
        else
            EXPECT_NE(out.find(x.output), std::string::npos) << x.args << ": " << out;
    }
    EXPECT_TRUE(std::filesystem::exists(at + "shot.png"));
    EXPECT_FALSE(std::filesystem::exists(at + "plain.png"));
}
