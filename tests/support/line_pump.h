// A line back end driven directly by the test, against a real far side: the
// back end built from a BRANTEL_COMn value and serviced in real time, as the
// event loop would, until what the test waits for has happened.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "host/lines/line_factory.h"
#include "pc/line.h"

// What a live line shows: CTS, DSR and carrier.
constexpr pc::LineSignals kLive{true, true, true, false};

inline std::unique_ptr<pc::LineBackEnd> Make(const std::string& value) {
    std::string reason;
    auto line = host::lines::MakeLineBackEnd(value, reason);
    EXPECT_TRUE(line) << value << ": " << reason;
    return line;
}

// Services the line until pred holds, waiting on its descriptor between
// turns; gives up after realMs of real time.
inline bool Pump(pc::LineBackEnd& line, const std::function<bool()>& pred, int realMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        line.Service();
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        pollfd p{line.WatchFd(), POLLIN, 0};
        ::poll(&p, p.fd >= 0 ? 1 : 0, p.fd >= 0 ? 5 : 2);
    }
}

inline std::string Take(pc::LineBackEnd& line) {
    std::string s;
    uint8_t b;
    while (line.Receive(b)) s += char(b);
    return s;
}

// Collects what the line receives into got until it holds want.
inline bool ReceiveUntil(pc::LineBackEnd& line, std::string& got, std::string_view want, int realMs = 5000) {
    return Pump(
        line,
        [&] {
            got += Take(line);
            return got.find(want) != std::string::npos;
        },
        realMs);
}

// Collects what the line receives into got until its carrier drops, and
// what stays readable after that.
inline bool ReceiveUntilCarrierDrops(pc::LineBackEnd& line, std::string& got, int realMs = 5000) {
    const bool dropped = Pump(
        line,
        [&] {
            got += Take(line);
            return !line.Signals().dcd;
        },
        realMs);
    got += Take(line);
    return dropped;
}

inline void Send(pc::LineBackEnd& line, std::string_view s) {
    for (char c : s) line.Transmit(uint8_t(c));
}

// Writes unit over and over to peer, the far side's socket, reading nothing
// of what the line sends back and taking what it receives, until max bytes
// are written or the line has taken no more for stillMs. Gives how many
// were written: a line that stops reading a far side that does not read
// its answers holds this near its own bound and the sockets' buffers.
inline size_t FloodUnanswered(pc::LineBackEnd& line, int peer, const std::string& unit, size_t max,
                              int stillMs = 300) {
    std::string block;
    while (block.size() < 65536) block += unit;
    size_t sent = 0;
    auto last = std::chrono::steady_clock::now();
    while (sent < max && std::chrono::steady_clock::now() - last < std::chrono::milliseconds(stillMs)) {
        const size_t at = sent % unit.size();  // each write goes on where the last stopped
        const ssize_t n = ::send(peer, block.data() + at, block.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            last = std::chrono::steady_clock::now();
        }
        line.Service();
        Take(line);
        pollfd p{line.WatchFd(), POLLIN, 0};
        ::poll(&p, p.fd >= 0 ? 1 : 0, 1);
    }
    return sent;
}

