// The screen store: ring arithmetic, clearing into history, repainting,
// the protected-cell scan and the change of the row count.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_machine.h"
#include "serial/com.h"
#include "screen/received.h"
#include "screen/store.h"
#include "tests/support/program_fixture.h"

namespace {

TEST(ScreenStore, StartUpPutsOnlyTheWindowLinesIntoUse) {
    Terminal t;
    EXPECT_EQ(t.Get([] { return ScreenRows; }), 24);
    EXPECT_EQ(t.Get([] { return int(RingTop); }), 24);
    EXPECT_EQ(t.Get([] {
        int used = 0;
        for (int line = 0; line < RingLines; ++line) used += LineInUse(line);
        return used;
    }), 24);
    EXPECT_TRUE(t.Get([] { return LineInUse(25) && LineInUse(48) && !LineInUse(24) && !LineInUse(49); }));
    EXPECT_EQ(t.Get([] { return int(ProtectMode); }), 1);
    EXPECT_EQ(t.tm.Attr(1, 1), 0x0B);  // bright cyan on black
}

TEST(ScreenStore, ClearScreenMovesThePageIntoHistory) {
    Terminal t;
    t.Send("top" + At(1, 24) + "bottom" + At(10, 5));
    t.Send("\f");
    EXPECT_EQ(t.Get([] { return int(RingTop); }), 48);
    // The old page now lies in the 24 lines just above the window.
    EXPECT_EQ(t.Get([] { return ScreenStore[0][25] & 127; }), 't');
    EXPECT_EQ(t.Get([] { return ScreenStore[0][48] & 127; }), 'b');
    for (int row : {1, 12, 24}) EXPECT_EQ(t.StoreRow(row), "") << row;
    EXPECT_EQ(t.tm.RowText(1), "");
    EXPECT_EQ(t.tm.RowText(24), "");
    EXPECT_EQ(t.tm.CursorX(), 1);
    EXPECT_EQ(t.tm.CursorY(), 1);
    EXPECT_EQ(t.tm.Attr(40, 12), 0x0B);
    EXPECT_EQ(t.Get([] { return LineInUse(49) && LineInUse(72) && !LineInUse(73); }), true);
}

// Every row maps to its ring line modulo 720, however far it lies from
// the window: behind the ring's start, past one wrap, past several.
TEST(ScreenStore, RingLineOfRowIsModuloTheRing) {
    Terminal t;
    struct Case {
        int top, row, line;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{0, 719, 719}, Case{0, 720, 0}, Case{700, 25, 5}, Case{719, 720, 719},
                          Case{719, 721, 0}, Case{0, -1, 719}, Case{10, -730, 0}, Case{5, 1500, 65}, Case{0, -1441, 719}}) {
        EXPECT_EQ(t.Get([&] {
            RingTop = uint16_t(c.top);
            return RingLineOfRow(c.row);
        }),
                  c.line)
            << "RingTop " << c.top << ", row " << c.row;
    }
}

TEST(ScreenStore, RingTopWrapsFrom719ToZero) {
    Terminal t;
    // A clear that ends on the last ring line, then one scroll past it.
    t.tm.Call([] {
        RingTop = 719 - 24;
        ClearScreen();
    });
    EXPECT_EQ(t.Get([] { return int(RingTop); }), 719);
    EXPECT_EQ(t.Get([] { return RingLineOfRow(1); }), 0);
    t.Send("first" + At(1, 24) + "last" + std::string{ESC, 'L'});
    EXPECT_EQ(t.Get([] { return int(RingTop); }), 0);
    EXPECT_EQ(t.Get([] { return RingLineOfRow(1); }), 1);
    EXPECT_EQ(t.Get([] { return RingLineOfRow(24); }), 24);
    // "first" went into line 0, now the newest history line; "last" is on row 23.
    EXPECT_EQ(t.Get([] { return ScreenStore[0][0] & 127; }), 'f');
    EXPECT_EQ(t.StoreRow(23), "last");
    EXPECT_EQ(t.tm.RowText(23), "last");
    EXPECT_EQ(t.StoreRow(24), "");
    // A full clear from line 0 wraps as well.
    t.tm.Call([] {
        RingTop = 710;
        ClearScreen();
    });
    EXPECT_EQ(t.Get([] { return int(RingTop); }), 14);
}

