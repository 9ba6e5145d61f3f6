// The serial driver (serial/) on a test machine, set up as the program sets
// it up: the driver's defaults and rings, then a port entered in the table
// and opened.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pc/pc.h"
#include "serial/com.h"
#include "tests/support/test_machine.h"

// A port and its line settings as ComOpen takes them.
struct ComLine {
    int16_t port = 1;
    uint16_t speed = 9600;
    char parity = 'N';
    int16_t dataBits = 8, stopBits = 1;
};

// ---- on the program's thread ------------------------------------------------

// The driver's defaults and its rings: a receive ring of rxSize (-1: the
// default), everything else as the driver chooses.
inline void StartDriver(int16_t rxSize = -1) {
    ComDefaults();
    ComInit(rxSize, -1, -1, -1, -1);
}

// The port entered at its standard base and IRQ and opened; whether it opened.
inline bool OpenLine(const ComLine& line = {}) {
    ComSetPort(line.port, -1, -1, -1);
    return ComOpen(line.port, line.speed, line.parity, line.dataBits, line.stopBits);
}

// Takes n characters (all when n < 0) from the receive ring.
inline std::string TakeReceived(int n = -1) {
    std::string got;
    uint8_t ch;
    while ((n < 0 || int(got.size()) < n) && ComReadChar(ch)) got += char(ch);
    return got;
}

// ---- from the test ----------------------------------------------------------

// Starts the driver on tm, opens line (none when it is empty), then runs
// then, all as the program's routine.
inline void StartSerial(pc::TestMachine& tm, std::optional<ComLine> line = ComLine{},
                        std::function<void()> then = {}, int16_t rxSize = -1) {
    tm.StartRoutine([line, then, rxSize] {
        StartDriver(rxSize);
        if (line) OpenLine(*line);
        if (then) then();
        return 0;
    });
}

// A test machine with a scripted host on COM1 for the driver's routines.
struct SerialRig {
    explicit SerialRig(pc::MachineConfig config = {}) : tm(config), host(tm.Host(1)) {}
    void Start(std::optional<ComLine> line = ComLine{}, std::function<void()> then = {},
               int16_t rxSize = -1) {
        StartSerial(tm, line, std::move(then), rxSize);
    }
    template <typename F>
    auto On(F fn) {
        return tm.Get(fn);
    }
    uint8_t Reg(uint16_t port) {
        return On([port] { return pc::inb(port); });
    }
    // The host sends bytes and the program runs until they have arrived.
    void HostSends(const std::string& bytes) {
        host.Send(bytes);
        tm.RunUntilIdle();
    }
    int16_t Waiting() {
        return On([] { return int16_t(RxCount); });
    }
    std::string Read(int n = -1) {
        return On([n] { return TakeReceived(n); });
    }

    pc::TestMachine tm;
    pc::ScriptedHost& host;
};
