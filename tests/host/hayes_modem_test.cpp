// The built-in modem driven directly on a virtual clock, dialling TCP
// listeners of the test's own on the loopback interface.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc/clock.h"
#include "host/lines/line_factory.h"
#include "pc/line.h"
#include "host/lines/modem/dial_string.h"
#include "tests/support/file_helpers.h"
#include "tests/support/line_pump.h"
#include "tests/support/socket_helpers.h"
#include "tests/support/telnetd.h"

using pc::LineBackEnd;
using pc::Micros;

namespace {

constexpr Micros kMs = 1000;

// Nothing more arrives on fd for a short while.
bool Quiet(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 50) == 0;
}

class ModemTest : public testing::Test {
protected:
    void SetUp() override { Fresh(); }
    void TearDown() override {
        for (int fd : peers_) ::close(fd);
    }

    void Fresh() {
        std::string reason;
        modem_ = host::lines::MakeLineBackEnd("modem", reason);
        ASSERT_NE(modem_, nullptr) << reason;
        modem_->AttachClock(&clock_);
        modem_->SetControlLines(true, true);  // as the driver leaves it once the port is open
    }

    std::string Take() {
        std::string s;
        uint8_t b;
        while (modem_->Receive(b)) s += char(b);
        return s;
    }

    // Types text a character every gap of machine time; gives what came back.
    std::string Type(std::string_view text, Micros gap = 1 * kMs) {
        for (char c : text) {
            clock_.AdvanceTo(clock_.Now() + gap);
            modem_->Service();
            modem_->Transmit(uint8_t(c));
        }
        modem_->Service();
        return Take();
    }

    // Moves machine time on as the machine would, stopping at what is due.
    std::string Advance(Micros us) {
        const Micros end = clock_.Now() + us;
        while (clock_.Now() < end) {
            clock_.AdvanceTo(std::min(end, modem_->NextDue()));
            modem_->Service();
        }
        return Take();
    }

    // Services the modem in real time, the machine clock standing still,
    // until what it gives holds want.
    std::string Await(std::string_view want, int realMs = 5000, std::string got = "") {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        for (;;) {
            modem_->Service();
            got += Take();
            if (got.find(want) != std::string::npos || std::chrono::steady_clock::now() >= end) return got;
            pollfd p{modem_->WatchFd(), POLLIN, 0};
            ::poll(&p, p.fd >= 0 ? 1 : 0, p.fd >= 0 ? 5 : 2);
        }
    }

    // Dials the listener and takes the call: the far end's socket.
    int Connect(Listener& listener, const std::string& dial = "") {
        Type("ATE0\r");
        Take();
        std::string got = Type("ATD" + (dial.empty() ? listener.Address() : dial) + "\r");
        EXPECT_EQ(Await("CONNECT", 5000, got), "\r\nCONNECT\r\n");
        EXPECT_TRUE(modem_->Signals().dcd);
        int peer = listener.Accept();
        EXPECT_GE(peer, 0);
        peers_.push_back(peer);
        return peer;
    }

    // +++ with a guard time of silence on either side.
    std::string Escape() {
        Advance(1100 * kMs);
        Type("+++", 100 * kMs);
        return Advance(1100 * kMs);
    }

    pc::VirtualClock clock_;
    std::unique_ptr<LineBackEnd> modem_;
    std::vector<int> peers_;
};

// ---- command mode ---------------------------------------------------------------------------

TEST_F(ModemTest, CommandLinesAndTheirResults) {
    struct Case {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"AT\r", "AT\r\r\nOK\r\n"},
        {"at\r", "at\r\r\nOK\r\n"},
        {"aT e1 q0 v1\r", "aT e1 q0 v1\r\r\nOK\r\n"},
        {"ATX\b\r", "ATX\b \b\r\r\nOK\r\n"},  // backspace edits the line
        {"ATY\r", "ATY\r\r\nERROR\r\n"},
        {"\r", "\r"},                        // an empty line, ignored
        {"hello\r", "hello\r"},              // no AT: not a command
        {"noise AT\r", "noise AT\r\r\nOK\r\n"},
        {"ATE0\rAT\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
        {"ATV0\rAT\rATY\r", "ATV0\r0\rAT\r0\rATY\r4\r"},
        {"ATQ1\rAT\rATY\r", "ATQ1\rAT\rATY\r"},
        {"ATE0\rATS2=42\rATS2?\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n\r\n042\r\n\r\nOK\r\n"},
        {"ATE0V0\rATS12?S7?\r", "ATE0V0\r0\r050\r\n030\r\n0\r"},
        {"ATE0\rATS2?\rA/", "ATE0\r\r\nOK\r\n\r\n043\r\n\r\nOK\r\n\r\n043\r\n\r\nOK\r\n"},
        {"ATE0V0\rATZ\rAT\r", "ATE0V0\r0\r\r\nOK\r\nAT\r\r\nOK\r\n"},  // ATZ: echo and words again
        {"ATE0V0\rAT&F\rAT\r", "ATE0V0\r0\r\r\nOK\r\nAT\r\r\nOK\r\n"},
        {"ATE0\rATM0L1X4B0&C1&K0&D0&D3\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n"},
        {"ATE0\rATH\rATH0\rATH1\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n\r\nOK\r\n\r\nOK\r\n"},
    };
    for (const Case& c : cases) {
        Fresh();
        EXPECT_EQ(Type(c.typed), c.shown) << c.typed;
    }
}

