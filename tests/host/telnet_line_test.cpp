// The telnet line driven directly: against a telnet host of the test's own
// on loopback, byte by byte, and against Debian's inetutils-telnetd.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "pc/line.h"
#include "tests/support/file_helpers.h"
#include "tests/support/line_pump.h"
#include "tests/support/socket_helpers.h"
#include "tests/support/telnetd.h"

namespace {

std::string Bytes(const char* p, size_t n) { return std::string(p, n - 1); }  // keeps NULs
#define B(literal) Bytes(literal, sizeof(literal))

// A host that negotiates as a telnet server does: its echo and go-ahead
// suppression are taken, what is not offered back refused, its commands
// stripped; what the terminal sends is escaped, and DTR ends the call.
TEST(TelnetLine, SpeaksTelnetFromTheStartAndFollowsDtr) {
    Listener listener;
    auto line = Make("telnet:127.0.0.1:" + std::to_string(listener.Port()));
    EXPECT_FALSE(listener.Pending(50));  // nothing dialled before DTR
    line->SetControlLines(true, true);
    ASSERT_TRUE(Pump(*line, [&] { return line->Signals().dcd; }));
    EXPECT_EQ(line->Signals(), kLive);
    EXPECT_EQ(line->Status().text, "connected");
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);

    WriteFd(peer, B("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x18"  // WILL ECHO, WILL SGA, DO TERMINAL-TYPE
                    "login\xff\xff\xff\xf1:\r\0x\r\n"));     // IAC IAC, a NOP, CR NUL
    std::string got;
    ASSERT_TRUE(ReceiveUntil(*line, got, "\r\n"));
    EXPECT_EQ(got, B("login\xff:\rx\r\n"));
    EXPECT_EQ(ReadFd(peer, 9), B("\xff\xfd\x01\xff\xfd\x03\xff\xfc\x18"));  // DO ECHO, DO SGA, WONT TERMINAL-TYPE

    Send(*line, B("a\xff\r"));
    EXPECT_EQ(ReadFd(peer, 5), B("a\xff\xff\r\0"));

    line->SetControlLines(false, true);
    EXPECT_EQ(line->Signals(), pc::LineSignals{});
    EXPECT_TRUE(ClosedByPeer(peer));
    ::close(peer);

    // A new call starts its negotiation afresh, and the host's hang-up drops carrier.
    line->SetControlLines(true, true);
    ASSERT_TRUE(Pump(*line, [&] { return line->Signals().dcd; }));
    peer = listener.Accept();
    ASSERT_GE(peer, 0);
    WriteFd(peer, B("\xff\xfb\x01" "bye"));
    ::close(peer);
    got.clear();
    ASSERT_TRUE(ReceiveUntilCarrierDrops(*line, got));
    EXPECT_EQ(got, "bye");
    EXPECT_EQ(line->Status(), (pc::LineStatus{"closed by the host", true}));
}

// A host that floods the line with requests to refuse and never reads the
// refusals: the line stops reading it once its answers wait unsent.
TEST(TelnetLine, AFloodOfRequestsFromAHostThatDoesNotReadIsHeldBack) {
    Listener listener;
    auto line = Make("telnet:127.0.0.1:" + std::to_string(listener.Port()));
    line->SetControlLines(true, true);
    ASSERT_TRUE(Pump(*line, [&] { return line->Signals().dcd; }));
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    constexpr size_t kFlood = size_t(64) << 20;
    EXPECT_LT(FloodUnanswered(*line, peer, B("\xff\xfb\x99"), kFlood), kFlood);
    EXPECT_EQ(line->WatchFd(), -1);  // not woken for what it will not read
    ::close(peer);
}

// A standard telnet server offers to echo; the user sees what is typed
// before the host program answers the whole line.
TEST(TelnetLine, AStandardTelnetServerEchoesWhatIsTyped) {
    if (!Telnetd::Installed()) GTEST_SKIP() << "no telnetd (inetutils-telnetd; scripts/setup installs it)";
    const TempDir dir(TempDir::kStayOutside);
    Listener listener;
    auto line = Make("telnet:localhost:" + std::to_string(listener.Port()));
    line->SetControlLines(true, true);
    ASSERT_TRUE(Pump(*line, [&] { return line->Signals().dcd; }));  // looked up and connected
    Telnetd server(dir.path);
    ASSERT_TRUE(server.Serve(listener.Accept()));
    std::string got;
    ASSERT_TRUE(ReceiveUntil(*line, got, "READY")) << got;
    got.clear();
    Send(*line, "abc");
    EXPECT_TRUE(ReceiveUntil(*line, got, "abc", 3000)) << "the server's echo was declined: " << got;
    got.clear();
    Send(*line, "\r");
    EXPECT_TRUE(ReceiveUntil(*line, got, "\r\nabc\r\n", 3000)) << got;  // the echoed line end, then the host's answer
    EXPECT_EQ(got, "\r\nabc\r\n");
}

}  // namespace
