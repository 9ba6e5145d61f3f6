// The fields of a screen as the store's protection makes them: runs of
// open cells, their labels, their text, and where a run wraps to the next
// row; and reading a rectangle.
#include <gtest/gtest.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "frontend/control/fields.h"

using control::Field;
using pc::VideoBuffer;

namespace {

// A screen drawn from rows of text: '_' is an open blank cell, a lower-case
// letter an open cell holding it, anything else a protected cell. Open
// cells have attribute 0x70.
struct Drawn {
    // Rows past windowRows are still drawn into video but get no entry in program, which is how a
    // case puts open-looking cells below the window.
    explicit Drawn(const std::vector<std::string>& rows, int windowRows = 24) {
        video.Reset(25, 0x07);
        program.windowRows = windowRows;
        // Each cell starts out protected, so whatever the drawn rows leave out, to the right or
        // below, can never join a field.
        program.protectedCells.assign(size_t(VideoBuffer::kColumns) * size_t(windowRows), true);
        for (size_t y = 0; y < rows.size(); ++y)
            for (size_t x = 0; x < rows[y].size(); ++x) {
                const char c = rows[y][x];
                const bool open = c == '_' || (c >= 'a' && c <= 'z');
                // At takes the column first and counts from 1, while protectedCells is one flat
                // run from 0: the cell at x 8, y 0 is At(9, 1) and index 8.
                pc::VideoCell& cell = video.At(int(x) + 1, int(y) + 1);
                cell.ch = uint8_t(c == '_' ? ' ' : c);
                if (open) cell.attr = 0x70;
                // protectedCells ends with the window. With windowRows 1 it holds 80 entries, and
                // the first blank of a second row "B __" would be index 82, past its end.
                if (int(y) < windowRows) program.protectedCells[y * VideoBuffer::kColumns + x] = !open;
            }
    }
    VideoBuffer video;
    control::ProgramSnapshot program;
};

// Pads with protected blanks to a full row, so that end finishes in the last column: Row("NOTE",
// "___") puts the open cells in columns 78 to 80. The two must fit in one row together, as the
// subtraction is unsigned.
std::string Row(const std::string& start, const std::string& end = "") {
    return start + std::string(size_t(VideoBuffer::kColumns) - start.size() - end.size(), ' ') + end;
}

// row and col count from 1 and give the run's first cell. length counts on across a wrap: three
// cells at the end of row 1 and two at the start of row 2 make 5.
struct Expected {
    int row, col, length;
    std::string text, label;
};

}  // namespace

TEST(Fields, RunsOfOpenCellsWithTheirLabels) {
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        std::vector<Expected> fields;
        int windowRows = 24;
    };
    // A single blank stays inside a label and two end it, so "ORDER 12  DATE" gives DATE. In the
    // wrap that stops, the second field's label is empty because the A in column 1 is not above
    // columns 2 and 3.
    const Case cases[] = {
        {"labels to the left, the second back to the first field's end",
         {Row("  NAME  ab__  QTY ___")},
         {{1, 9, 4, "ab  ", "NAME"}, {1, 19, 3, "   ", "QTY"}}},
        {"a label with blanks in it, and one after a gap of two",
         {Row("DELIVER TO ____ ORDER 12  DATE __")},
         {{1, 12, 4, "    ", "DELIVER TO"}, {1, 32, 2, "  ", "DATE"}}},
        {"no label on the left: the protected text above its cells",
         {Row("  CODE      QTY"), Row("  ____      ___")},
         {{2, 3, 4, "    ", "CODE"}, {2, 13, 3, "   ", "QTY"}}},
        {"a run to the row's end goes on at the next row's start",
         {Row("NOTE", "___"), Row("xy  END")},
         {{1, 78, 5, "   xy", "NOTE"}}},
        {"a run to the row's end stops when the next row starts protected",
         {Row("A", "__"), Row(" __")},
         {{1, 79, 2, "  ", "A"}, {2, 2, 2, "  ", ""}}},
        {"below the window nothing is a field", {Row("A __"), Row("B __")}, {{1, 3, 2, "  ", "A"}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drawn d(c.rows, c.windowRows);
        const std::vector<Field> got = control::FindFields(d.video, d.program);
        // Has to stop the test on a mismatch, since the loop below indexes both lists by the size
        // of got.
        ASSERT_EQ(got.size(), c.fields.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].row, c.fields[i].row) << i;
            EXPECT_EQ(got[i].col, c.fields[i].col) << i;
            EXPECT_EQ(got[i].length, c.fields[i].length) << i;
            EXPECT_EQ(got[i].text, c.fields[i].text) << i;
            EXPECT_EQ(got[i].label, c.fields[i].label) << i;
            EXPECT_EQ(got[i].attribute, 0x70) << i;
        }
    }
}

