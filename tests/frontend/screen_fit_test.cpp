// The view of a terminal smaller than the PC's screen, and when the
// terminal is asked to grow and the user told about it.
#include <gtest/gtest.h>

#include <string>

#include "frontend/terminal/screen_fit.h"

namespace frontend {
namespace {

struct ViewCase {
    const char* name;
    int columns, rows;     // the terminal
    int screenRows;        // the PC's
    int cursorX, cursorY;  // the PC's cursor
    int left;              // the first screen column shown, 1-based
    int top;               // the first screen row shown (above the status line)
    int viewX, viewY;      // where the cursor is in the view; 0: hidden
};

// What a small terminal shows depends on the screen and the cursor only:
// the status line on the last row, the first rows and columns unless the
// cursor is beyond them, then the rows and columns ending with the cursor's.
TEST(TerminalView, DependsOnlyOnTheScreenAndTheCursor) {
    const ViewCase cases[] = {
        {"24 rows, cursor at the top", 80, 24, 25, 1, 1, 1, 1, 1, 1},
        {"24 rows, cursor on row 23", 80, 24, 25, 7, 23, 1, 1, 7, 23},
        {"24 rows, cursor on row 24", 80, 24, 25, 7, 24, 1, 2, 7, 23},
        {"24 rows, cursor on the status line", 80, 24, 25, 30, 25, 1, 1, 30, 24},
        {"60x20, cursor left of column 60", 60, 20, 25, 60, 3, 1, 1, 60, 3},
        {"60x20, cursor at column 70", 60, 20, 25, 70, 3, 11, 1, 60, 3},
        {"60x20, cursor at the bottom right", 60, 20, 25, 80, 24, 21, 6, 60, 19},
        {"40x12, cursor right of and below the first part", 40, 12, 25, 60, 20, 21, 10, 40, 11},
        {"40x12, cursor on the status line", 40, 12, 25, 30, 25, 1, 1, 30, 12},
        {"50 rows in 25", 80, 25, 50, 1, 40, 1, 17, 1, 24},
        {"one row: the status line alone", 80, 1, 25, 1, 10, 1, 1, 0, 0},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        pc::VideoBuffer screen;
        screen.Reset(c.screenRows, 0);
        for (int y = 1; y <= c.screenRows; ++y)
            for (int x = 1; x <= pc::VideoBuffer::kColumns; ++x) screen.At(x, y) = {uint8_t(y), uint8_t(x)};
        screen.cursorX = c.cursorX, screen.cursorY = c.cursorY;
        pc::VideoBuffer view;
        ASSERT_TRUE(ComposeView(screen, c.columns, c.rows, view));
        ASSERT_EQ(view.Rows(), c.rows);
        for (int line = 1; line <= c.rows; ++line) {
            const int y = line == c.rows ? c.screenRows : c.top + line - 1;
            EXPECT_EQ(view.At(1, line), screen.At(c.left, y)) << "line " << line;
            EXPECT_EQ(view.At(c.columns, line), screen.At(c.left + c.columns - 1, y)) << "line " << line;
        }
        if (c.viewX == 0) {
            EXPECT_FALSE(view.cursorVisible);
        } else {
            EXPECT_TRUE(view.cursorVisible);
            EXPECT_EQ(view.cursorX, c.viewX);
            EXPECT_EQ(view.cursorY, c.viewY);
        }
    }
    // A terminal of the screen's size or larger shows the screen itself.
    pc::VideoBuffer screen, view;
    screen.Reset(25, 7);
    EXPECT_FALSE(ComposeView(screen, 80, 25, view));
    EXPECT_FALSE(ComposeView(screen, 132, 43, view));
}

// The notice says which size the window has, which the screen needs and
// what to do, and fits in the terminal's width.
TEST(TerminalView, NoticeSaysWhatIsMissingWithinTheWidth) {
    for (int width : {80, 60, 40, 20}) {
        SCOPED_TRACE(width);
        const std::string n = SizeNotice(width, 20, 25, width);
        EXPECT_LE(int(n.size()), width);
        if (width >= 45) {
            EXPECT_NE(n.find(std::to_string(width) + "x20"), std::string::npos) << n;
            EXPECT_NE(n.find("80x25"), std::string::npos) << n;
            EXPECT_NE(n.find("enlarge"), std::string::npos) << n;
        }
    }
}

// A PC screen whose status line reads "STATUS".
pc::VideoBuffer ScreenOf(int rows) {
    pc::VideoBuffer screen;
    screen.Reset(rows, 0x07);
    for (int x = 1; x <= 6; ++x) screen.At(x, rows) = {uint8_t("STATUS"[x - 1]), 0x07};
    return screen;
}

// The last row the terminal is shown, as text.
std::string LastRow(ScreenFit& fit, const pc::VideoBuffer& screen, int columns, int rows) {
    const pc::VideoBuffer& shown = fit.Shown(screen, columns, rows);
    return shown.RowText(shown.Rows());
}

// A terminal too small is asked once per screen height to grow, for at
// least the screen's size; the user is told only when no answer came in
// time, and the notice goes at its time or with a key.
TEST(ScreenFit, AsksOnceThenTellsTheUserForAWhile) {
    const pc::VideoBuffer screen = ScreenOf(25);
    ScreenFit fit;
    auto ask = fit.Fit(60, 20, 25, 1000);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->columns, 80);
    EXPECT_EQ(ask->rows, 25);
    EXPECT_EQ(fit.Deadline(), 1000 + ScreenFit::kResizeAnswerMs);
    EXPECT_FALSE(fit.Fit(60, 20, 25, 1100));               // asked already
    EXPECT_EQ(LastRow(fit, screen, 60, 20).rfind("STATUS", 0), 0u);
    EXPECT_FALSE(fit.Due(1499));
    EXPECT_TRUE(fit.Due(1500));                            // the answer is overdue
    EXPECT_FALSE(fit.Fit(60, 20, 25, 1500));
    EXPECT_NE(LastRow(fit, screen, 60, 20).find("enlarge"), std::string::npos);
    EXPECT_EQ(fit.Shown(screen, 60, 20).At(1, 20).attr, 0x70);
    EXPECT_EQ(fit.Deadline(), 1500 + ScreenFit::kNoticeMs);
    EXPECT_FALSE(fit.Due(7499));
    EXPECT_TRUE(fit.Due(7500));                            // the notice's time is up
    EXPECT_EQ(LastRow(fit, screen, 60, 20).rfind("STATUS", 0), 0u);
    EXPECT_EQ(fit.Deadline(), -1);
    EXPECT_FALSE(fit.Fit(60, 20, 25, 8000));               // told once per height

