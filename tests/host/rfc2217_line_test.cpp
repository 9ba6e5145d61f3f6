// The rfc2217 line driven directly: against an RFC 2217 server of the
// test's own on loopback (the settings and control lines it is sent, the
// modem lines it reports, servers that refuse, garble or say nothing, one
// that hangs up), and against ser2net in front of a pseudo-terminal, whose
// termios shows what the program set.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#if __has_include(<pty.h>)
#include <pty.h>
#endif

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pc/clock.h"
#include "pc/line.h"
#include "tests/support/file_helpers.h"
#include "tests/support/headless_brantel.h"
#include "tests/support/line_pump.h"
#include "tests/support/socket_helpers.h"

extern char** environ;

using pc::LineFormat;
using pc::LineSignals;

namespace {

std::string S(const char* p, size_t n) { return std::string(p, n - 1); }  // keeps NULs
#define B(literal) S(literal, sizeof(literal))

constexpr char kIac = '\xff', kSb = '\xfa', kSe = '\xf0', kComPort = 44;

// A COM-PORT-OPTION subnegotiation, its value's IAC doubled.
std::string Sub(int command, const std::string& value) {
    std::string s{kIac, kSb, kComPort, char(command)};
    for (char c : value) {
        s += c;
        if (c == kIac) s += kIac;
    }
    return s + kIac + kSe;
}

std::string Baud(uint32_t bps) {
    return {char(bps >> 24), char(bps >> 16), char(bps >> 8), char(bps)};
}

// What a client sent, taken apart: its data, its negotiations (IAC verb
// option, whole) and its COM-PORT-OPTION commands (command, value).
struct FromClient {
    std::string data, negotiations;
    std::vector<std::pair<int, std::string>> commands;
};

FromClient Parse(const std::string& wire) {
    FromClient r;
    for (size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] != kIac) {
            r.data += wire[i];
        } else if (i + 1 < wire.size() && wire[i + 1] == kIac) {
            r.data += kIac;
            ++i;
        } else if (i + 1 < wire.size() && wire[i + 1] == kSb) {
            std::string sub;
            for (i += 2; i + 1 < wire.size() && !(wire[i] == kIac && wire[i + 1] == kSe); ++i) {
                sub += wire[i];
                if (wire[i] == kIac) ++i;
            }
            ++i;
            if (sub.size() >= 2 && sub[0] == kComPort) r.commands.push_back({uint8_t(sub[1]), sub.substr(2)});
        } else if (i + 2 < wire.size()) {
            r.negotiations += wire.substr(i, 3);
            i += 2;
        }
    }
    return r;
}

// An RFC 2217 server of the test's own: one connection at a time, spoken
// to in whole writes, read until what it waits for has come.
class Server {
public:
    int Port() const { return listener_.Port(); }
    // Takes the next connection while the line is serviced.
    bool Accept(pc::LineBackEnd& line) {
        Pump(line, [&] { return listener_.Pending(); });
        peer_ = listener_.Accept(0);
        got_.clear();
        return peer_ >= 0;
    }
    // A call waits to be taken.
    bool Calling(int realMs) const { return listener_.Pending(realMs); }
    void Say(const std::string& bytes) { WriteFd(peer_, bytes); }
    void HangUp() {
        ::close(peer_);
        peer_ = -1;
    }
    // Services the line until pred holds of all the connection has carried.
    bool Heard(pc::LineBackEnd& line, const std::function<bool(const FromClient&)>& pred) {
        return Pump(line, [&] {
            char buf[512];
            ssize_t n;
            while ((n = ::recv(peer_, buf, sizeof buf, MSG_DONTWAIT)) > 0) got_.append(buf, size_t(n));
            return pred(Parse(got_));
        });
    }
    bool HeardCommands(pc::LineBackEnd& line, const std::vector<std::pair<int, std::string>>& want) {
        return Heard(line, [&](const FromClient& c) { return c.commands == want; });
    }
    FromClient All() const { return Parse(got_); }
    int Peer() const { return peer_; }
    void Forget() { got_.clear(); }
    ~Server() {
        if (peer_ >= 0) ::close(peer_);
    }

private:
    Listener listener_;
    int peer_ = -1;
    std::string got_;
};

