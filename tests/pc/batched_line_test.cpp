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

}  // namespace
