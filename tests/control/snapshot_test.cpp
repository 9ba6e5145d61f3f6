// Snapshots through a real headless BRANTEL on the demo host: the picture
// drawn with the console fonts, the text and the screen report beside it,
// and brantel-ctl's snapshot.
#include <gtest/gtest.h>

#include <sys/wait.h>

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

std::map<std::string, std::string> DemoEnv(std::map<std::string, std::string> env = {}) {
    env.emplace("BRANTEL_COM1", std::string("exec:") + BRANTEL_DEMO_HOST);
    return env;
}

// Connected, with the order form painted and the host silent.
json StartOnTheForm(HeadlessBrantel& b, std::unique_ptr<ControlClient>& c) {
    EXPECT_TRUE(b.Ready()) << b.Output();
    c = std::make_unique<ControlClient>(b.SocketPath());
    EXPECT_FALSE(c->Ask({{"request", "wait"}, {"text", "Fill in the order."}})["timedOut"].get<bool>());
    return c->Ask({{"request", "quiet"}, {"ms", 300}})["screen"];
}

std::string TextOf(const json& screen) {
    std::string text;
    for (const json& row : screen["rows"]) {
        std::string r = row.get<std::string>();
        r.erase(r.find_last_not_of(' ') + 1);
        (text += r) += '\n';
    }
    return text;
}

uint32_t Packed(frontend::Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

// Every cell of the picture against the screen report: a blank cell is its
// background colour whole, another cell shows some of its foreground (the
// cursor's cell aside).
void ExpectPictureOf(const PngPicture& picture, const json& screen) {
    ASSERT_EQ(picture.width, 80 * kCellWidth);
    ASSERT_EQ(picture.height, 25 * kCellHeight);
    int wrong = 0;
    for (int y = 0; y < 25; ++y) {
        const std::u32string row = [&] {
            std::u32string r;
            const std::string utf8 = screen["rows"][size_t(y)].get<std::string>();
            for (size_t i = 0; i < utf8.size(); ++i)
                if ((uint8_t(utf8[i]) & 0xC0) != 0x80) r += char32_t(uint8_t(utf8[i]));
            return r;
        }();
        for (int x = 0; x < 80; ++x) {
            if (screen["cursor"]["row"] == y + 1 && screen["cursor"]["col"] == x + 1) continue;
            const int attr = screen["attributes"][size_t(y)][size_t(x)].get<int>();
            const uint32_t bg = Packed(frontend::PcColour((attr >> 4) & 7)), fg = Packed(frontend::PcColour(attr & 15));
            int inBg = 0, inFg = 0;
            for (int dy = 0; dy < kCellHeight; ++dy)
                for (int dx = 0; dx < kCellWidth; ++dx) {
                    const uint32_t p = picture.At(x * kCellWidth + dx, y * kCellHeight + dy);
                    inBg += p == bg;
                    inFg += p == fg;
                }
            const bool blank = row[size_t(x)] == U' ';
            const bool right = blank ? inBg == kCellWidth * kCellHeight : inFg > 0 && inBg + inFg == kCellWidth * kCellHeight;
            if (!right && ++wrong <= 5) ADD_FAILURE() << "cell row " << y + 1 << " col " << x + 1 << " attr " << attr;
        }
    }
    EXPECT_EQ(wrong, 0);
}

std::string Shell(const std::string& command, int& status) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
    const int s = pclose(p);
    status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

}  // namespace

TEST(Snapshot, ThePictureTheTextAndTheReportOfTheForm) {
    TempDir dir(TempDir::kStayOutside);
    HeadlessBrantel b(dir.path, DemoEnv());
    std::unique_ptr<ControlClient> c;
    const json screen = StartOnTheForm(b, c);
    ASSERT_NE(c, nullptr);

    json r = c->Ask({{"request", "snapshot"}, {"path", dir.path + "/form.png"}});
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    const json files = r["files"];
    EXPECT_EQ(files["png"], dir.path + "/form.png");
    EXPECT_EQ(files["text"], dir.path + "/form.txt");
    EXPECT_EQ(files["json"], dir.path + "/form.json");
    EXPECT_EQ(ReadFile(dir.path + "/form.txt"), TextOf(screen));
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
    const Refused refused[] = {
        {{{"request", "snapshot"}}, "path"},
        {{{"request", "snapshot"}, {"path", dir.path + "/no/such/dir/shot"}}, "cannot write " + dir.path + "/no/such"},
        {{{"request", "snapshot"}, {"path", dir.path + "/shot"}, {"png", "yes"}}, "png is true or false"},
    };
    for (const Refused& x : refused) {
        r = c->Ask(x.request);
        EXPECT_FALSE(r.value("ok", true)) << x.request.dump();
        EXPECT_NE(r.value("error", std::string()).find(x.error), std::string::npos) << r.dump();
    }
}

TEST(BrantelCtl, SnapshotNamesTheFilesItWrote) {
    TempDir dir(TempDir::kStayOutside);
    HeadlessBrantel b(dir.path, DemoEnv());
    std::unique_ptr<ControlClient> c;
    StartOnTheForm(b, c);
    std::filesystem::create_directory(dir.path + "/elsewhere");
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
        const std::string out = Shell(ctl + x.args, status);
        EXPECT_EQ(status, x.status) << x.args << ": " << out;
        if (x.status == 0)
            EXPECT_EQ(out, x.output) << x.args;
        else
            EXPECT_NE(out.find(x.output), std::string::npos) << x.args << ": " << out;
    }
    EXPECT_TRUE(std::filesystem::exists(at + "shot.png"));
    EXPECT_FALSE(std::filesystem::exists(at + "plain.png"));
}
