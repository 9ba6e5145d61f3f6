// The view of a terminal smaller than the PC's screen, and what the user
// is told about it.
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

}  // namespace
}  // namespace frontend
