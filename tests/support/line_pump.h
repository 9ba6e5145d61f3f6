// A line back end driven directly by the test, against a real far side: the
// back end built from a BRANTEL_COMn value and serviced in real time, as the
// event loop would, until what the test waits for has happened.
#pragma once

#include <poll.h>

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