    // A taller screen: asked again, keeping what the terminal has beyond it.
    const pc::VideoBuffer tall = ScreenOf(43);
    ask = fit.Fit(60, 50, 43, 9000);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->columns, 80);
    EXPECT_EQ(ask->rows, 50);
    EXPECT_TRUE(fit.Due(9500));
    EXPECT_FALSE(fit.Fit(60, 50, 43, 9500));
    EXPECT_NE(LastRow(fit, tall, 60, 50).find("enlarge"), std::string::npos);
    EXPECT_TRUE(fit.EndNotice());                          // a key typed
    EXPECT_FALSE(fit.EndNotice());
    EXPECT_EQ(LastRow(fit, tall, 60, 50).rfind("STATUS", 0), 0u);
    EXPECT_EQ(fit.Deadline(), -1);
}

// A terminal that grows in time is never told about; one that fits shows
// the screen itself.
TEST(ScreenFit, ATerminalThatGrowsInTimeIsNotTold) {
    const pc::VideoBuffer screen = ScreenOf(25);
    ScreenFit fit;
    ASSERT_TRUE(fit.Fit(80, 24, 25, 0));
    EXPECT_FALSE(fit.Fit(80, 25, 25, 200));
    EXPECT_EQ(fit.Deadline(), -1);
    EXPECT_FALSE(fit.Due(10000));
    EXPECT_EQ(&fit.Shown(screen, 80, 25), &screen);
    EXPECT_FALSE(fit.EndNotice());
}

}  // namespace
}  // namespace frontend