TEST(Fields, TheCursorsFieldAndFieldsNamedByIndexOrLabel) {
    // Gives field 0 at row 1, column 8, field 1 at column 18, field 2 from column 79 on to row 2,
    // column 2, and field 3 at row 2, column 10. Fields 1 and 3 share the label CITY.
    Drawn d({Row("  NAME ____ CITY ____", "__"), Row("__  CITY ___")});
    const std::vector<Field> fields = control::FindFields(d.video, d.program);
    ASSERT_EQ(fields.size(), 4u);
    struct Where {
        int row, col;
        nlohmann::json field;
    };
    // Column 12 is just past field 0 and so in no field, which reads as null; row 1, column 80 and
    // row 2, column 2 are both field 2, on either side of the wrap.
    const Where places[] = {
        {1, 8, 0}, {1, 11, 0}, {1, 12, nullptr}, {1, 80, 2}, {2, 2, 2}, {2, 3, nullptr}, {2, 10, 3}, {5, 1, nullptr},
    };
    for (const Where& w : places) {
        d.video.cursorY = w.row;
        d.video.cursorX = w.col;
        EXPECT_EQ(control::FieldsJson(fields, d.video)["cursorField"], w.field) << w.row << "," << w.col;
    }
    using nlohmann::json;
    EXPECT_EQ(control::NamedField(fields, json{{"label", "CITY"}}), 1) << "the first with the label";
    EXPECT_EQ(control::NamedField(fields, json{{"field", 3}}), 3);
    // Exactly one of label and field must be given, the label must exist, and the index must be a
    // number from 0 to 3 here.
    for (const json& bad : {json{{"label", "ZIP"}}, json{{"field", 4}}, json{{"field", -1}}, json::object(),
                            json{{"field", 1}, {"label", "CITY"}}, json{{"field", "1"}}})
        EXPECT_THROW(control::NamedField(fields, bad), std::invalid_argument) << bad.dump();
}

TEST(Fields, ARectangleIsReadRowByRowWithinTheScreen) {
    Drawn d({Row("  NAME  ab__"), Row("  CITY  ____")});
    // The arguments are row, column, rows and columns. Trailing blanks are kept, and the newline
    // stands between rows, with none after the last.
    EXPECT_EQ(control::ReadRectangle(d.video, 1, 3, 2, 10), "NAME  ab  \nCITY      ");
    EXPECT_EQ(control::ReadRectangle(d.video, 25, 80, 1, 1), " ") << "the status line's last cell";
    // A rectangle reaching over an edge is refused, not clipped: two rows from row 25, or two
    // columns from column 80. So are a row or column of 0 and a height of 0.
    for (auto [row, col, rows, cols] : {std::array{0, 1, 1, 1}, {1, 0, 1, 1}, {25, 1, 2, 1}, {1, 80, 1, 2}, {1, 1, 0, 5}})
        EXPECT_THROW(control::ReadRectangle(d.video, row, col, rows, cols), std::invalid_argument)
            << row << " " << col << " " << rows << " " << cols;
}
