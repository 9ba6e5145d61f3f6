// An independent terminal (libvterm) that the painter's output is played
// into, and the check that it shows what the PC's video buffer holds: every
// cell's character and colours, and the cursor.
#pragma once

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>

#include "frontend/terminal/colours.h"
#include "pc/console.h"
#include "pc/cp437.h"
#include "pc/pc.h"

namespace frontend {

class VtermScreen {
public:
    VtermScreen(int columns, int rows) : vt_(vterm_new(rows, columns)), columns_(columns), rows_(rows) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
            if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<VtermScreen*>(user)->cursorVisible_ = value->boolean;
            return 1;
        };
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
        // As the front end sets the terminal up: no wrap at the right margin.
        Play("\x1b[?7l");
    }
    ~VtermScreen() { vterm_free(vt_); }
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void Play(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    void Resize(int columns, int rows) {
        columns_ = columns, rows_ = rows;
        vterm_set_size(vt_, rows, columns);
    }
    int Columns() const { return columns_; }
    int Rows() const { return rows_; }
    VTermScreenCell At(int col, int line) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{line, col}, &cell);
        return cell;
    }
    // The character of a cell; an erased one is a blank.
    char32_t Char(int col, int line) const {
        const uint32_t c = At(col, line).chars[0];
        return c == 0 ? U' ' : char32_t(c);
    }
    VTermPos Cursor() const {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return pos;
    }
    bool CursorVisible() const { return cursorVisible_; }

private:
    VTerm* vt_;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    int columns_, rows_;
    bool cursorVisible_ = true;
};

// A colour as the pen names it, from libvterm's cell colour.
inline uint32_t PenColourOf(const VTermColor& c, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return Pen::kDefault;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return Pen::kRgb | uint32_t(c.rgb.red) << 16 | uint32_t(c.rgb.green) << 8 | c.rgb.blue;
}

// Every cell of the video buffer that the terminal shows, from its top-left
// corner: its character, and its colours and renditions as the painter's
// colour mapping gives them. A blank shows only its background (and an
// underline). Every other cell of the terminal is blank.
inline void ExpectShows(const VtermScreen& t, const pc::VideoBuffer& v, ColourDepth depth) {
    const int lines = std::min(t.Rows(), v.Rows()), cols = std::min(t.Columns(), pc::VideoBuffer::kColumns);
    for (int line = 0; line < lines; ++line)
        for (int col = 0; col < cols; ++col) {
            const int x = col + 1, y = line + 1;
            const pc::VideoCell& cell = v.At(x, y);
            const bool hidden = v.mono && (cell.attr & (pc::kAttrColourBits | pc::kAttrColourBits << 4)) == 0;
            const char32_t glyph = hidden ? U' ' : pc::Cp437ToUnicode(cell.ch);
            const Pen want = AttributePen(cell.attr, v.mono, depth);
            const VTermScreenCell c = t.At(col, line);
            Pen got;
            got.fg = PenColourOf(c.fg, true);
            got.bg = PenColourOf(c.bg, false);
            got.bold = c.attrs.bold, got.underline = c.attrs.underline, got.blink = c.attrs.blink;
            got.reverse = c.attrs.reverse;
            SCOPED_TRACE("PC cell " + std::to_string(x) + "," + std::to_string(y));
            ASSERT_EQ(uint32_t(t.Char(col, line)), uint32_t(glyph));
            if (glyph == U' ') {
                auto shows = [](const Pen& pen) { return pen.reverse ? pen.fg | 1u << 30 : pen.bg; };
                ASSERT_EQ(shows(got), shows(want));
                ASSERT_EQ(got.underline, want.underline);
            } else {
                ASSERT_EQ(got, want);
            }
        }
    // A terminal larger than the PC's screen is blank around it, in its
    // default colours.
    for (int line = 0; line < t.Rows(); ++line)
        for (int col = line < lines ? cols : 0; col < t.Columns(); ++col) {
            const VTermScreenCell c = t.At(col, line);
            SCOPED_TRACE("terminal cell " + std::to_string(col + 1) + "," + std::to_string(line + 1) +
                         ", outside the PC's screen");
            ASSERT_EQ(uint32_t(t.Char(col, line)), uint32_t(U' '));
            ASSERT_EQ(PenColourOf(c.bg, false), Pen::kDefault);
            ASSERT_FALSE(c.attrs.reverse || c.attrs.underline);
        }
    EXPECT_EQ(t.CursorVisible(), v.cursorVisible);
    if (v.cursorVisible) {
        EXPECT_EQ(t.Cursor().col, v.cursorX - 1);
        EXPECT_EQ(t.Cursor().row, v.cursorY - 1);
    }
}

}  // namespace frontend
