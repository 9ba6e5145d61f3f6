#include "frontend/terminal/terminal_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace frontend {

namespace {

// Written bytes are cut from the front of what is kept once this many
// have gone, so that a long backlog is not moved for every write.
constexpr std::size_t kCutAfter = 64 * 1024;

}  // namespace

TerminalOutput::~TerminalOutput() { Close(); }

void TerminalOutput::Open(int fd) {
    Close();
    fd_ = fd;
    gone_ = false;
    // A second open of the terminal has file flags of its own: O_NONBLOCK
    // set there leaves the shell's descriptor (which our standard input and
    // output share with it) as it was.
    char path[256];
    if (ttyname_r(fd, path, sizeof path) == 0) {
        const int own = ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        struct stat ours {}, theirs {};
        if (own >= 0 && fstat(own, &ours) == 0 && fstat(fd, &theirs) == 0 && ours.st_rdev == theirs.st_rdev) {
            fd_ = own;
            own_ = true;
            return;
        }
        if (own >= 0) ::close(own);
    }
    // The terminal cannot be opened by name (another mount namespace, say):
    // the shared descriptor is made non-blocking for each write alone.
    toggle_ = true;
}

void TerminalOutput::Close() {
    if (own_) ::close(fd_);
    own_ = toggle_ = false;
    fd_ = 1;
    kept_.clear();
    sent_ = 0;
}

void TerminalOutput::Write(std::string_view text) {
    if (gone_ || text.empty()) return;
    kept_.append(text);
    Flush();
}

void TerminalOutput::Flush() {
    while (Kept() > 0 && WriteSome()) {
    }
    if (Kept() == 0) {
        kept_.clear();
        sent_ = 0;
    } else if (sent_ >= kCutAfter) {
        kept_.erase(0, sent_);
        sent_ = 0;
    }
}

bool TerminalOutput::WriteSome() {
    int flags = 0;
    if (toggle_) {
        flags = fcntl(fd_, F_GETFL);
        fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    }
    const ssize_t n = ::write(fd_, kept_.data() + sent_, Kept());
    const int error = errno;
    if (toggle_) fcntl(fd_, F_SETFL, flags);
    if (n > 0) {
        sent_ += std::size_t(n);
        if (Kept() == 0) stopped_ = false;
        return true;
    }
    if (n < 0 && error == EINTR) return true;
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) return false;
    // The terminal has gone: nothing will take what is kept.
    gone_ = true;
    kept_.clear();
    sent_ = 0;
    return false;
}

bool TerminalOutput::Drain(int ms) {
    using namespace std::chrono;
    // A terminal that let the last drain run out is not waited for again
    // until it has taken everything once more.
    const auto end = steady_clock::now() + milliseconds(stopped_ ? 0 : ms);
    for (Flush(); Kept() > 0; Flush()) {
        const auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, int(left)) < 0 && errno != EINTR) break;
    }
    if (Kept() == 0) return true;
    kept_.clear();
    sent_ = 0;
    stopped_ = true;
    return false;
}

}  // namespace frontend
