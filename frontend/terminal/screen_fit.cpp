#include "frontend/terminal/screen_fit.h"

#include <algorithm>

namespace frontend {

bool ComposeView(const pc::VideoBuffer& screen, int columns, int rows, pc::VideoBuffer& view) {
    const int screenRows = screen.Rows();
    if (columns >= pc::VideoBuffer::kColumns && rows >= screenRows) return false;
    const int width = std::clamp(columns, 1, pc::VideoBuffer::kColumns);
    const int height = std::clamp(rows, 1, screenRows);
    const int cx = screen.cursorX - 1, cy = screen.cursorY - 1;  // 0-based
    const int left = std::clamp(cx - width + 1, 0, pc::VideoBuffer::kColumns - width);
    const int body = height - 1;            // terminal rows above the status line
    const int bodyRows = screenRows - 1;    // screen rows above it
    const int top = cy < bodyRows ? std::clamp(cy - body + 1, 0, bodyRows - body) : 0;
    view.Reset(height, 0);
    view.mono = screen.mono;
    for (int line = 1; line <= height; ++line) {
        const int y = line == height ? screenRows : top + line;
        for (int x = 1; x <= width; ++x) view.At(x, line) = screen.At(left + x, y);
    }
    int line = 0;
    if (cy == screenRows - 1) line = height;
    else if (cy >= top && cy < top + body) line = cy - top + 1;
    const bool inView = line > 0 && cx >= left && cx < left + width;
    view.cursorVisible = screen.cursorVisible && inView;
    // Out of view the cursor is parked in a corner, hidden.
    view.cursorX = inView ? cx - left + 1 : 1;
    view.cursorY = inView ? line : height;
    return true;
}

std::string SizeNotice(int columns, int rows, int screenRows, int width) {
    const std::string window = std::to_string(columns) + "x" + std::to_string(rows);
    const std::string screen = "80x" + std::to_string(screenRows);
    const std::string forms[] = {
        " Window " + window + " is smaller than the PC screen (" + screen + "): enlarge it to see all",
        " Window " + window + " < PC screen " + screen + ": enlarge it",
    };
    for (const std::string& f : forms)
        if (int(f.size()) <= width) return f;
    return forms[1].substr(0, size_t(std::max(width, 0)));
}

}  // namespace frontend
