// Pieces the line back ends share: a byte queue, non-blocking descriptor
// I/O, and a TCP dialer that resolves and connects without ever blocking
// the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "pc/line.h"

namespace pc::line {

// How much a back end holds for the UART before it stops reading its far
// side, so that the sender is held back rather than data lost.
constexpr size_t kReceiveLimit = 64 * 1024;
// How often a back end with work pending but nothing to watch (a write that
// would block, a connect in progress, a child to reap) wants servicing.
constexpr Micros kRetryInterval = 10'000;

// The machine's time, or real time for a back end not yet given a clock.
Micros NowOf(const Clock* clock);

// A first-in first-out queue of bytes.
class ByteQueue {
public:
    bool Empty() const { return head_ == data_.size(); }
    size_t Size() const { return data_.size() - head_; }
    void Push(uint8_t b) { data_.push_back(b); }
    void Push(const uint8_t* p, size_t n) { data_.insert(data_.end(), p, p + n); }
    void Push(std::string_view s) { Push(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
    bool Pop(uint8_t& b) {
        if (Empty()) return false;
        b = data_[head_];
        Drop(1);
        return true;
    }
    const uint8_t* Front() const { return data_.data() + head_; }
    // The first n bytes have been consumed.
    void Drop(size_t n) {
        head_ += n;
        if (head_ == data_.size()) {
            data_.clear();
            head_ = 0;
        } else if (head_ >= 4096 && head_ * 2 >= data_.size()) {
            data_.erase(data_.begin(), data_.begin() + ptrdiff_t(head_));
            head_ = 0;
        }
    }
    void Clear() {
        data_.clear();
        head_ = 0;
    }

private:
    std::vector<uint8_t> data_;
    size_t head_ = 0;
};

void SetNonBlocking(int fd);
void SetCloseOnExec(int fd);
void CloseFd(int& fd);

// Reads what fd has now, at most max bytes, into buf. Gives the count (0 when
// nothing is waiting); closed is set at end of file or on an error that ends
// the stream.
size_t ReadSome(int fd, uint8_t* buf, size_t max, bool& closed);
// Reads what fd has now into q until q holds limit bytes. False when the
// stream has ended.
bool ReadAvailable(int fd, ByteQueue& q, size_t limit = kReceiveLimit);
// Writes as much of q as fd takes now (send without SIGPIPE on a socket).
// False when the far side is gone.
bool WritePending(int fd, ByteQueue& q, bool socket);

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

}  // namespace pc::line
