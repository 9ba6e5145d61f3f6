// The PC's screen in a terminal smaller than it: which part of it shows,
// and what the user is told about the rest.
#pragma once

#include <string>

#include "pc/console.h"

namespace frontend {

// A terminal smaller than the PC's screen (80 columns by 25, 43 or 50
// rows) shows a part of it, by one rule that depends only on the screen and
// its cursor: the status line (the PC's last row) always on the terminal's
// last row; above it the first rows of the screen, or, when the cursor is
// below them, the rows that end with the cursor's; the first columns, or,
// when the cursor is right of them, the columns that end with the cursor's.
// False when the whole screen fits (view is then left alone); otherwise
// view holds what the terminal shows, at most columns wide and rows high,
// with the cursor hidden when it is out of view.
bool ComposeView(const pc::VideoBuffer& screen, int columns, int rows, pc::VideoBuffer& view);

// The line that tells the user why part of the screen is missing and what
// to do, as it fits in width columns.
std::string SizeNotice(int columns, int rows, int screenRows, int width);

}  // namespace frontend
