// The title a front end gives its window: the program, the port the program
// uses, its wiring and the line's state, and how to reach the menu and leave.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace frontend {

// At most width characters: the port and the state first, then the wiring
// (cut with "..."), then the help when there is room for it. Plain text:
// control characters, C1 among them, and bytes that are no UTF-8 show as '?'.
std::string LineTitle(int port, const std::string& wiring, const std::string& state, std::string_view help,
                      std::size_t width);

}  // namespace frontend
