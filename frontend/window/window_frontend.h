// The front end in a window of its own (SDL): the PC's text mode drawn as
// its adapter shows it, the keyboard with real presses and releases, the
// speaker, and copy and paste with the mouse.
//
// In the window
// -------------
// Every key works as on the PC: hold Alt for the command menu, Shift for
// the shifted labels; Print Screen, Ctrl+Pause (Ctrl-Break), the keypad
// with Num Lock and Alt with keypad digits. Dragging with the left button
// selects and copies text; the middle button or Shift+Insert pastes, typed
// into the PC as keys. Closing the window leaves as Alt-X does.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "pc/console.h"
#include "pc/frontend.h"

namespace frontend::window {

// The window front end, or null with the reason (no fonts, no display).
// BRANTEL_SOUND=off in env silences the speaker.
std::unique_ptr<pc::FrontEnd> MakeWindowFrontEnd(pc::DisplayAdapter adapter,
                                                 const std::map<std::string, std::string>& env, std::string& why);

// The window's size at first for a picture of width x height on a desktop
// whose usable part is usableWidth x usableHeight (0 when not known): twice
// the picture where that fits, else the picture, else as much of the
// desktop as the picture's aspect allows.
struct WindowSize {
    int width = 0, height = 0;
    bool operator==(const WindowSize&) const = default;
};
WindowSize InitialWindowSize(int width, int height, int usableWidth, int usableHeight);

// The window's title: the program, the port the program uses, its wiring,
// the line's speed and format ("9600 8N1", LineSettings) and its state, and
// how to reach the menu and leave.
std::string WindowTitle(int port, const std::string& wiring, const std::string& state,
                        const std::string& settings = "");

}  // namespace frontend::window
