// The line back ends driven directly, against real far sides: a child on a
// pseudo-terminal, a TCP listener of the test's own, an openpty pair.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#if __has_include(<pty.h>)
#include <pty.h>
#elif __has_include(<util.h>)
#include <util.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "host/lines/fd_io.h"
#include "host/lines/line_factory.h"
#include "pc/line.h"
#include "tests/support/file_helpers.h"
#include "tests/support/socket_helpers.h"

using pc::LineBackEnd;
using pc::LineSignals;

namespace {

constexpr LineSignals kLive{true, true, true, false};

std::unique_ptr<LineBackEnd> Make(const std::string& value) {
    std::string reason;
    auto line = pc::MakeLineBackEnd(value, reason);
    EXPECT_TRUE(line) << value << ": " << reason;
    return line;
}

// Services the line until pred holds, waiting on its descriptor between
// turns; gives up after realMs of real time.
bool Pump(LineBackEnd& line, const std::function<bool()>& pred, int realMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        line.Service();
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        pollfd p{line.WatchFd(), POLLIN, 0};
        ::poll(&p, p.fd >= 0 ? 1 : 0, p.fd >= 0 ? 5 : 2);
    }
}

std::string Take(LineBackEnd& line) {
    std::string s;
    uint8_t b;
    while (line.Receive(b)) s += char(b);
    return s;
}

// Collects what the line receives into got until it holds want.
bool ReceiveUntil(LineBackEnd& line, std::string& got, std::string_view want, int realMs = 5000) {
    return Pump(
        line,
        [&] {
            got += Take(line);
            return got.find(want) != std::string::npos;
        },
        realMs);
}

void Send(LineBackEnd& line, std::string_view s) {
    for (char c : s) line.Transmit(uint8_t(c));
}

// ---- MakeLineBackEnd ------------------------------------------------------------------------

TEST(MakeLineBackEnd, NoneMeansNoUartAndNoComplaint) {
    for (const char* value : {"none", "NONE"}) {
        std::string reason = "stale";
        EXPECT_EQ(pc::MakeLineBackEnd(value, reason), nullptr);
        EXPECT_EQ(reason, "") << value;
    }
}

TEST(MakeLineBackEnd, RefusesBadValuesWithOneLineReason) {
    struct Case {
        const char* value;
        const char* inReason;
    } cases[] = {
        {"", "modem, tcp:HOST:PORT"},
        {"serial", "modem, tcp:HOST:PORT"},
        {"dev/ttyS0", "modem, tcp:HOST:PORT"},
        {"tcp:localhost", "tcp:HOST:PORT"},
        {"tcp::23", "host"},
        {"tcp:localhost:0", "1 to 65535"},
        {"tcp:localhost:65536", "1 to 65535"},
        {"tcp:localhost:telnet", "1 to 65535"},
        {"exec:", "command"},
        {"exec:   ", "command"},
        {"/nonexistent/ttyS9", std::strerror(ENOENT)},
        {"/dev/null", "not a serial device"},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(pc::MakeLineBackEnd(c.value, reason), nullptr) << c.value;
        EXPECT_NE(reason.find(c.inReason), std::string::npos) << c.value << " gave: " << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << c.value;
    }
}

TEST(MakeLineBackEnd, AcceptsEveryKindWithoutTouchingTheFarSide) {
    // Nothing is dialled, started or resolved until DTR rises.
    for (const char* value : {"modem", "Modem", "loopback", "LOOPBACK", "tcp:no-such-host.invalid:23", "tcp:[::1]:2323",
                              "exec:exit 3", "EXEC:true"}) {
        std::string reason;
        auto line = pc::MakeLineBackEnd(value, reason);
        ASSERT_NE(line, nullptr) << value << ": " << reason;
        EXPECT_EQ(reason, "");
        EXPECT_EQ(line->WatchFd(), -1) << value;
    }
}

// ---- loopback -------------------------------------------------------------------------------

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