TEST_F(ModemTest, RefusesBadCommandsWithError) {
    Type("ATE0\r");
    Take();
    for (const char* typed : {"ATE2\r", "ATQ2\r", "ATV2\r", "ATH2\r", "ATS2\r", "ATS=3\r", "ATS300=1\r",
                              "ATS2=256\r", "AT&D4\r", "AT&Q\r", "AT&\r", "ATX5\r", "ATL4\r", "ATM4\r",
                              "ATB2\r", "AT&F1\r", "AT&C2\r", "AT&K7\r", "ATO\r", "ATD\r", "ATDT\r",
                              "ATDhost:99999\r"}) {
        EXPECT_EQ(Type(typed), "\r\nERROR\r\n") << typed;
    }
    EXPECT_EQ(Type("AT\r"), "\r\nOK\r\n");
}

TEST_F(ModemTest, SignalsWithoutACall) {
    EXPECT_EQ(modem_->Signals(), (pc::LineSignals{true, true, false, false}));
    EXPECT_EQ(modem_->WatchFd(), -1);
    EXPECT_EQ(modem_->NextDue(), pc::kNever);
}

TEST(ModemDialString, ModifiersAreDroppedAndThePortDefaultsTo23) {
    struct Case {
        const char* dial;
        bool ok;
        const char* host;
        const char* port;
    } cases[] = {
        {"127.0.0.1:2323", true, "127.0.0.1", "2323"},
        {"T127.0.0.1:2323", true, "127.0.0.1", "2323"},
        {"TW,,10.0.0.1", true, "10.0.0.1", "23"},
        {" bbs.example.com", true, "bbs.example.com", "23"},
        {"T bbs.example.com:2323;", true, "bbs.example.com", "2323"},
        {"telehack.com", true, "telehack.com", "23"},  // a name is dialled as typed
        {"pine.example.org:2323", true, "pine.example.org", "2323"},
        {"P, @localhost:99", true, "localhost", "99"},
        {" telnet.example.org", true, "telnet.example.org", "23"},
        {"t telnet.example.org:2300", true, "telnet.example.org", "2300"},
        {"[::1]:2323", true, "::1", "2323"},
        {"T[::1]", true, "::1", "23"},
        {"::1", true, "::1", "23"},
        {"", false, "", ""},
        {"T", false, "", ""},
        {"T W ,;", false, "", ""},
        {"host:0", false, "", ""},
        {"host:telnet", false, "", ""},
        {":23", false, "", ""},
        {"[::1", false, "", ""},
        {"[::1]x", false, "", ""},
        // telnet asked for
        {"telnet:bbs.example.com", true, "bbs.example.com", "23"},
        {"TELNET:127.0.0.1:2323", true, "127.0.0.1", "2323"},
        {"Ttelnet:10.0.0.1", true, "10.0.0.1", "23"},
        {"T telnet:[::1]:2323", true, "::1", "2323"},
        {"telnet:", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string host, port;
        bool telnet = false;
        EXPECT_EQ(host::modem::ParseDialString(c.dial, host, port, telnet), c.ok) << '"' << c.dial << '"';
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.dial;
            EXPECT_EQ(port, c.port) << c.dial;
            std::string lower(c.dial);
            for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(telnet, lower.find("telnet:") != std::string::npos) << c.dial;
        }
    }
}

// ---- calls ----------------------------------------------------------------------------------

