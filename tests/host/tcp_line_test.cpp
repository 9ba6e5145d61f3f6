// The TCP line driven directly, against a listener of the test's own on
// loopback: dialled when DTR rises, closed when it drops.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "pc/line.h"
#include "tests/support/line_pump.h"
#include "tests/support/socket_helpers.h"

using pc::LineSignals;

namespace {

TEST(TcpLine, ConnectsWhenDtrRisesAndCarriesDataBothWays) {
    Listener listener;
    auto line = Make("tcp:127.0.0.1:" + std::to_string(listener.Port()));
    EXPECT_FALSE(listener.Pending(50));  // nothing dialled before DTR
    line->SetControlLines(true, false);
    ASSERT_TRUE(Pump(*line, [&] { return line->Signals().dcd; }));
    EXPECT_EQ(line->Signals(), kLive);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);

    const std::string up("to host\xff\0", 9), down("to terminal\r\n\xff", 14);
    Send(*line, up);
    EXPECT_EQ(ReadFd(peer, up.size()), up);
    WriteFd(peer, down);
    std::string got;
    ASSERT_TRUE(ReceiveUntil(*line, got, down));
    EXPECT_EQ(got, down);

    // The far side hangs up: carrier drops, and what it sent last stays readable.
    WriteFd(peer, "bye");
    ::close(peer);
    got.clear();
    ASSERT_TRUE(ReceiveUntilCarrierDrops(*line, got));
    EXPECT_EQ(got, "bye");
    EXPECT_EQ(line->WatchFd(), -1);

    // A new DTR rise dials again.
    line->SetControlLines(false, false);
    line->SetControlLines(true, false);
    EXPECT_TRUE(Pump(*line, [&] { return line->Signals().dcd; }));
    peer = listener.Accept();
    EXPECT_GE(peer, 0);
    ::close(peer);
}

TEST(TcpLine, DtrDropClosesTheConnection) {
    Listener listener;
    auto line = Make("tcp:localhost:" + std::to_string(listener.Port()));  // by name, any family
    line->SetControlLines(true, true);
    ASSERT_TRUE(Pump(*line, [&] { return line->Signals().dcd; }));
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    line->SetControlLines(false, true);
    EXPECT_EQ(line->Signals(), LineSignals{});
    EXPECT_TRUE(ClosedByPeer(peer));
    ::close(peer);
}

TEST(TcpLine, RefusedConnectionLeavesNoCarrierUntilTheNextDtrRise) {
    int port;
    {
        Listener gone;
        port = gone.Port();
    }
    auto line = Make("tcp:127.0.0.1:" + std::to_string(port));
    line->SetControlLines(true, true);
    ASSERT_TRUE(Pump(*line, [&] { return line->WatchFd() < 0; }));  // given up
    EXPECT_EQ(line->Signals(), LineSignals{});
    EXPECT_EQ(line->NextDue(), pc::kNever);

    Listener listener(port);
    line->SetControlLines(false, true);
    line->SetControlLines(true, true);
    EXPECT_TRUE(Pump(*line, [&] { return line->Signals().dcd; }));
}

}  // namespace
