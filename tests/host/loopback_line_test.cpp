// The loopback plug: what is sent comes back, and the control lines loop.
#include <string>

#include <gtest/gtest.h>

#include "pc/line.h"
#include "tests/support/line_pump.h"

using pc::LineSignals;

namespace {

TEST(LoopbackLine, SendsBackWhatIsSentAndLoopsTheControlLines) {
    auto line = Make("loopback");
    const std::string bytes("ab\xff\0z", 5);
    Send(*line, bytes);
    EXPECT_EQ(Take(*line), bytes);
    struct Case {
        bool dtr, rts;
        LineSignals signals;  // cts, dsr, dcd, ri
    } cases[] = {
        {false, false, {false, false, false, false}},
        {true, false, {false, true, true, false}},
        {false, true, {true, false, false, false}},
        {true, true, {true, true, true, false}},
    };
    for (const Case& c : cases) {
        line->SetControlLines(c.dtr, c.rts);
        EXPECT_EQ(line->Signals(), c.signals) << c.dtr << c.rts;
    }
}

}  // namespace
