// Pages of a form as a host paints them: every page fills all 24 rows with
// three cells a row, each a protected label and an unprotected value,
// addressed and with its own attributes, so that escape sequences make up
// a third of the bytes. Hosts in tests write them as fast as a line takes
// them, and the screen must end on the last page, exact.
#pragma once

#include <cstdio>
#include <string>

namespace form_pages {

inline constexpr char ESC = 0x1B;
inline constexpr int kPages = 32;
inline constexpr int kColumns[] = {1, 27, 53};

inline std::string Goto(int row, int col) { return {ESC, '=', char(row + 31), char(col + 31)}; }

// What a cell of a page holds: a protected label and an unprotected value.
inline std::string Label(int row, int cell) {
    char s[16];
    std::snprintf(s, sizeof s, "R%02dC%d ", row, cell);
    return s;
}
inline std::string Value(int page, int row, int cell) {
    char s[16];
    std::snprintf(s, sizeof s, "P%02d-%03d", page, (page * 7 + row * 3 + cell) % 1000);
    return s;
}

inline std::string Pages() {
    std::string s;
    for (int page = 1; page <= kPages; ++page) {
        s += {ESC, '+'};
        for (int row = 1; row <= 24; ++row)
            for (int cell = 0; cell < 3; ++cell) {
                s += Goto(row, kColumns[cell]);
                s += {ESC, '\'', ESC, '1'};
                s += Label(row, cell);
                s += {ESC, '&', ESC, '2'};
                s += Value(page, row, cell);
            }
    }
    return s;
}

inline std::string ExpectedRow(int row) {
    std::string text;
    for (int cell = 0; cell < 3; ++cell) {
        text.resize(size_t(kColumns[cell] - 1), ' ');
        text += Label(row, cell) + Value(kPages, row, cell);
    }
    return text;
}

}  // namespace form_pages
