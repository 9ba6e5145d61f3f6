// The screen's fields as the screen store holds them: each maximal run of
// unprotected cells of the terminal's window in reading order (a run that
// reaches a row's end and goes on at the next row's start is one field),
// with its text, its first cell's attribute and its label. And the reads
// of the "read" request: a rectangle or a field, as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "frontend/control/program_snapshot.h"
#include "pc/console.h"

namespace control {

struct Field {
    int row = 0, col = 0, length = 0;  // the first cell, and how many cells
    std::string text;                  // every cell, trailing blanks too
    uint8_t attribute = 0;
    // The protected text to its left on its row, back to the field before
    // or the row's start, as far as a gap of two blanks; when that is
    // blank, the protected text above its cells on the row above.
    std::string label;

    // Where the field's cells lie, counted from 0 at row 1, column 1.
    int Start() const { return (row - 1) * pc::VideoBuffer::kColumns + (col - 1); }
    bool Holds(int row, int col) const;
};

std::vector<Field> FindFields(const pc::VideoBuffer& video, const ProgramSnapshot& program);
// The index of the field that holds the cell, or -1.
int FieldAt(const std::vector<Field>& fields, int row, int col);

// The fields' list as the "fields" request answers it: "fields", each with
// its "index", and "cursorField", the index of the field the cursor is in
// or null.
nlohmann::json FieldsJson(const std::vector<Field>& fields, const pc::VideoBuffer& video);
nlohmann::json FieldJson(const std::vector<Field>& fields, int index);

// The field a request names by "field" (its index) or "label" (the first
// field in reading order with that label). Throws std::invalid_argument
// that says why when it names none.
int NamedField(const std::vector<Field>& fields, const nlohmann::json& request);

// The text of a rectangle of the screen (the status line too), its rows
// joined by line feeds. Throws std::invalid_argument when it is not all
// on the screen.
std::string ReadRectangle(const pc::VideoBuffer& video, int row, int col, int rows, int cols);

}  // namespace control
