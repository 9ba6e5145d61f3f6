// The title a front end gives its window: the program, the port the program
// uses, its wiring, the line's speed and format and its state, and how to
// reach the menu and leave.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pc/line.h"

namespace frontend {

// At most width characters: the port, the settings and the state first,
// then the wiring (cut with "..."), then the help when there is room for it.
// Plain text: control characters, C1 among them, and bytes that are no UTF-8
// show as '?'.
std::string LineTitle(int port, const std::string& wiring, const std::string& settings, const std::string& state,
                      std::string_view help, std::size_t width);

// The line's speed and format as a title tells them: "9600 8N1", and
// "confirmed" or "not confirmed" after it where the far side confirms them.
std::string LineSettings(const pc::LineStatus& status);

}  // namespace frontend
