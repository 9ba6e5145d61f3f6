// The screen as the page is told it: a full screen first, then only the
// cells that changed, near ones in one run, the cursor when it moved, a
// full screen again when the mode changed, and nothing for a still screen.
#include "frontend/web/screen_diff.h"
#include "frontend/web/web_server.h"

#include <gtest/gtest.h>

namespace {

using frontend::web::SentScreen;

// The messages as the page reads them; null for none.
nlohmann::json Full(const pc::VideoBuffer& v, SentScreen& sent) {
    return nlohmann::json::parse(frontend::web::FullScreen(v, sent));
}

// An empty string means there is nothing to send. It becomes a null value here because parse would
// throw on empty input.
nlohmann::json Changes(const pc::VideoBuffer& v, SentScreen& sent) {
    const std::string text = frontend::web::ScreenChanges(v, sent);
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
}

pc::VideoBuffer Blank(int rows = 25) {
    pc::VideoBuffer v;
    v.Reset(rows, 0x07);
    return v;
}

TEST(ScreenDiff, AFullScreenHoldsEveryCellAndTheCursor) {
    pc::VideoBuffer v = Blank();
    // At takes column then row, both counted from 1, so this cell comes out as the first pair in
    // the flat cells array.
    v.At(1, 1) = {'A', 0x1F};
    v.cursorX = 5, v.cursorY = 2;
    SentScreen sent;
    const nlohmann::json full = Full(v, sent);
    EXPECT_EQ(full["t"], "screen");
    EXPECT_EQ(full["rows"], 25);
    // Each cell takes two entries, character then attribute, so 25 rows of 80 give 4000. The check
    // is fatal because the lines below index into the array.
    ASSERT_EQ(full["cells"].size(), 25u * 80 * 2);
    EXPECT_EQ(full["cells"][0], 'A');
    EXPECT_EQ(full["cells"][1], 0x1F);
    EXPECT_EQ(full["cursor"], nlohmann::json({5, 2, true}));
}

TEST(ScreenDiff, AStillScreenSendsNothing) {
    pc::VideoBuffer v = Blank();
    SentScreen sent;
    // Called for its effect on sent, which now records this screen as the one to compare against.
    Full(v, sent);
    EXPECT_TRUE(Changes(v, sent).is_null());
}

struct DiffCase {
    const char* what;
    std::vector<int> changed;  // cell indexes given 'x'
    // The inner lists start with a number, not a string, so the JSON library builds arrays from
    // them rather than an object.
    nlohmann::json runs;       // [[first, count], ...]
};

// GoogleTest finds this by argument lookup and names a failing case by its text.
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.what; }

class ChangedCells : public testing::TestWithParam<DiffCase> {};

TEST_P(ChangedCells, GoInRuns) {
    pc::VideoBuffer v = Blank();
    SentScreen sent;
    Full(v, sent);
    // Indexes run along the rows from 0: 100 is column 100 % 80 + 1 = 21 in row 100 / 80 + 1 = 2.
    for (int i : GetParam().changed) v.At(i % 80 + 1, i / 80 + 1) = {'x', 0x4E};
    const nlohmann::json diff = Changes(v, sent);
    ASSERT_EQ(diff["t"], "diff");
    EXPECT_FALSE(diff.contains("cursor"));
    nlohmann::json shape = nlohmann::json::array();
    // Reduces each run to its first index and cell count; the data holds two numbers per cell,
    // hence the halving.
    for (const auto& run : diff["runs"]) shape.push_back({run[0], run[1].size() / 2});
    EXPECT_EQ(shape, GetParam().runs);
    // Each run holds the cells as they are now.
    for (const auto& run : diff["runs"])
        for (size_t k = 0; k < run[1].size() / 2; ++k) {
            const int i = run[0].get<int>() + int(k);
            EXPECT_EQ(run[1][2 * k], v.At(i % 80 + 1, i / 80 + 1).ch);
            EXPECT_EQ(run[1][2 * k + 1], v.At(i % 80 + 1, i / 80 + 1).attr);
        }
    EXPECT_TRUE(Changes(v, sent).is_null()) << "sent is up to date";
}

// Changes at 100 and 104 leave three unchanged cells between them and travel as one run of five;
// 100 and 106 leave five and split. Index 1999 is the last cell of a 25-row screen.
INSTANTIATE_TEST_SUITE_P(Table, ChangedCells,
                         testing::Values(DiffCase{"one cell", {100}, {{100, 1}}},
                                         DiffCase{"neighbours", {100, 101, 102}, {{100, 3}}},
                                         DiffCase{"a small gap is bridged", {100, 104}, {{100, 5}}},
                                         DiffCase{"a wide gap splits", {100, 106}, {{100, 1}, {106, 1}}},
                                         DiffCase{"the first and the last", {0, 1999}, {{0, 1}, {1999, 1}}}));

TEST(ScreenDiff, TheCursorGoesWhenItMovesOrHides) {
    pc::VideoBuffer v = Blank();
    SentScreen sent;
    Full(v, sent);
    v.cursorX = 10;
    nlohmann::json diff = Changes(v, sent);
    EXPECT_TRUE(diff["runs"].empty());
    EXPECT_EQ(diff["cursor"], nlohmann::json({10, 1, true}));
    // Position and cells stay the same, so visibility alone must bring the cursor message.
    v.cursorVisible = false;
    EXPECT_EQ(Changes(v, sent)["cursor"], nlohmann::json({10, 1, false}));
}

TEST(ScreenDiff, AnotherModeIsAFullScreen) {
    pc::VideoBuffer v = Blank();
    SentScreen sent;
    Full(v, sent);
    pc::VideoBuffer tall = Blank(50);
    const nlohmann::json full = Changes(tall, sent);
    EXPECT_EQ(full["t"], "screen");
    EXPECT_EQ(full["cells"].size(), 50u * 80 * 2);
    // The row count stays at 50, so only the mono flag differs from what sent holds.
    tall.mono = true;
    EXPECT_EQ(Changes(tall, sent)["mono"], true);
}

TEST(WebAddress, TakesAPortAndAnAddress) {
    frontend::web::WebAddress a;
    std::string why;
    ASSERT_TRUE(frontend::web::ParseWebAddress("8080", a, why));
    EXPECT_EQ(a.host, "127.0.0.1");
    EXPECT_EQ(a.port, 8080);
    ASSERT_TRUE(frontend::web::ParseWebAddress("0.0.0.0:81", a, why));
    EXPECT_EQ(a.host, "0.0.0.0");
    EXPECT_EQ(a.port, 81);
    ASSERT_TRUE(frontend::web::ParseWebAddress("[::1]:82", a, why));
    EXPECT_EQ(a.host, "::1");
    // In turn: nothing, no number, no host, no port, a port above 65535, and trailing text after
    // the digits.
    for (const char* bad : {"", "x", ":80", "1.2.3.4:", "70000", "80x"}) {
        frontend::web::WebAddress b;
        EXPECT_FALSE(frontend::web::ParseWebAddress(bad, b, why)) << bad;
    }
}

}  // namespace
