// The whole program under test on a test machine, fed by a scripted host.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/test_machine.h"
#include "screen/received.h"
#include "screen/store.h"
#include "serial/com.h"
#include "tests/support/file_helpers.h"
#include "tests/support/screen_helpers.h"

// BRANTEL running with its defaults against a scripted host on COM1.
struct Terminal {
    explicit Terminal(pc::MachineConfig config = {}) : tm(config), host(tm.Host(1)) { tm.Start(); }
    void Send(std::string_view bytes) {
        host.Send(bytes);
        Settle();
    }
    // Runs until the host has sent everything and the receive ring is read.
    // The machine can find the program idle while characters still wait in
    // the ring (reading it is no activity it sees), so look again.
    void Settle() {
        tm.RunUntilIdle();
        for (int i = 0; i < 100; ++i) {
            int waiting = 0;
            tm.Call([&] { waiting = RxCount; });
            if (waiting == 0 && host.Pending() == 0) break;
        }
    }
    // What f gives when run inside the program.
    template <typename F>
    auto Get(F f) {
        return tm.Get(f);
    }
    // The 80 characters of a window row as the store holds them.
    std::string StoreCells(int row) {
        return Get([&] {
            std::string s;
            for (int c = 1; c <= 80; ++c) s += char(CellAt(c, row) & 127);
            return s;
        });
    }
    // The same without its trailing spaces.
    std::string StoreRow(int row) {
        std::string s = StoreCells(row);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    // Which cells of a row are protected, as 'P' and '.', trimmed.
    std::string ProtectedCells(int row) {
        return Get([&] {
            std::string s;
            for (int c = 1; c <= 80; ++c) s += (CellAt(c, row) & 128) ? 'P' : '.';
            while (!s.empty() && s.back() == '.') s.pop_back();
            return s;
        });
    }
    int Ring() { return Get([] { return int(RingTop); }); }
    int Pending() { return Get([] { return int(PendingLineFeed); }); }
    uint8_t Attribute() { return Get([] { return pc::TextAttr(); }); }
    void ExpectCursor(int x, int y) {
        EXPECT_EQ(tm.CursorX(), x);
        EXPECT_EQ(tm.CursorY(), y);
    }
    pc::TestMachine tm;
    pc::ScriptedHost& host;
};
