/*
 * Turns the screen's cells and the program's protection map into a list of fields, and answers
 * reads against that list. FindFields makes the list from one screen and one snapshot; the lookups
 * and JSON builders take it as an argument and keep nothing between calls, so an index means
 * something only for the list it came from. Rows and columns count from 1, while cell offsets
 * count from 0 in reading order. Bad requests are reported by throwing std::invalid_argument.
 */
#include "frontend/control/fields.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "frontend/control/protocol.h"
#include "pc/cp437.h"

namespace control {

using nlohmann::json;
using pc::VideoBuffer;

namespace {

constexpr int kColumns = VideoBuffer::kColumns;

// Turns a 0-based offset into the 1-based column and row that At takes: with 80 columns, offset
// 165 is column 6, row 3.
void AppendCell(std::string& text, const VideoBuffer& v, int offset) {
    pc::AppendUtf8(text, pc::Cp437ToUnicode(v.At(offset % kColumns + 1, offset / kColumns + 1).ch));
}

std::string Trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The protected text of row's columns from to to (both included), with
// any unprotected cell as a blank.
std::string ProtectedText(const VideoBuffer& v, const std::vector<bool>& open, int row, int from, int to) {
    // When from is greater than to, as for a field that starts in column 1, the loop does not run
    // and the text is empty.
    std::string text;
    for (int col = from; col <= to; ++col) {
        const int offset = (row - 1) * kColumns + (col - 1);
        if (open[size_t(offset)])
            text += ' ';
        else
            AppendCell(text, v, offset);
    }
    return text;
}

}  // namespace

bool Field::Holds(int r, int c) const {
    const int offset = (r - 1) * kColumns + (c - 1);
    // The column needs its own check: column 81 of row 1 has the same offset as column 1 of row 2
    // and would otherwise match a field there.
    return c >= 1 && c <= kColumns && offset >= Start() && offset < Start() + length;
}

std::vector<Field> FindFields(const VideoBuffer& v, const ProgramSnapshot& program) {
    const int rows = std::min(program.windowRows, v.Rows());
    const int cells = rows * kColumns;
    // The loops below index protectedCells without further checks, so a snapshot with too few
    // cells, or with no window rows, yields no fields.
    if (rows <= 0 || program.protectedCells.size() < size_t(cells)) return {};
    std::vector<bool> open(static_cast<size_t>(cells));
    for (int i = 0; i < cells; ++i) open[size_t(i)] = !program.protectedCells[size_t(i)];

    std::vector<Field> fields;
    for (int i = 0; i < cells;) {
        if (!open[size_t(i)]) {
            ++i;
            continue;
        }
        Field f;
        f.row = i / kColumns + 1;
        f.col = i % kColumns + 1;
        f.attribute = v.At(f.col, f.row).attr;
        // The run is not cut at a row's end: four open cells from column 79 of row 1 cover offsets
        // 78 to 81 and make one field of length 4.
        for (; i < cells && open[size_t(i)]; ++i, ++f.length) AppendCell(f.text, v, i);
        // The label: the protected text since the field before on the row,
        // from its last gap of two blanks on.
        int leftFrom = 1;
        if (!fields.empty()) {
            // One past the last cell of the field before. A field at row 3, column 10 with length
            // 5 starts at offset 169 and ends at 174; 174 / 80 is 2, the same row, so the label's
            // text starts at column 15.
            const int end = fields.back().Start() + fields.back().length;
            if (end / kColumns == f.row - 1) leftFrom = end % kColumns + 1;
        }
        std::string left = Trimmed(ProtectedText(v, open, f.row, leftFrom, f.col - 1));
        // The text is already trimmed, so a gap found here has words on both sides: "Order  Name:"
        // leaves "Name:".
        const size_t gap = left.rfind("  ");
        if (gap != std::string::npos) left = Trimmed(left.substr(gap));
        f.label = left;
        // For a field that wraps, the span above is cut at the last column and covers only the
        // part on its first row.
        if (f.label.empty() && f.row > 1)
            f.label = Trimmed(ProtectedText(v, open, f.row - 1, f.col, std::min(kColumns, f.col + f.length - 1)));
        fields.push_back(std::move(f));
    }
    return fields;
}

// Fields never share a cell, so the first match is the only one.
int FieldAt(const std::vector<Field>& fields, int row, int col) {
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].Holds(row, col)) return int(i);
    return -1;
}

json FieldJson(const std::vector<Field>& fields, int index) {
    const Field& f = fields[size_t(index)];
    return json{{"index", index},   {"row", f.row},         {"col", f.col},    {"length", f.length},
                {"text", f.text}, {"attribute", f.attribute}, {"label", f.label}};
}

json FieldsJson(const std::vector<Field>& fields, const VideoBuffer& v) {
    json list = json::array();
    for (size_t i = 0; i < fields.size(); ++i) list.push_back(FieldJson(fields, int(i)));
    const int at = FieldAt(fields, v.cursorY, v.cursorX);
    return json{{"fields", std::move(list)}, {"cursorField", at < 0 ? json(nullptr) : json(at)}};
}

int NamedField(const std::vector<Field>& fields, const json& request) {
    const bool byIndex = request.contains("field"), byLabel = request.contains("label");
    // Equal flags mean that both names were given or neither was; exactly one is accepted.
    if (byIndex == byLabel) throw std::invalid_argument("name the field by \"field\" (its index) or by \"label\"");
    if (byIndex) {
        const int index = IntField(request, "field");
        if (index < 0 || size_t(index) >= fields.size())
            throw std::invalid_argument("no field " + std::to_string(index) + ": the screen has " +
                                        std::to_string(fields.size()) + " fields");
        return index;
    }
    // Labels are compared whole and with case; of several equal ones the first in reading order
    // wins.
    const std::string label = StringField(request, "label");
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].label == label) return int(i);
    throw std::invalid_argument("no field has the label \"" + label + "\"");
}

std::string ReadRectangle(const VideoBuffer& v, int row, int col, int rows, int cols) {
    if (row < 1 || col < 1 || rows < 1 || cols < 1 || row + rows - 1 > v.Rows() || col + cols - 1 > kColumns)
        throw std::invalid_argument("the rectangle is not on the screen (" + std::to_string(v.Rows()) + " rows of " +
                                    std::to_string(kColumns) + " columns)");
    std::string text;
    for (int y = row; y < row + rows; ++y) {
        // The line feed goes before each row but the first, so the text does not end with one.
        if (y > row) text += '\n';
        for (int x = col; x < col + cols; ++x) AppendCell(text, v, (y - 1) * kColumns + (x - 1));
    }
    return text;
}

}  // namespace control
