// Real-time helpers for far sides the tests run themselves: a TCP listener
// on loopback, and reads and writes on a descriptor with a time limit.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// A TCP listener on 127.0.0.1 (any free port unless given), queueing backlog calls.
class Listener {
public:
    explicit Listener(int port = 0, int backlog = 4) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
        EXPECT_EQ(::listen(fd_, backlog), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { Close(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // A connection waits to be taken, looking for up to realMs.
    bool Pending(int realMs = 0) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, realMs) > 0;
    }
    // The next connection, or -1 when none comes within realMs.
    int Accept(int realMs = 5000) {
        if (!Pending(realMs)) return -1;
        return ::accept(fd_, nullptr, nullptr);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on loopback with nobody listening.
inline int ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Reads fd until it has given n bytes or the time is up.
inline std::string ReadFd(int fd, size_t n, int realMs = 5000) {
    std::string s;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (s.size() < n && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        char buf[256];
        ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - s.size()));
        if (r <= 0) break;
        s.append(buf, size_t(r));
    }
    return s;
}

// True when the far side of fd has closed (read gives end of file).
inline bool ClosedByPeer(int fd, int realMs = 5000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, realMs) <= 0) return false;
    char c;
    return ::read(fd, &c, 1) == 0;
}

inline void WriteFd(int fd, std::string_view s) { ASSERT_EQ(::write(fd, s.data(), s.size()), ssize_t(s.size())); }
