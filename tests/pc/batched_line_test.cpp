// A machine that takes its line in batches, as it must on the real clock,
// still shows every character of a listing, in order and at the line's rate,
// however the host splits its writes.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_machine.h"

namespace {

TEST(BatchedLine, EveryBurstIsOnTheScreenWhenTheMachineIdles) {
    pc::MachineConfig config;
    config.receive.kind = pc::ReceivePacing::Batched;
    pc::TestMachine tm(config);
    tm.Host(1);
    tm.Start({"1", "57600"});
    int lines = 0;
    size_t bytes = 0;
    const pc::Micros start = tm.M().Now();
    for (int burst = 0; burst < 10; ++burst) {
        std::string text;
        for (int i = 0; i < 30; ++i) text += "Line " + std::to_string(lines++) + " of the listing\r\n";
        bytes += text.size();
        tm.Host(1).Send(text);
        tm.RunUntilIdle();
        // The last line ends with CR LF: the cursor waits on the bottom row.
        for (int row = 1; row <= 24; ++row)
            ASSERT_EQ(tm.RowText(row), "Line " + std::to_string(lines - 24 + row - 1) + " of the listing")
                << "burst " << burst << ", row " << row;
    }
    // 57600 bps, ten bits a character, each burst at most a batch late.
    const double seconds = double(tm.M().Now() - start) / 1e6;
    EXPECT_NEAR(seconds, double(bytes) / 5760, 10 * double(pc::Machine::kLineBatch) / 1e6);
}

// A host that echoes each character: what the user types is on the screen
// within a few character times whatever the typing speed, the batch holding
// back none of it.
TEST(BatchedLine, AnEchoIsOnTheScreenAtOnceAtAnyTypingSpeed) {
    pc::MachineConfig config;
    config.receive.kind = pc::ReceivePacing::Batched;
    pc::TestMachine tm(config);
    pc::ScriptedHost& host = tm.Host(1);
    host.onByte = [&host](uint8_t b) { host.Send(std::string(1, char(b))); };
    tm.Start({"1", "57600"});
    struct Speed {
        const char* what;
        unsigned betweenKeysMs;
    };
    const Speed speeds[] = {{"slow typing", 150}, {"fast typing", 30}, {"key repeat", 20}, {"a burst", 10}};
    std::string typed;
    for (const Speed& speed : speeds) {
        SCOPED_TRACE(speed.what);
        for (char ch : std::string("echo")) {
            tm.M().KeyStroke({uint8_t(ch), 0});
            typed += ch;
            // Out in a character time, back in another, and drawn.
            tm.Advance(2);
            ASSERT_NE(tm.Screen().find(typed), std::string::npos) << "after " << typed;
            tm.Advance(speed.betweenKeysMs - 2);
        }
    }
    EXPECT_EQ(host.Received(), typed);
}

}  // namespace
