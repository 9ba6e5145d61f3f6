// The TCP dialer: the name looked up on a worker thread, each address tried
// in turn with a non-blocking connect.

#include "host/lines/tcp_dialer.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "host/lines/fd_io.h"

namespace host::lines {

bool ValidPort(const std::string& port) {
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    long n = std::strtol(port.c_str(), nullptr, 10);
    return n >= 1 && n <= 65535;
}

// Bytes the socket may hold for us; the system may round it up.
constexpr int kReceiveWindow = 4096;

// The addresses of host and port; flags as for getaddrinfo.
static std::vector<TcpDialer::Address> Resolve(const std::string& host, const std::string& port, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    std::vector<TcpDialer::Address> found;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return found;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        TcpDialer::Address a{};
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = socklen_t(ai->ai_addrlen);
        found.push_back(a);
    }
    ::freeaddrinfo(list);
    return found;
}

// Shared between the dialer and its lookup thread, which may outlive it.
struct TcpDialer::Lookup {
    std::mutex mutex;
    bool done = false;
    bool found = false;
    std::vector<Address> addresses;
    int wake[2] = {-1, -1};  // the thread writes a byte when it is done

    ~Lookup() {
        CloseFd(wake[0]);
        CloseFd(wake[1]);
    }

    void Run(const std::string& host, const std::string& port) {
        std::vector<Address> result = Resolve(host, port, 0);
        std::lock_guard<std::mutex> lock(mutex);
        addresses = std::move(result);
        found = !addresses.empty();
        done = true;
        if (wake[1] >= 0) {
            char b = 1;
            [[maybe_unused]] ssize_t n = ::write(wake[1], &b, 1);
        }
    }
};

TcpDialer::~TcpDialer() { Close(); }

void TcpDialer::Dial(const std::string& host, const std::string& port) {
    Close();
    failure_ = Failure::None;
    refused_ = false;
    // A numeric address needs no lookup: connect at once.
    addresses_ = Resolve(host, port, AI_NUMERICHOST | AI_NUMERICSERV);
    if (!addresses_.empty()) {
        next_ = 0;
        TryNextAddress();
        return;
    }
    auto lookup = std::make_shared<Lookup>();
    if (::pipe(lookup->wake) == 0) {
        for (int fd : lookup->wake) {
            SetNonBlocking(fd);
            SetCloseOnExec(fd);
        }
    }
    lookup_ = lookup;
    state_ = State::Resolving;
    try {
        std::thread([lookup, host, port] { lookup->Run(host, port); }).detach();
    } catch (const std::system_error&) {
        lookup->Run(host, port);  // no thread to be had: look it up here
    }
    Service();
}

void TcpDialer::Close() {
    CloseFd(fd_);
    lookup_.reset();
    addresses_.clear();
    next_ = 0;
    state_ = State::Idle;
}

int TcpDialer::WatchFd() const {
    if (state_ == State::Resolving) return lookup_ ? lookup_->wake[0] : -1;
    if (state_ == State::Connecting || state_ == State::Connected) return fd_;
    return -1;
}

void TcpDialer::Fail(Failure f) {
    Close();
    state_ = State::Failed;
    failure_ = f;
}

void TcpDialer::TryNextAddress() {
    CloseFd(fd_);
    while (next_ < addresses_.size()) {
        const Address& a = addresses_[next_++];
        int fd = ::socket(a.storage.ss_family, SOCK_STREAM, 0);
        if (fd < 0) continue;
        SetNonBlocking(fd);
        SetCloseOnExec(fd);
        // A small receive window: what the line has not yet carried waits in
        // the host's own buffers, where its flow control can hold it.
        int window = kReceiveWindow;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
#ifdef SO_NOSIGPIPE
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length);
        if (rc == 0 || errno == EINPROGRESS || errno == EINTR) {  // EINTR: it goes on in the background
            fd_ = fd;
            state_ = rc == 0 ? State::Connected : State::Connecting;
            if (rc == 0) {
                int on = 1;
                setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            }
            return;
        }
        if (errno == ECONNREFUSED) refused_ = true;
        ::close(fd);
    }
    Fail(refused_ ? Failure::Refused : Failure::Unreachable);
}

void TcpDialer::Service() {
    if (state_ == State::Resolving) {
        bool done, found;
        {
            std::lock_guard<std::mutex> lock(lookup_->mutex);
            done = lookup_->done;
            found = lookup_->found;
            if (done) addresses_ = lookup_->addresses;
        }
        if (!done) return;
        lookup_.reset();
        if (!found) {
            Fail(Failure::NotFound);
            return;
        }
        next_ = 0;
        TryNextAddress();
    }
    while (state_ == State::Connecting) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 0) <= 0) return;
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
        if (err == 0) {
            state_ = State::Connected;
            int on = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return;
        }
        if (err == ECONNREFUSED) refused_ = true;
        TryNextAddress();
    }
}

std::string DialFailureText(TcpDialer::Failure failure) {
    switch (failure) {
        case TcpDialer::Failure::NotFound: return "unknown host";
        case TcpDialer::Failure::Refused: return "refused";
        case TcpDialer::Failure::Unreachable: return "unreachable";
        default: return "";
    }
}

}  // namespace host::lines
