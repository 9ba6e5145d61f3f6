// Non-blocking descriptor I/O and the byte queue the line back ends share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pc/line.h"

namespace host::lines {

// How far a back end reads its far side ahead of the UART: no more than a
// line has in flight (a USB serial adapter's buffer; 11 ms at 57600 bps, so
// a flowing line costs a read every few milliseconds, not every 16
// characters). The rest waits on the far side, in its own output queue,
// where its flow control holds it when the terminal sends XOFF.
constexpr size_t kInFlight = 64;
// How far an unpaced back end reads ahead: a read takes what the far side
// has (a pseudo-terminal gives up to 4 KB at a time), not a line's worth.
constexpr size_t kUnpacedReadAhead = 16384;
inline size_t ReadAhead(bool paced) { return paced ? kInFlight : kUnpacedReadAhead; }
// How much a back end lets wait for a far side that does not take it before
// it stops reading that side: the answers to what the far side asks (a
// telnet server's requests) then cannot pile up without end while it sends
// and never reads. Far more than the UART sends while a host that reads
// only now and then is busy writing, so that such a host is never stopped
// mid-write by our not reading it.
constexpr size_t kMaxUnsent = 1024 * 1024;
// How often a back end with work pending but nothing to watch (a write that
// would block, a connect in progress, a child to reap) wants servicing.
constexpr pc::Micros kRetryInterval = 10'000;

// The machine's time, or real time for a back end not yet given a clock.
pc::Micros NowOf(const pc::Clock* clock);

// A first-in first-out queue of bytes.
class ByteQueue {
public:
    bool Empty() const { return head_ == data_.size(); }
    size_t Size() const { return data_.size() - head_; }
    void Push(uint8_t b) {
        Compact();
        data_.push_back(b);
    }
    void Push(const uint8_t* p, size_t n) {
        Compact();
        data_.insert(data_.end(), p, p + n);
    }
    void Push(std::string_view s) { Push(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
    // A received byte takes this path: the room consumed is given back when
    // more is pushed.
    bool Pop(uint8_t& b) {
        if (Empty()) return false;
        b = data_[head_++];
        if (Empty()) Clear();
        return true;
    }
    const uint8_t* Front() const { return data_.data() + head_; }
    // The first n bytes have been consumed.
    void Drop(size_t n) {
        head_ += n;
        if (Empty())
            Clear();
        else
            Compact();
    }
    void Clear() {
        data_.clear();
        head_ = 0;
    }

private:
    // Gives back the room of what was consumed once it is most of the queue.
    void Compact() {
        if (head_ >= 4096 && head_ * 2 >= data_.size()) {
            data_.erase(data_.begin(), data_.begin() + ptrdiff_t(head_));
            head_ = 0;
        }
    }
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
bool ReadAvailable(int fd, ByteQueue& q, size_t limit = kInFlight);
// Writes as much of q as fd takes now (send without SIGPIPE on a socket).
// False when the far side is gone.
bool WritePending(int fd, ByteQueue& q, bool socket);
// Writes all of bytes to fd, a non-blocking descriptor, waiting at most
// waitMs in all for a reader that does not take them (a pipe, a FIFO, a
// device). Gives 0 when all is written, ETIMEDOUT when the reader took too
// little in time, or the errno of the write that failed (EIO for one that
// took nothing); done says how much was written. A reader gone away gives
// EPIPE: the SIGPIPE that comes with it is taken here, so that it cannot
// end us.
int WriteWithin(int fd, std::string_view bytes, int waitMs, size_t& done);

}  // namespace host::lines
