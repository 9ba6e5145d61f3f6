// Waiting for a path to be there again, through inotify on its folder.

#include "host/lines/path_watch.h"

#if defined(__linux__) && __has_include(<sys/inotify.h>)
#include <sys/inotify.h>
#define BRANTEL_HAS_INOTIFY 1
#endif
#include <errno.h>
#include <unistd.h>

#include <cstring>

namespace host::lines {

PathWatch::PathWatch(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "/dev/ttyS0" splits into "/dev" and "ttyS0", "/x" into "/" and "x", and a bare "x" is looked
    // for in ".".
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
}

PathWatch::~PathWatch() {
    if (fd_ >= 0) ::close(fd_);
}

void PathWatch::Start() {
#ifdef BRANTEL_HAS_INOTIFY
    // Safe to repeat: after the folder went, fd_ is still open and only the watch is added anew.
    // If adding fails, watch_ stays -1 and a later call tries again.
    if (watch_ >= 0) return;
    if (fd_ < 0) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    watch_ = ::inotify_add_watch(fd_, folder_.c_str(),
                                 IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
#endif
}

void PathWatch::Stop() {
#ifdef BRANTEL_HAS_INOTIFY
    if (fd_ >= 0) ::close(fd_);  // its watch and any events not yet taken go with it
    fd_ = watch_ = -1;
#endif
}

bool PathWatch::Seen() {
    bool seen = false;
#ifdef BRANTEL_HAS_INOTIFY
    if (fd_ < 0) return false;
    alignas(inotify_event) char buf[4096];
    // Reads until the non-blocking descriptor is empty, so that it stops being readable and the
    // IN_IGNORED that follows a removed watch is taken here, before a later Start could have its
    // new watch_ cleared by it.
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            inotify_event e;
            std::memcpy(&e, buf + at, sizeof e);
            const char* name = buf + at + sizeof e;
            if (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                // The folder went: the next Start watches the one that comes.
                if (e.mask & IN_MOVE_SELF) ::inotify_rm_watch(fd_, e.wd);
                watch_ = -1;
                seen = true;
            } else if ((e.mask & IN_Q_OVERFLOW) || (e.len && name_ == name)) {
                // After an overflow events are lost, perhaps the name's own, so it counts as seen.
                seen = true;
            }
            // len includes the name's null padding.
            at += ssize_t(sizeof e) + e.len;
        }
    }
#endif
    return seen;
}

}  // namespace host::lines
