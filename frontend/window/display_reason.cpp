#include "frontend/window/display_reason.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace frontend::window {

namespace {

std::string Value(const std::map<std::string, std::string>& env, const char* name) {
    auto it = env.find(name);
    return it == env.end() ? "" : it->second;
}

// Whether something listens on the local socket at path (a leading '@'
// names one in the abstract namespace).
bool Answers(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    memcpy(addr.sun_path, path.data(), path.size());
    socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size());
    if (path[0] == '@') {
        addr.sun_path[0] = '\0';
    } else {
        ++length;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0;
    close(fd);
    return answered;
}

// DISPLAY is [host]:number[.screen]; a local server listens on its socket
// in /tmp/.X11-unix (and, on Linux, on the same name in the abstract
// namespace). A remote one is not asked: reaching it again could take as
// long as the first try did.
std::string XReason(const std::string& display) {
    const size_t colon = display.rfind(':');
    const std::string host = colon == std::string::npos ? "" : display.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : display.substr(colon + 1);
    const std::string number = rest.substr(0, rest.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return "not a display name, which looks like :0";
    if (!host.empty() && host != "unix") return "no X server there answers, or it does not let us in";
    const std::string socket = "/tmp/.X11-unix/X" + number;
    if (Answers("@" + socket) || Answers(socket))
        return "the X server there does not let us in: see XAUTHORITY";
    return "no X server answers there";
}

std::string WaylandReason(const std::string& display, const std::map<std::string, std::string>& env) {
    std::string path = display;
    if (path[0] != '/') {
        const std::string runtime = Value(env, "XDG_RUNTIME_DIR");
        if (runtime.empty()) return "XDG_RUNTIME_DIR is not set";
        path = runtime + "/" + display;
    }
    if (Answers(path)) return "a compositor answers there, but the window could not be made on it";
    return "no compositor answers there";
}

}  // namespace

std::string NoDisplayReason(const std::map<std::string, std::string>& env) {
    const std::string x = Value(env, "DISPLAY"), wayland = Value(env, "WAYLAND_DISPLAY");
    if (x.empty() && wayland.empty()) return "no display to open a window on (DISPLAY is not set)";
    std::string why;
    if (!x.empty()) why = "cannot open display " + x + " (" + XReason(x) + ")";
    if (!wayland.empty())
        why += (why.empty() ? "" : ", nor ") + std::string("Wayland display ") + wayland + " (" +
               WaylandReason(wayland, env) + ")";
    if (x.empty()) why = "cannot open " + why;
    return why;
}

}  // namespace frontend::window