// ---- exec: a child on a pseudo-terminal ------------------------------------------------------

TEST(ExecLine, StartsWhenDtrRisesAndPassesBytesUnchanged) {
    auto line = Make("exec:printf hello; exec cat");
    Send(*line, "lost");  // nobody listens before DTR
    EXPECT_EQ(line->Signals(), LineSignals{});
    line->SetControlLines(true, true);
    std::string got;
    ASSERT_TRUE(ReceiveUntil(*line, got, "hello"));
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(line->Signals(), kLive);
    // Raw: no echo, no signals, no flow control, no line editing or
    // newline translation, all eight bits.
    const std::string bytes("\x03\x04\x11\x13\x1a\x7f\x08\r\n\xff\x80 end", 15);
    got.clear();
    Send(*line, bytes);
    ASSERT_TRUE(ReceiveUntil(*line, got, " end"));
    EXPECT_EQ(got, bytes);
}

TEST(ExecLine, DtrDropHangsUpAndDtrRiseStartsAnew) {
    const std::string dir = testing::TempDir();
    const std::string pidFile = dir + "/exec_line_pid", hupFile = dir + "/exec_line_hup";
    ::unlink(hupFile.c_str());
    auto line = Make("exec:echo $$ > " + pidFile + "; trap 'echo hup >> " + hupFile +
                     "; exit 0' HUP; printf ready; while :; do sleep 0.05; done");
    line->SetControlLines(true, true);
    std::string got;
    ASSERT_TRUE(ReceiveUntil(*line, got, "ready"));
    const pid_t first = std::stoi(ReadFile(pidFile));

    line->SetControlLines(false, true);
    EXPECT_EQ(line->Signals(), LineSignals{});
    EXPECT_TRUE(Pump(*line, [&] { return ReadFile(hupFile).find("hup") != std::string::npos; }));
    // Reaped, not left as a zombie.
    EXPECT_TRUE(Pump(*line, [&] { return ::kill(first, 0) < 0 && errno == ESRCH; }));

    got.clear();
    line->SetControlLines(true, true);
    ASSERT_TRUE(ReceiveUntil(*line, got, "ready"));
    EXPECT_EQ(line->Signals(), kLive);
    EXPECT_NE(std::stoi(ReadFile(pidFile)), first);
}

TEST(ExecLine, CarrierDropsWhenTheProgramEndsAndOnlyANewDtrRiseRestartsIt) {
    auto line = Make("exec:printf bye");
    line->SetControlLines(true, true);
    std::string got;
    ASSERT_TRUE(Pump(*line, [&] {
        got += Take(*line);
        return got == "bye" && !line->Signals().dcd;
    })) << got;
    EXPECT_EQ(line->Signals(), LineSignals{});
    // DTR still up: the line stays dead.
    Pump(*line, [] { return false; }, 100);
    EXPECT_EQ(Take(*line), "");
    line->SetControlLines(false, true);
    line->SetControlLines(true, true);
    got.clear();
    EXPECT_TRUE(ReceiveUntil(*line, got, "bye"));
}

TEST(ExecLine, HoldsAFastProgramBackRatherThanLosingItsOutput) {
    auto line = Make("exec:yes 0123456789 | head -c 300000; printf END");
    line->SetControlLines(true, true);
    // Nobody takes the data: the back end fills up and stops reading.
    ASSERT_TRUE(Pump(*line, [&] { return line->WatchFd() < 0; }));
    EXPECT_TRUE(line->Signals().dcd);  // held back, not ended
    size_t total = 0;
    std::string tail;
    ASSERT_TRUE(Pump(
        *line,
        [&] {
            std::string s = Take(*line);
            total += s.size();
            tail = (tail + s).substr((tail + s).size() > 16 ? (tail + s).size() - 16 : 0);
            return tail.ends_with("END") && !line->Signals().dcd;
        },
        20000));
    EXPECT_EQ(total, 300003u);
}