TEST_F(ModemTest, DialsCarriesDataBothWaysAndReportsTheFarEndHangingUp) {
    Listener listener;
    const std::string dial = "ATDT, " + listener.Address() + ";\r";
    EXPECT_EQ(Await("CONNECT", 5000, Type(dial)), dial + "\r\nCONNECT\r\n");
    EXPECT_TRUE(modem_->Signals().dcd);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    peers_.push_back(peer);

    WriteFd(peer, "welcome\r\n");
    EXPECT_EQ(Await("\n"), "welcome\r\n");
    EXPECT_EQ(Type("hi AT\r"), "");  // data mode: no echo, no commands
    EXPECT_EQ(ReadFd(peer, 6), "hi AT\r");

    WriteFd(peer, "bye");
    ::shutdown(peer, SHUT_WR);
    EXPECT_EQ(Await("NO CARRIER"), "bye\r\nNO CARRIER\r\n");
    EXPECT_FALSE(modem_->Signals().dcd);
    EXPECT_EQ(Type("AT\r"), "AT\r\r\nOK\r\n");  // command mode again
}

TEST_F(ModemTest, EscapeWithGuardTimesKeepsTheCallForAtoAndAth) {
    Listener listener;
    int peer = Connect(listener, "localhost:" + std::to_string(listener.Port()));
    Advance(1100 * kMs);
    EXPECT_EQ(Type("+++", 100 * kMs), "");
    EXPECT_EQ(Advance(999 * kMs), "");  // the guard time after is not over yet
    EXPECT_EQ(Advance(1 * kMs), "\r\nOK\r\n");
    EXPECT_TRUE(modem_->Signals().dcd);
    EXPECT_EQ(ReadFd(peer, 3), "+++");  // they went out as data meanwhile

    // What the far end sends while in command mode waits for ATO.
    WriteFd(peer, "while away");
    EXPECT_EQ(Await("away", 100), "");
    EXPECT_EQ(Type("ATO\r"), "\r\nCONNECT\r\nwhile away");
    EXPECT_EQ(Type("x"), "");
    EXPECT_EQ(ReadFd(peer, 1), "x");

    EXPECT_EQ(Escape(), "\r\nOK\r\n");
    EXPECT_EQ(ReadFd(peer, 3), "+++");
    EXPECT_EQ(Type("ATH\r"), "\r\nOK\r\n");
    EXPECT_FALSE(modem_->Signals().dcd);
    EXPECT_TRUE(ClosedByPeer(peer));
}