TEST(ScreenStore, RedrawPaintsFromTheStoreWithoutScrolling) {
    Terminal t;
    t.Send("Label" + std::string{ESC, '&', ESC, '2'} + "field");
    t.Send(At(1, 24) + "bottom row");
    t.tm.Call([] {
        CellAt(80, 24) = 'Z';  // the bottom-right cell is never painted
        pc::ClrScr();
        RedrawScreen();
    });
    EXPECT_EQ(t.tm.RowText(1), "Labelfield");
    EXPECT_EQ(t.tm.RowText(24), "bottom row");
    EXPECT_EQ(t.tm.Char(80, 24), ' ');
    // Protected cells in ProtectedAttribute, the others in UnprotectedAttribute,
    // whatever attribute they were first shown in.
    EXPECT_EQ(t.tm.Attr(1, 1), 0x0B);
    EXPECT_EQ(t.tm.Attr(6, 1), 0x0A);
    EXPECT_EQ(t.tm.Attr(40, 3), 0x0A);
    // A row whose line is not in use is painted empty; the window never scrolls.
    t.tm.Call([] {
        RingTop = uint16_t(RingTop + 12);
        RedrawScreen();
    });
    // The cell left out on the bottom row is painted now that it is not.
    EXPECT_EQ(t.tm.Row(12), "bottom row" + std::string(69, ' ') + "Z");
    for (int row = 13; row <= 24; ++row) EXPECT_EQ(t.tm.RowText(row), "") << row;
    EXPECT_EQ(t.tm.RowText(1), "");
    EXPECT_EQ(t.tm.RowText(25).substr(0, 8), " Brantel");
}

struct SkipCase {
    const char* name;
    int fromX, fromY;
    int protectFromX, protectFromY, protectToX, protectToY;  // a run of protected cells
    int toX, toY;
};

TEST(ScreenStore, SkipProtectedStopsAtTheNextUnprotectedCell) {
    const SkipCase cases[] = {
        {"within the row", 10, 3, 10, 3, 14, 3, 15, 3},
        {"onto the next row", 70, 3, 70, 3, 80, 3, 1, 4},
        {"across two rows", 70, 3, 70, 3, 5, 5, 6, 5},
        {"bottom row ends in column 80", 70, 24, 70, 24, 80, 24, 80, 24},
        {"from the bottom-right cell", 80, 24, 80, 24, 80, 24, 80, 24},
        {"an unprotected next cell", 10, 3, 10, 3, 10, 3, 11, 3},
    };
    Terminal t;
    for (const SkipCase& c : cases) {
        int x = 0, y = 0;
        t.tm.Call([&] {
            ClearScreen();
            for (int r = c.protectFromY; r <= c.protectToY; ++r)
                for (int col = (r == c.protectFromY ? c.protectFromX : 1);
                     col <= (r == c.protectToY ? c.protectToX : 80); ++col)
                    CellAt(col, r) = 'P' + 128;
            pc::GotoXY(c.fromX, c.fromY);
            SkipProtected();
            x = pc::WhereX();
            y = pc::WhereY();
        });
        EXPECT_EQ(x, c.toX) << c.name;
        EXPECT_EQ(y, c.toY) << c.name;
    }
}

TEST(ScreenStore, StoreLineOperationsShiftRows) {
    Terminal t;
    t.tm.Call([] {
        for (int r = 1; r <= ScreenRows; ++r) CellAt(1, r) = uint8_t('A' + r - 1);
        CellAt(2, 5) = 'p' + 128;
        InsertStoreLine(5);
    });
    EXPECT_EQ(t.Get([] { return CellAt(1, 4); }), 'D');
    EXPECT_EQ(t.Get([] { return CellAt(1, 5); }), ' ');
    EXPECT_EQ(t.Get([] { return CellAt(2, 5); }), ' ');
    EXPECT_EQ(t.Get([] { return CellAt(1, 6); }), 'E');
    EXPECT_EQ(t.Get([] { return CellAt(2, 6); }), 'p' + 128);
    EXPECT_EQ(t.Get([] { return CellAt(1, 24); }), 'W');  // X, the former bottom row, is lost
    t.tm.Call([] { DeleteStoreLine(5); });
    EXPECT_EQ(t.Get([] { return CellAt(1, 5); }), 'E');
    EXPECT_EQ(t.Get([] { return CellAt(2, 5); }), 'p' + 128);
    EXPECT_EQ(t.Get([] { return CellAt(1, 23); }), 'W');
    EXPECT_EQ(t.Get([] { return CellAt(1, 24); }), ' ');
}

TEST(ScreenStore, TogglingToMoreRowsBlanksTheLinesBelowTheWindow) {
    Terminal t;
    t.Send("kept" + At(3, 24) + "bottom");
    // Lines 49 to 74 hold old history (the page below the window in the ring).
    t.tm.Call([] {
        for (int line = 49; line <= 74; ++line) ScreenStore[0][line] = 'H';
        pc::GotoXY(7, 20);
        ToggleScreenRows();
    });
    EXPECT_EQ(t.tm.Rows(), 50);
    EXPECT_EQ(t.Get([] { return ScreenRows; }), 49);
    EXPECT_EQ(t.Get([] { return int(RingTop); }), 24);
    for (int row = 25; row <= 49; ++row) EXPECT_EQ(t.StoreCells(row), std::string(80, ' ')) << row;
    EXPECT_EQ(t.Get([] { return ScreenStore[0][74]; }), 'H');
    EXPECT_EQ(t.tm.RowText(1), "kept");
    EXPECT_EQ(t.tm.RowText(24), "  bottom");
    EXPECT_EQ(t.tm.CursorX(), 7);
    EXPECT_EQ(t.tm.CursorY(), 20);
}

