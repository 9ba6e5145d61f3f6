/*
 * Answers capability queries from the terminfo entry that Setup loads; until a load succeeds they
 * give empty, false or -1.
 */
#include "frontend/terminal/terminfo.h"

#include <curses.h>
#include <term.h>

namespace frontend::terminfo {

namespace {
bool g_loaded = false;
}

bool Setup(int fd) {
    if (g_loaded) return true;
    int err = 0;
    // With an error slot setupterm reports instead of printing and exiting.
    g_loaded = setupterm(nullptr, fd, &err) == OK;
    return g_loaded;
}

std::string String(const char* name) {
    if (!g_loaded) return {};
    char* s = tigetstr(const_cast<char*>(name));
    // Null means the capability is absent, (char*)-1 that the name is no string capability.
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
    return s;
}

bool Flag(const char* name) {
    if (!g_loaded) return false;
    return tigetflag(const_cast<char*>(name)) > 0;
}

int Number(const char* name) {
    if (!g_loaded) return -1;
    int n = tigetnum(const_cast<char*>(name));
    // tigetnum's -2, for a name that is not numeric, becomes -1 too.
    return n < 0 ? -1 : n;
}

}  // namespace frontend::terminfo