TEST_F(ModemTest, TheEscapeNeedsItsGuardTimesAndItsCharacter) {
    struct Case {
        const char* name;
        const char* setup;         // typed before dialling
        char mark;                 // typed three times (or as gaps say)
        Micros before;             // silence before the first
        std::vector<Micros> gaps;  // before each after the first
        Micros after;              // silence after the last
        const char* then;          // typed after that silence
        bool escapes;
    } cases[] = {
        {"guard times kept", "", '+', 1100 * kMs, {100 * kMs, 100 * kMs}, 1100 * kMs, "", true},
        {"no silence before", "", '+', 500 * kMs, {100 * kMs, 100 * kMs}, 1100 * kMs, "", false},
        {"slow pluses", "", '+', 1100 * kMs, {1100 * kMs, 100 * kMs}, 1100 * kMs, "", false},
        {"data too soon after", "", '+', 1100 * kMs, {100 * kMs, 100 * kMs}, 500 * kMs, "x", false},
        {"four pluses", "", '+', 1100 * kMs, {100 * kMs, 100 * kMs, 100 * kMs}, 1100 * kMs, "", false},
        {"S12=0: no timing", "ATS12=0\r", '+', 0, {0, 0}, 0, "", true},
        {"S12=25: half a second", "ATS12=25\r", '+', 600 * kMs, {100 * kMs, 100 * kMs}, 600 * kMs, "", true},
        {"S2=42 escapes with *", "ATS2=42\r", '*', 1100 * kMs, {100 * kMs, 100 * kMs}, 1100 * kMs, "", true},
        {"S2=42: + is data", "ATS2=42\r", '+', 1100 * kMs, {100 * kMs, 100 * kMs}, 1100 * kMs, "", false},
        {"S2=200: no escape", "ATS2=200\r", '\xc8', 1100 * kMs, {100 * kMs, 100 * kMs}, 1100 * kMs, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Listener listener;
        Type(c.setup);
        int peer = Connect(listener);
        Advance(c.before);
        const std::string mark(1, c.mark);
        std::string shown = Type(mark, 0);
        for (Micros gap : c.gaps) shown += Type(mark, gap);
        shown += Advance(c.after);
        shown += Type(c.then, 0);
        EXPECT_EQ(shown, c.escapes ? "\r\nOK\r\n" : "");
        const std::string sent = std::string(c.gaps.size() + 1, c.mark) + c.then;
        EXPECT_EQ(ReadFd(peer, sent.size()), sent);  // the far end gets them in any case
        EXPECT_EQ(modem_->Signals().dcd, true);
        if (!c.escapes) {  // still in data mode
            Type("z");
            EXPECT_EQ(ReadFd(peer, 1), "z");
        }
    }
}

TEST_F(ModemTest, DtrDropHangsUpUnlessToldToIgnoreIt) {
    Listener listener;
    int peer = Connect(listener);
    modem_->SetControlLines(false, false);
    EXPECT_EQ(Take(), "\r\nNO CARRIER\r\n");
    EXPECT_FALSE(modem_->Signals().dcd);
    EXPECT_TRUE(ClosedByPeer(peer));
    modem_->SetControlLines(true, true);

    Type("AT&D0\r");
    peer = Connect(listener);
    modem_->SetControlLines(false, false);
    modem_->SetControlLines(true, true);
    EXPECT_EQ(Take(), "");
    EXPECT_TRUE(modem_->Signals().dcd);
    Type("still here");
    EXPECT_EQ(ReadFd(peer, 10), "still here");
}

TEST_F(ModemTest, ClosedPortIsBusyAndUnknownNameIsNoCarrier) {
    int port;
    {
        Listener gone;
        port = gone.Port();
    }
    Type("ATE0\r");
    EXPECT_EQ(Await("BUSY", 5000, Type("ATD127.0.0.1:" + std::to_string(port) + "\r")), "\r\nBUSY\r\n");
    EXPECT_EQ(Await("\r", 5000, Type("ATV0D no-such-host.invalid\r")), "3\r");
    EXPECT_FALSE(modem_->Signals().dcd);
}

TEST_F(ModemTest, NoAnswerWhenTheCallIsNotTakenInS7Seconds) {
    // A listener whose queue is full: the connect neither succeeds nor fails.
    Listener listener(0, 0);
    int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(listener.Port()));
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    peers_.push_back(filler);

    struct Case {
        const char* setting;
        int seconds;
    } cases[] = {{"", 30}, {"S7=5", 5}};
    Type("ATE0\r");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(Type("AT" + std::string(c.setting) + "D" + listener.Address() + "\r"), "");
        EXPECT_EQ(Await("\n", 100), "");  // still ringing
        EXPECT_EQ(Advance((c.seconds - 1) * 1000 * kMs), "");
        EXPECT_EQ(Advance(1000 * kMs), "\r\nNO ANSWER\r\n");
        EXPECT_FALSE(modem_->Signals().dcd);
    }
    // A key pressed while dialling gives up at once.
    Type("ATD" + listener.Address() + "\r");
    EXPECT_EQ(Type(" "), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(modem_->NextDue(), pc::kNever);
}

// ---- telnet ---------------------------------------------------------------------------------

TEST_F(ModemTest, TelnetNegotiationIsAnsweredAndStrippedAndIacDoubled) {
    Listener listener;
    int peer = Connect(listener);
    const std::string offer(
        "\xff\xfb\x01"              // WILL ECHO
        "\xff\xfb\x03"              // WILL SUPPRESS-GO-AHEAD
        "\xff\xfd\x00"              // DO BINARY
        "\xff\xfd\x18"              // DO TERMINAL-TYPE
        "\xff\xfa\x18\x01\xff\xf0"  // SB TERMINAL-TYPE SEND SE
        "a\xff\xff"                 // data 0xFF
        "b\xff\xf1"                 // NOP
        "c\r\0d",                   // CR NUL: a bare CR
        28);
    WriteFd(peer, offer);
    EXPECT_EQ(Await("d"), std::string("a\xff" "bc\rd"));
    const std::string answers("\xff\xfd\x01"   // DO ECHO
                              "\xff\xfd\x03"   // DO SUPPRESS-GO-AHEAD
                              "\xff\xfb\x00"   // WILL BINARY
                              "\xff\xfc\x18",  // WONT TERMINAL-TYPE
                              12);
    EXPECT_EQ(ReadFd(peer, answers.size()), answers);

    // An offer already agreed to is not answered again.
    WriteFd(peer, "\xff\xfb\x03" "x");
    EXPECT_EQ(Await("x"), "x");
    EXPECT_TRUE(Quiet(peer));
    // Sent data: 0xFF doubled; CR alone, since the modem sends in binary.
    Type("\xff\r");
    EXPECT_EQ(ReadFd(peer, 3), "\xff\xff\r");
}

