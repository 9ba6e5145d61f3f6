// BRANTEL's loadable modules: parts that bring libraries of their own
// (SDL2 for the window, libpng for pictures) and are mapped only by a
// process that uses them.
#pragma once

#include <string>

namespace frontend {

// Opens the module called file (e.g. "brantel-window.so") and finds its
// entry point: beside the executable in a build tree, else in lib/brantel
// beside the executable's bin, else where the build meant to install it.
// Null, and why (what the user can do about it), when it cannot.
void* ModuleEntry(const std::string& file, const char* entry, std::string& why);

}  // namespace frontend