// A program whose terminal driver honours XON/XOFF: while it is stopped,
// what it has written already waits in the pseudo-terminal, as it would in a
// host's output queue, and the back end has no more than a FIFO's worth.
TEST(ExecLine, HoldsWhatTheProgramsDriverHasStopped) {
    auto line = Make("exec:stty ixon -ixany; head -c 100000 /dev/zero | tr '\\0' x; printf END");
    line->SetControlLines(true, true);
    uint8_t first;
    ASSERT_TRUE(Pump(*line, [&] { return line->Receive(first); }));  // stty has run
    std::string got(1, char(first));
    line->Transmit(0x13);  // XOFF
    Pump(*line, [] { return false; }, 100);
    const size_t before = got.size();
    got += Take(*line);
    EXPECT_LE(got.size() - before, 2 * pc::line::kInFlight) << "read ahead of the line";
    Pump(*line, [] { return false; }, 100);
    EXPECT_EQ(Take(*line), "") << "read while stopped";
    EXPECT_TRUE(line->Signals().dcd);
    line->Transmit(0x11);  // XON
    ASSERT_TRUE(ReceiveUntil(*line, got, "END"));
    EXPECT_EQ(got, std::string(100000, 'x') + "END");
}

// ---- tcp ------------------------------------------------------------------------------------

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
    ASSERT_TRUE(Pump(*line, [&] {
        got += Take(*line);
        return !line->Signals().dcd;
    }));
    got += Take(*line);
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

// ---- a serial device: the slave side of an openpty pair --------------------------------------------

struct PtyPair {
    int master = -1, slave = -1;
    std::string path;
    PtyPair() {
        char name[256];
        EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
        termios tio;
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ~PtyPair() {
        ::close(master);
        ::close(slave);
    }
};

TEST(DeviceLine, CarriesBytesBothWaysAndCountsAPtyAsALiveLine) {
    PtyPair pty;
    auto line = Make(pty.path);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->WatchFd() >= 0, true);
    EXPECT_EQ(line->Signals(), kLive);  // no modem lines on a pty
    line->SetControlLines(true, true);  // accepted, no effect on a pty
    line->SetBreak(true);
    line->SetBreak(false);

    const std::string down("login:\r\n\x03\x11\xff", 11), up("user\r\x7f\x13\x80", 8);
    WriteFd(pty.master, down);
    std::string got;
    ASSERT_TRUE(ReceiveUntil(*line, got, down));
    EXPECT_EQ(got, down);
    Send(*line, up);
    EXPECT_EQ(ReadFd(pty.master, up.size()), up);
}

TEST(DeviceLine, ProgramsSpeedAndStopBitsOnTheDevice) {
    // A pty keeps its own 8 bits without parity, so those are not seen here.
    PtyPair pty;
    auto line = Make(pty.path);
    ASSERT_NE(line, nullptr);
    struct Case {
        pc::LineFormat format;
        speed_t speed;
        bool twoStop;
    } cases[] = {
        {{9600, 8, 'N', 1}, B9600, false},
        {{2400, 7, 'E', 1}, B2400, false},
        {{300, 8, 'O', 2}, B300, true},
        {{110, 5, 'N', 2}, B110, true},      // 115200 / 1047
        {{23040, 6, 'N', 1}, B19200, false},  // divisor 5: the nearest speed
        {{57600, 8, 'N', 1}, B57600, false},
        {{115200, 8, 'N', 1}, B115200, false},
    };
    for (const Case& c : cases) {
        line->SetFormat(c.format);
        termios tio;
        ASSERT_EQ(::tcgetattr(pty.slave, &tio), 0);
        SCOPED_TRACE(c.format.bitsPerSecond);
        EXPECT_EQ(::cfgetospeed(&tio), c.speed);
        EXPECT_EQ(::cfgetispeed(&tio), c.speed);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStop);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);  // still raw
    }
}

}  // namespace
