// The descriptor of the window's connection to its display (readable when
// events arrive), or -1 where the video driver has none to give.
#pragma once

struct SDL_Window;

namespace frontend::window {
int DisplayFd(SDL_Window* window);
}