// A line on its own virtual clock, which the test moves to the line's next
// time-out.
struct Line {
    explicit Line(int port) : line(Make("rfc2217:127.0.0.1:" + std::to_string(port))) {
        line->AttachClock(&clock);
    }
    void ToNextDue() {
        EXPECT_NE(line->NextDue(), pc::kNever);
        clock.AdvanceTo(line->NextDue());
        line->Service();
    }
    pc::VirtualClock clock;
    std::unique_ptr<pc::LineBackEnd> line;
};

// What the server answers the client's opening with.
const std::string kAgree = B("\xff\xfd\x2c\xff\xfd\x00\xff\xfb\x00");

TEST(Rfc2217Line, SendsTheSettingsAndControlLinesAndTakesTheModemLines) {
    Server server;
    Line l(server.Port());
    pc::LineBackEnd& line = *l.line;
    line.SetFormat(LineFormat{19200, 7, 'E', 2});
    line.SetControlLines(true, false);
    EXPECT_EQ(line.Status().text, "connecting to 127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_TRUE(server.Accept(line));
    ASSERT_TRUE(server.Heard(line, [](const FromClient& c) { return c.negotiations.size() >= 15; }));
    EXPECT_NE(server.All().negotiations.find(B("\xff\xfb\x2c")), std::string::npos);  // WILL COM-PORT-OPTION
    EXPECT_TRUE(server.All().commands.empty());  // nothing before the server agrees
    EXPECT_EQ(line.Signals(), kLive);  // until the server tells

    server.Say(kAgree);
    const std::vector<std::pair<int, std::string>> settings = {
        {11, B("\xff")}, {10, B("\0")},   {1, Baud(19200)}, {2, B("\x07")},
        {3, B("\x03")},  {4, B("\x02")}, {5, B("\x08")},    {5, B("\x0c")}};
    ASSERT_TRUE(server.HeardCommands(line, settings));
    EXPECT_EQ(line.Status(), (pc::LineStatus{"connected, settings sent", false, {}, false}));
    server.Say(Sub(101, Baud(19200)) + Sub(102, "\x07") + Sub(103, "\x03") + Sub(104, "\x02"));
    ASSERT_TRUE(Pump(line, [&] { return line.Status() == pc::LineStatus{"connected", false, {}, true}; }))
        << line.Status().text;

    // Each change goes out when it is made, the speed's IAC doubled.
    server.Forget();
    line.SetFormat(LineFormat{255, 8, 'N', 1});
    line.SetBreak(true);
    line.SetBreak(false);
    line.SetControlLines(false, true);
    ASSERT_TRUE(server.HeardCommands(line, {{1, Baud(255)},
                                            {2, B("\x08")},
                                            {3, B("\x01")},
                                            {4, B("\x01")},
                                            {5, B("\x05")},
                                            {5, B("\x06")},
                                            {5, B("\x09")},
                                            {5, B("\x0b")}}));
    server.Say(Sub(101, Baud(9600)) + Sub(102, "\x08") + Sub(103, "\x01") + Sub(104, "\x01"));
    ASSERT_TRUE(Pump(line, [&] { return line.Status().text.find("the server has") != std::string::npos; }));
    EXPECT_EQ(line.Status(), (pc::LineStatus{"connected, the server has 9600 8N1", false, {}, false}));

    // The modem lines as the server reports them: carrier drops.
    server.Say(Sub(107, "\xb0"));
    ASSERT_TRUE(Pump(line, [&] { return line.Signals() == kLive; }));
    server.Say(Sub(107, "\x38"));
    ASSERT_TRUE(Pump(line, [&] { return line.Signals() == LineSignals{true, true, false, false}; }));
    server.Say(Sub(107, "\x40"));
    ASSERT_TRUE(Pump(line, [&] { return line.Signals() == LineSignals{false, false, false, true}; }));

    // Data both ways in binary, byte for byte.
    server.Forget();
    const std::string up = B("a\xff\r\0b\r\n"), down = B("x\xff\r\0y\r\n");
    Send(line, up);
    ASSERT_TRUE(server.Heard(line, [&](const FromClient& c) { return c.data == up; }));
    server.Say(B("x\xff\xff\r\0y\r\n"));
    std::string got;
    ASSERT_TRUE(ReceiveUntil(line, got, down));
    EXPECT_EQ(got, down);
}

// Servers that do not do as they should: the line says so, and data still
// passes (the program goes on): no failure, which would end waits on the line.
TEST(Rfc2217Line, ServersThatRefuseGarbleOrSayNothingAreNamed) {
    struct Case {
        const char* what;
        std::string answer;   // to the client's opening
        std::string then;     // after the settings have come
        bool waitOut;         // the line's time-out passes
        std::string status;   // what the line then says
        std::optional<bool> confirmed = std::nullopt;  // and whether the settings were confirmed
    };
    const Case cases[] = {
        {"the option refused", B("\xff\xfe\x2c"), "", false,
         "the server refused RFC 2217: the port's settings are not sent"},
        {"no answer at all", "", "", true, "no RFC 2217 answer: the port's settings are not sent"},
        {"a reply too short", kAgree, Sub(101, "\x01"), true, "a garbled RFC 2217 reply"},
        {"a command that is none", kAgree, Sub(160, "\x01"), true, "a garbled RFC 2217 reply"},
        {"settings never confirmed", kAgree, "", true, "connected", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server server;
        Line l(server.Port());
        pc::LineBackEnd& line = *l.line;
        line.SetFormat(LineFormat{9600, 8, 'N', 1});
        ASSERT_TRUE(server.Accept(line));
        ASSERT_TRUE(server.Heard(line, [](const FromClient& f) { return f.negotiations.size() >= 15; }));
        server.Say(c.answer);
        if (c.answer == kAgree) {
            ASSERT_TRUE(server.Heard(line, [](const FromClient& f) { return f.commands.size() >= 8; }));
        }
        if (!c.then.empty()) server.Say(c.then);
        server.Say("data");
        std::string got;
        ASSERT_TRUE(ReceiveUntil(line, got, "data"));
        if (c.waitOut) l.ToNextDue();
        EXPECT_EQ(line.Status(), (pc::LineStatus{c.status, false, {}, c.confirmed}));
        EXPECT_EQ(line.Signals(), kLive);
        EXPECT_EQ(line.NextDue(), pc::kNever);  // nothing more to wait for
    }
}

// A server that floods the line with requests to refuse and never reads the
// refusals: the line stops reading it once its answers wait unsent, rather
// than holding ever more of them; and goes on when the server reads again.
TEST(Rfc2217Line, AFloodOfRequestsFromAServerThatDoesNotReadIsHeldBack) {
    Server server;
    Line l(server.Port());
    pc::LineBackEnd& line = *l.line;
    ASSERT_TRUE(server.Accept(line));
    server.Say(kAgree);
    ASSERT_TRUE(server.Heard(line, [](const FromClient& f) { return f.commands.size() >= 4; }));
    constexpr size_t kFlood = size_t(64) << 20;
    const std::string request = B("\xff\xfb\x99");
    const size_t flooded = FloodUnanswered(line, server.Peer(), request, kFlood);
    EXPECT_LT(flooded, kFlood);
    EXPECT_EQ(line.WatchFd(), -1);  // not woken for what it will not read
    // The server reads again, and says something once its flood is taken.
    const std::string last = request.substr(flooded % request.size()) + "ok";
    std::string got;
    size_t said = 0;
    ASSERT_TRUE(Pump(line, [&] {
        char buf[65536];
        while (::recv(server.Peer(), buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        if (said < last.size()) {
            const ssize_t n = ::send(server.Peer(), last.data() + said, last.size() - said, MSG_DONTWAIT | MSG_NOSIGNAL);
            said += n > 0 ? size_t(n) : 0;
        }
        got += Take(line);
        return got == "ok";
    }, 20000)) << got;
}

TEST(Rfc2217Line, ConnectsAgainASecondAfterTheServerHangsUp) {
    Server server;
    Line l(server.Port());
    pc::LineBackEnd& line = *l.line;
    line.SetFormat(LineFormat{2400, 8, 'O', 1});
    line.SetControlLines(true, true);
    ASSERT_TRUE(server.Accept(line));
    server.Say(kAgree);
    ASSERT_TRUE(server.Heard(line, [](const FromClient& f) { return f.commands.size() >= 8; }));
    server.Say("last");
    server.HangUp();
    std::string got;
    ASSERT_TRUE(Pump(line, [&] {
        got += Take(line);
        return line.Signals() == LineSignals{};
    }));
    EXPECT_EQ(got + Take(line), "last");
    EXPECT_EQ(line.Status(), (pc::LineStatus{"connection lost; retrying", true}));
    Send(line, "lost");  // nobody on the line
    EXPECT_EQ(line.NextDue(), l.clock.Now() + 1'000'000);
    line.Service();
    EXPECT_FALSE(server.Calling(100));  // not before the second is up

    l.ToNextDue();
    ASSERT_TRUE(server.Accept(line));
    server.Say(kAgree);
    // The port as the program left it, on the new connection.
    ASSERT_TRUE(server.HeardCommands(line, {{11, B("\xff")},
                                            {10, B("\0")},
                                            {1, Baud(2400)},
                                            {2, B("\x08")},
                                            {3, B("\x02")},
                                            {4, B("\x01")},
                                            {5, B("\x08")},
                                            {5, B("\x0b")}}));
    EXPECT_EQ(server.All().data, "");
    EXPECT_EQ(line.Signals(), kLive);
    EXPECT_EQ(line.Status(), (pc::LineStatus{"connected, settings sent", false, {}, false}));
}

TEST(Rfc2217Line, ARefusedConnectionIsTriedAgainEachSecond) {
    const int port = ClosedPort();
    Line l(port);
    pc::LineBackEnd& line = *l.line;
    const pc::LineStatus refused{"refused; retrying", true};
    ASSERT_TRUE(Pump(line, [&] { return line.Status() == refused; }));
    EXPECT_EQ(line.NextDue(), l.clock.Now() + 1'000'000);
    EXPECT_EQ(line.Signals(), LineSignals{});

    Listener listener(port);
    l.ToNextDue();
    EXPECT_TRUE(Pump(line, [&] { return line.Signals() == kLive; }));
    EXPECT_TRUE(listener.Pending());
}

// ser2net (Debian's) in front of a pseudo-terminal: the port it opens shows
// the program's settings, and bytes pass both ways unchanged.
std::string Ser2netProgram() {
    for (const char* p : {"/usr/sbin/ser2net", "/usr/bin/ser2net"})
        if (::access(p, X_OK) == 0) return p;
    return "";
}

class Ser2net {
public:
    explicit Ser2net(const std::string& device) : port_(ClosedPort()) {
        const std::string program = Ser2netProgram();
        const std::string accepter = "  accepter: telnet(rfc2217),tcp,127.0.0.1," + std::to_string(port_);
        const std::string connector = "  connector: serialdev," + device + ",9600n81,local";
        const std::string pidFile = dir_.path + "/ser2net.pid";
        std::vector<std::string> args = {program, "-n",   "-u", "-P", pidFile,     "-Y", "connection: &brantel",
                                         "-Y",    accepter, "-Y", connector};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Ser2net() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int Port() const { return port_; }

private:
    TempDir dir_{TempDir::kStayOutside};
    int port_;
    pid_t pid_ = -1;
};

struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty() {
        char name[256];
        EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
    // The speed and format the port is set to, as "9600 8N1".
    std::string Settings() const {
        termios t;
        ::tcgetattr(slave, &t);
        const std::pair<speed_t, int> speeds[] = {{B300, 300},     {B1200, 1200},   {B2400, 2400},
                                                  {B9600, 9600},   {B19200, 19200}, {B38400, 38400},
                                                  {B57600, 57600}, {B115200, 115200}};
        int bps = 0;
        for (auto [code, value] : speeds)
            if (cfgetospeed(&t) == code) bps = value;
        const int bits = (t.c_cflag & CSIZE) == CS5 ? 5 : (t.c_cflag & CSIZE) == CS6 ? 6 : (t.c_cflag & CSIZE) == CS7 ? 7 : 8;
        const char parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
        return std::to_string(bps) + " " + std::to_string(bits) + parity + ((t.c_cflag & CSTOPB) ? "2" : "1");
    }
};

#define NEED_SER2NET()                                                                      \
    if (Ser2netProgram().empty()) GTEST_SKIP() << "ser2net is not installed (scripts/setup installs it)"

TEST(Rfc2217Line, Ser2netSetsThePortAsTheProgramDoesAndCarriesBytesExactly) {
    NEED_SER2NET();
    Pty pty;
    Ser2net server(pty.path);
    Line l(server.Port());
    pc::LineBackEnd& line = *l.line;
    const LineFormat formats[] = {{19200, 7, 'E', 1}, {2400, 8, 'O', 2}, {57600, 8, 'N', 1}, {9600, 7, 'N', 2}};
    for (const LineFormat& f : formats) {
        line.SetFormat(f);
        ASSERT_TRUE(Pump(line, [&] {
            if (line.Status().text.find("retrying") != std::string::npos) l.ToNextDue();  // ser2net not up yet
            return line.Status() == pc::LineStatus{"connected", false, {}, true};
        })) << line.Status().text;
        // A Linux pty keeps 8 bits and no parity whatever it is set to: those
        // show in ser2net's confirmation above, the rest on the port itself.
        EXPECT_EQ(pty.Settings(), std::to_string(f.bitsPerSecond) + " 8N" + std::to_string(f.stopBits));
    }

    const std::string up = B("up\xff\r\0\r\n\x00\xfe"), down = B("down\xff\xff\r\0\r\n\xff");
    Send(line, up);
    EXPECT_EQ(ReadFd(pty.master, up.size()), up);
    WriteFd(pty.master, down);
    std::string got;
    ASSERT_TRUE(ReceiveUntil(line, got, down));
    EXPECT_EQ(got, down);
}

// The whole program on an rfc2217 port: its speed reaches the far port, and
// what the far side sends reaches the screen.
TEST(Rfc2217Line, TheProgramThroughSer2net) {
    NEED_SER2NET();
    Pty pty;
    Ser2net server(pty.path);
    TempDir dir(TempDir::kStayOutside);
    HeadlessBrantel brantel(dir.path, {{"BRANTEL_COM1", "rfc2217:127.0.0.1:" + std::to_string(server.Port())}},
                            {"1", "19200"});
    ASSERT_TRUE(brantel.Ready()) << brantel.Output();
    ControlClient client(brantel.SocketPath());
    ASSERT_TRUE(client.Ask({{"request", "wait"}, {"text", "terminal emulator"}})["timedOut"].get<bool>() == false);
    for (int i = 0; i < 100 && pty.Settings() != "19200 8N1"; ++i) ::usleep(50'000);
    EXPECT_EQ(pty.Settings(), "19200 8N1");
    WriteFd(pty.master, "FROM THE FAR PORT");
    nlohmann::json r = client.Ask({{"request", "wait"}, {"text", "FROM THE FAR PORT"}, {"timeout", 5000}});
    EXPECT_FALSE(r["timedOut"].get<bool>()) << r.dump();
}

}  // namespace
