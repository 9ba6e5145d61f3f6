// A TCP dialer that resolves and connects without ever blocking the
// machine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace host::lines {

// A TCP port number, 1 to 65535, in decimal.
bool ValidPort(const std::string& port);

// Resolves a host name and opens a TCP connection to it, all without
// blocking: the name is looked up on a worker thread, the connect is
// non-blocking, and each address is tried in turn.
class TcpDialer {
public:
    enum class State { Idle, Resolving, Connecting, Connected, Failed };
    enum class Failure { None, NotFound, Refused, Unreachable };

    TcpDialer() = default;
    ~TcpDialer();
    TcpDialer(const TcpDialer&) = delete;
    TcpDialer& operator=(const TcpDialer&) = delete;

    // Starts a new attempt, closing any earlier connection.
    void Dial(const std::string& host, const std::string& port);
    // Moves the lookup and the connect on.
    void Service();
    // Closes the connection or abandons the attempt: Idle again.
    void Close();

    State GetState() const { return state_; }
    Failure GetFailure() const { return failure_; }
    bool Busy() const { return state_ == State::Resolving || state_ == State::Connecting; }
    // The connected socket, or -1.
    int Socket() const { return state_ == State::Connected ? fd_ : -1; }
    // What to wait on: the lookup's wake-up while resolving, the socket while
    // connecting or connected; -1 otherwise.
    int WatchFd() const;

    struct Address {
        sockaddr_storage storage;
        socklen_t length;
    };

private:
    struct Lookup;
    void TryNextAddress();
    void Fail(Failure f);

    State state_ = State::Idle;
    Failure failure_ = Failure::None;
    std::shared_ptr<Lookup> lookup_;
    std::vector<Address> addresses_;
    size_t next_ = 0;
    bool refused_ = false;
    int fd_ = -1;
};

// The failure in words for the user: "unknown host", "refused", "unreachable".
std::string DialFailureText(TcpDialer::Failure failure);

}  // namespace host::lines