// A host that floods the call with requests to refuse and never reads the
// refusals: the modem stops reading it, and does not ask to be woken for
// what it will not read, while its answers wait unsent.
TEST_F(ModemTest, AFloodOfRequestsFromAHostThatDoesNotReadIsHeldBack) {
    Listener listener;
    const int peer = Connect(listener);
    constexpr size_t kFlood = size_t(64) << 20;
    EXPECT_LT(FloodUnanswered(*modem_, peer, "\xff\xfb\x99", kFlood), kFlood);
    EXPECT_EQ(modem_->WatchFd(), -1);
}

TEST_F(ModemTest, TelnetWithoutBinarySendsCrNul) {
    Listener listener;
    int peer = Connect(listener);
    WriteFd(peer, "\xff\xfb\x03" "m");  // WILL SUPPRESS-GO-AHEAD only
    EXPECT_EQ(Await("m"), "m");
    EXPECT_EQ(ReadFd(peer, 3), "\xff\xfd\x03");
    Type("\r\n");
    EXPECT_EQ(ReadFd(peer, 3), std::string("\r\0\n", 3));
}

TEST_F(ModemTest, AHostThatDoesNotSpeakTelnetGetsEveryByteAsItIs) {
    Listener listener;
    int peer = Connect(listener);
    WriteFd(peer, "x\xffy\xff\xff");
    WriteFd(peer, "z");
    EXPECT_EQ(Await("z"), "x\xffy\xff\xffz");
    Type("\xff\r");
    EXPECT_EQ(ReadFd(peer, 2), "\xff\r");
    EXPECT_TRUE(Quiet(peer));
}

// A raw host whose first byte is 0xFF: it reaches the terminal at once,
// not when the host next sends, and what follows it is data.
TEST_F(ModemTest, ARawHostsFirstByte0xFFArrivesAtOnce) {
    Listener listener;
    int peer = Connect(listener);
    WriteFd(peer, "\xff");
    EXPECT_EQ(Await("\xff"), "\xff");
    WriteFd(peer, "\xfb\x01z");
    EXPECT_EQ(Await("z"), "\xfb\x01z");
    EXPECT_TRUE(Quiet(peer)) << "no answer: it is no negotiation";
}

// A raw call: every byte both ways as it is, though some look like telnet.
TEST_F(ModemTest, ARawHostsBinaryDataPassesBothWaysUnchanged) {
    Listener listener;
    int peer = Connect(listener);
    std::string everyByte;
    for (int i = 0; i < 256; ++i) everyByte += char(i);
    const std::string sent = std::string("one\xff\xfe\x01two\xff\x41three\r\0four\xff\xfa\x18\x01\xff\xf0" "five", 29) +
                             everyByte + everyByte;
    WriteFd(peer, sent);
    EXPECT_EQ(Await(sent), sent);
    Type(everyByte);
    EXPECT_EQ(ReadFd(peer, 256), everyByte);
}

TEST_F(ModemTest, DialledAsTelnetTheCallSpeaksTelnetFromTheStart) {
    Listener listener;
    int peer = Connect(listener, "telnet:" + listener.Address());
    WriteFd(peer, std::string("a\xff\xff" "b\xff\xf1" "c\r\0d", 10));
    EXPECT_EQ(Await("d"), "a\xff" "bc\rd");
    Type("\xff\r");
    EXPECT_EQ(ReadFd(peer, 4), std::string("\xff\xff\r\0", 4));
}

// A standard telnet server, run by the test on the call it takes as inetd
// would run it: it offers to echo, and a user must see what is typed
// before the host program answers. Dialled as telnet:, and found to be
// telnet by its opening negotiation.
TEST_F(ModemTest, AStandardTelnetServerEchoesWhatIsTyped) {
    if (!Telnetd::Installed()) GTEST_SKIP() << "no telnetd (inetutils-telnetd; scripts/setup installs it)";
    const TempDir dir(TempDir::kStayOutside);
    for (bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "dialled as telnet:" : "dialled plain");
        Fresh();
        Listener listener;
        const int peer = Connect(listener, (asked ? "telnet:" : "") + listener.Address());
        peers_.pop_back();
        Telnetd server(dir.path);
        ASSERT_TRUE(server.Serve(peer));
        EXPECT_NE(Await("READY").find("READY"), std::string::npos);
        // The echo may come back while the keys are still being typed.
        EXPECT_EQ(Await("abc", 3000, Type("abc")), "abc") << "the server's echo was declined";
        EXPECT_EQ(Await("abc\r\n", 3000, Type("\r")), "\r\nabc\r\n");  // the echoed line end, then the host's answer
    }
}

}  // namespace
