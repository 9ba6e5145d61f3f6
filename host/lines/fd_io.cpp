// Non-blocking descriptor I/O for the line back ends.

#include "host/lines/fd_io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace host::lines {

// The current flags are read first so that only O_NONBLOCK is added; when they cannot be read, the
// descriptor is left as it was.
void SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void SetCloseOnExec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The caller's variable becomes -1, so a second call does nothing and cannot close a reused
// descriptor number.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// max must be above 0: a read of zero bytes returns 0 and would pass for end of file.
size_t ReadSome(int fd, uint8_t* buf, size_t max, bool& closed) {
    closed = false;
    for (;;) {
        ssize_t n = ::read(fd, buf, max);
        if (n > 0) return size_t(n);
        if (n == 0) {
            closed = true;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) closed = true;
        return 0;
    }
}

bool ReadAvailable(int fd, ByteQueue& q, size_t limit) {
    uint8_t buf[4096];
    while (q.Size() < limit) {
        bool closed;
        // Never more than the room left: with limit 64 and 40 bytes queued, 24 are asked for.
        const size_t asked = std::min(sizeof buf, limit - q.Size());
        size_t n = ReadSome(fd, buf, asked, closed);
        // Bytes pushed by earlier rounds stay in q, so the caller can still use them.
        if (closed) return false;
        if (n == 0) break;
        q.Push(buf, n);
        // A short read took all there was: asking again would only fail.
        if (n < asked) break;
    }
    return true;
}

bool WritePending(int fd, ByteQueue& q, bool socket) {
    while (!q.Empty()) {
        ssize_t n;
#ifdef MSG_NOSIGNAL
        n = socket ? ::send(fd, q.Front(), q.Size(), MSG_NOSIGNAL) : ::write(fd, q.Front(), q.Size());
#else
        n = socket ? ::send(fd, q.Front(), q.Size(), 0) : ::write(fd, q.Front(), q.Size());
#endif
        if (n > 0) {
            q.Drop(size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // True with q not empty: the rest stays queued for a later call.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
    return true;
}

int WriteWithin(int fd, std::string_view bytes, int waitMs, size_t& done) {
    sigset_t pipeSet, oldMask, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
    sigpending(&pending);
    // A SIGPIPE already pending before our writes is not ours to take, so it is remembered here.
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    // Fixed once, so a reader taking a little at a time does not extend the wait.
    const pc::Micros deadline = NowOf(nullptr) + pc::Micros(waitMs) * 1000;
    int result = 0;
    done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const pc::Micros left = deadline - NowOf(nullptr);
            if (left <= 0) {
                result = ETIMEDOUT;
                break;
            }
            // Rounded up to whole milliseconds: 1500 us waits 2 ms, and 300 us waits 1 rather than
            // 0, which would spin.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, int((left + 999) / 1000));
            continue;
        }
        result = n < 0 ? errno : EIO;
        if (result == EPIPE && !wasPending) {
            // Taken while still blocked; otherwise restoring the mask below would deliver it.
            timespec zero{0, 0};
            while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        break;
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    return result;
}

pc::Micros NowOf(const pc::Clock* clock) {
    // One clock serves every call without its own, so differences between those times are
    // meaningful.
    static pc::RealClock fallback;
    return clock ? clock->Now() : fallback.Now();
}

}  // namespace host::lines
