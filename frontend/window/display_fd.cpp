// Apart from the rest: the X11 headers define names (None, Status) that
// clash with ordinary code.
#include "frontend/window/display_fd.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace frontend::window {

int DisplayFd(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info)) return -1;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) return ConnectionNumber(info.info.x11.display);
#endif
    return -1;
}

}  // namespace frontend::window