// Alt still held after Alt-L: the status line is not drawn again yet, and
// what the host sends meanwhile stays in the window and on its lines.
TEST(ScreenStore, HostDataWhileAltIsStillHeldAfterTogglingStaysInTheWindow) {
    Terminal t;
    t.tm.Hold(pc::shift::kAlt);
    t.tm.AltKey('l');
    ASSERT_EQ(t.Get([] { return ScreenRows; }), 49);
    t.Send(At(1, 49) + "\n7");  // a line feed on the bottom row, then a character
    EXPECT_EQ(t.tm.CursorY(), 49);
    EXPECT_EQ(t.tm.RowText(49), "7");
    EXPECT_EQ(t.StoreRow(49), "7");
    EXPECT_EQ(t.tm.RowText(50), "");
    EXPECT_FALSE(t.Get([] { return LineInUse(RingLineOfRow(50)); }));
}

struct ShrinkCase {
    int cursorRow;
    int ringTopAdvance;
    int firstLabel;  // the former row now shown on row 1
    int cursorRowAfter;
};

void PrintTo(const ShrinkCase& c, std::ostream* os) { *os << "cursor on row " << c.cursorRow; }

class ShrinkTo25Rows : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkTo25Rows, KeepsTheCursorLineOnTheWindow) {
    const ShrinkCase c = GetParam();
    pc::MachineConfig config;
    config.startMode = pc::kModeCO80 + pc::kFont8x8;
    Terminal t(config);
    ASSERT_EQ(t.Get([] { return ScreenRows; }), 49);
    std::string page;
    for (int r = 1; r <= 49; ++r) page += At(1, r) + "R" + std::to_string(r);
    t.Send(page + At(5, c.cursorRow));
    const int top = t.Get([] { return int(RingTop); });
    t.tm.Call([] { ToggleScreenRows(); });
    EXPECT_EQ(t.tm.Rows(), 25);
    EXPECT_EQ(t.Get([] { return ScreenRows; }), 24);
    EXPECT_EQ(t.Get([] { return int(RingTop); }), top + c.ringTopAdvance);
    EXPECT_EQ(t.tm.RowText(1), "R" + std::to_string(c.firstLabel));
    EXPECT_EQ(t.tm.RowText(c.cursorRowAfter), "R" + std::to_string(c.cursorRow));
    EXPECT_EQ(t.tm.CursorX(), 5);
    EXPECT_EQ(t.tm.CursorY(), c.cursorRowAfter);
    // Back to 50 rows: the rows that dropped out of view come back blank.
    t.tm.Call([] { ToggleScreenRows(); });
    EXPECT_EQ(t.tm.Rows(), 50);
    EXPECT_EQ(t.tm.RowText(24), "R" + std::to_string(c.firstLabel + 23));
    EXPECT_EQ(t.tm.RowText(25), "");
    EXPECT_EQ(t.tm.RowText(49), "");
    EXPECT_EQ(t.StoreCells(25), std::string(80, ' '));
}

INSTANTIATE_TEST_SUITE_P(ScreenStore, ShrinkTo25Rows,
                         ::testing::Values(ShrinkCase{40, 16, 17, 24}, ShrinkCase{10, 0, 1, 10},
                                           ShrinkCase{25, 1, 2, 24}, ShrinkCase{24, 0, 1, 24}));

TEST(ScreenStore, TogglingInTheDebugViewPaintsNothing) {
    Terminal t;
    t.Send("text");
    t.tm.Call([] {
        ToggleDebugView();
        pc::Write("raw");
        ToggleScreenRows();
    });
    EXPECT_EQ(t.tm.Rows(), 50);
    EXPECT_EQ(t.tm.RowText(1), "");
    EXPECT_EQ(t.Get([] { return ScreenRows; }), 49);
}

TEST(ScreenStore, EraseCellBlanksStoreAndWindow) {
    Terminal t;
    t.Send("abcdef");
    t.tm.Call([] { EraseCell(3, 1); });
    EXPECT_EQ(t.tm.RowText(1), "ab def");
    EXPECT_EQ(t.StoreRow(1), "ab def");
    EXPECT_EQ(t.Get([] { return CellAt(3, 1); }), 32);
    EXPECT_EQ(t.tm.CursorX(), 4);
}

}  // namespace
