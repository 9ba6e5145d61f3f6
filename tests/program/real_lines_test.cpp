// The whole program against real far sides: the built-in modem dialling a
// TCP listener of the test's own on loopback, and a child program on a
// pseudo-terminal. The program runs on the virtual clock; the far sides run
// in real time, so the tests wait for them with RunUntil.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/keyboard.h"
#include "host/lines/line_factory.h"
#include "pc/line.h"
#include "tests/support/forwarding_line.h"
#include "tests/support/serial_driver.h"
#include "tests/support/test_machine.h"
#include "serial/com.h"
#include "tests/support/socket_helpers.h"

namespace {

constexpr pc::Micros Ms = 1000;

// A host on loopback: a listener and the far end of the one call it takes.
class TcpHost {
public:
    ~TcpHost() { ClosePeer(); }
    std::string Number() const { return listener_.Address(); }
    // Takes the connection once the terminal's modem has made it.
    bool Accept() {
        if (peer_ < 0) peer_ = listener_.Accept(0);
        return peer_ >= 0;
    }
    void Write(const std::string& s) { ASSERT_EQ(::send(peer_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
    // Reads what has come; false once the terminal's side has closed.
    bool Read() {
        char buf[512];
        for (;;) {
            pollfd p{peer_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return true;
            ssize_t n = ::read(peer_, buf, sizeof buf);
            if (n <= 0) return false;
            got.append(buf, size_t(n));
        }
    }
    void ClosePeer() {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
    }
    std::string got;

private:
    Listener listener_;
    int peer_ = -1;
};

// A far side between the UART and a real back end, which notes what the
// terminal sends (with the time it left the UART), every change of DTR, and,
// while armed, each new text of the status line.
class Tap : public pc::ForwardingLine {
public:
    Tap(std::unique_ptr<pc::LineBackEnd> inner, const pc::TestMachine& tm) : ForwardingLine(std::move(inner)), tm_(tm) {}

    void Transmit(uint8_t byte) override {
        sent.emplace_back(clock_->Now(), byte);
        Inner().Transmit(byte);
    }
    void SetControlLines(bool dtr, bool rts) override {
        if (dtr != dtr_) dtrChanges.emplace_back(clock_->Now(), dtr);
        dtr_ = dtr;
        Note();
        Inner().SetControlLines(dtr, rts);
    }
    void Service() override {
        Note();
        Inner().Service();
    }
    pc::Micros NextDue() const override {
        const pc::Micros due = Inner().NextDue();
        return Watching() ? std::min(due, nextLook_) : due;
    }

    // Notes the status line about every millisecond for the next ms
    // milliseconds.
    void Watch(unsigned ms) {
        nextLook_ = clock_->Now();
        watchUntil_ = nextLook_ + pc::Micros(ms) * Ms;
        log.clear();
    }
    bool Showed(const std::string& text) const { return Index(text) >= 0; }
    // Where text first showed in the log, or -1.
    int Index(const std::string& text) const {
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i] == text) return int(i);
        return -1;
    }
    std::string Sent() const {
        std::string s;
        for (const auto& e : sent) s += char(e.second);
        return s;
    }

    std::vector<std::pair<pc::Micros, uint8_t>> sent;
    std::vector<std::pair<pc::Micros, bool>> dtrChanges;
    std::vector<std::string> log;

private:
    bool Watching() const { return clock_ && clock_->Now() < watchUntil_; }
    void Note() {
        if (!Watching()) return;
        nextLook_ = clock_->Now() + Ms;
        std::string text = tm_.RowText(25);
        if (!text.empty()) text.erase(0, 1);  // messages start in column 2
        if (log.empty() || log.back() != text) log.push_back(text);
    }

    const pc::TestMachine& tm_;
    pc::Micros watchUntil_ = 0, nextLook_ = 0;
    bool dtr_ = false;
};

// BRANTEL on COM1 wired to a real back end through a tap.
struct Terminal {
    explicit Terminal(const std::string& line) {
        std::string reason;
        auto backEnd = host::lines::MakeLineBackEnd(line, reason);
        EXPECT_NE(backEnd, nullptr) << reason;
        auto tap = std::make_unique<Tap>(std::move(backEnd), tm);
        this->tap = tap.get();
        tm.Wire(1, std::move(tap));
        tm.Start();
    }
    bool Shows(const std::string& text) const { return tm.Screen().find(text) != std::string::npos; }
    bool WaitFor(const std::string& text) {
        return tm.RunUntil([&] { return Shows(text); });
    }
    bool Carrier() {
        bool on = false;
        tm.Call([&] { on = ComCarrier(); });
        return on;
    }
    // Alt-D and the number, with the status line watched meanwhile.
    void Dial(const std::string& number) {
        tm.AltKey('d');
        EXPECT_EQ(tm.RowText(25).substr(1), "Number to dial ...");
        tm.Type(number);
        tap->Watch(5000);
        tm.Type("\r");
    }
    // Dials the listener and waits for the call to be up, answered.
    bool Connect(TcpHost& host) {
        Dial(host.Number());
        return tm.RunUntil([&] { return Shows("CONNECT") && host.Accept(); });
    }
    pc::TestMachine tm;
    Tap* tap = nullptr;
};

TEST(ModemEndToEnd, DialConnectsCarriesDataAndTheFarEndHangingUpGivesNoCarrier) {
    TcpHost host;
    Terminal t("modem");
    t.Dial(host.Number());
    const std::string command = "\rATD" + host.Number() + "\r";
    ASSERT_EQ(t.tap->Sent(), command);
    // Paced: 10 ms from each character to the next.
    for (size_t i = 1; i < t.tap->sent.size(); ++i)
        EXPECT_NEAR(double(t.tap->sent[i].first - t.tap->sent[i - 1].first), 10 * Ms, 1 * Ms) << i;
    EXPECT_TRUE(t.tap->dtrChanges.size() == 1 && t.tap->dtrChanges[0].second) << "only start-up's DTR rise";

    ASSERT_TRUE(t.tm.RunUntil([&] { return t.Shows("CONNECT") && host.Accept(); })) << t.tm.Screen();
    EXPECT_TRUE(t.Carrier());

    host.Write("Welcome to the host\r\nlogin: ");
    ASSERT_TRUE(t.WaitFor("login:")) << t.tm.Screen();
    EXPECT_TRUE(t.Shows("Welcome to the host\nlogin:")) << t.tm.Screen();

    t.tm.Type("guest\r");
    ASSERT_TRUE(t.tm.RunUntil([&] { return host.Read() && host.got == "guest\r"; })) << host.got;

    host.ClosePeer();
    ASSERT_TRUE(t.WaitFor("NO CARRIER")) << t.tm.Screen();
    EXPECT_FALSE(t.Carrier());
}

TEST(ModemEndToEnd, AltHDropsDtrAndTheModemHangsUp) {
    TcpHost host;
    Terminal t("modem");
    ASSERT_TRUE(t.Connect(host)) << t.tm.Screen();
    const size_t before = t.tap->sent.size();

    t.tm.Hold(pc::shift::kAlt);
    t.tm.M().KeyStroke({0, pc::scan::kAltH});
    t.tap->Watch(5000);
    t.tm.RunUntilIdle();
    t.tm.Hold(0);
    const auto& dtr = t.tap->dtrChanges;
    ASSERT_EQ(dtr.size(), 3u);
    EXPECT_FALSE(dtr[1].second);
    EXPECT_GE(dtr[2].first - dtr[1].first, 1100 * Ms);
    // The DTR drop was enough: no escape and no ATH went out.
    EXPECT_EQ(t.tap->sent.size(), before);
    ASSERT_TRUE(t.tap->Showed("The modem has hung up...")) << testing::PrintToString(t.tap->log);
    EXPECT_LT(t.tap->Index("Hanging up the modem..."), t.tap->Index("The modem has hung up..."));
    EXPECT_FALSE(t.tap->Showed("The modem won't hang up..."));
    EXPECT_FALSE(t.Carrier());
    // The far end sees the call end.
    EXPECT_TRUE(t.tm.RunUntil([&] { return !host.Read(); }));
}

// With AT&D0 the modem ignores DTR: the hang-up needs the escape, under the
// modem's guard times, and ATH.
TEST(ModemEndToEnd, AModemThatIgnoresDtrIsHungUpByTheEscapeAndAth) {
    TcpHost host;
    Terminal t("modem");
    t.tm.Type("AT&D0\r");
    ASSERT_TRUE(t.WaitFor("OK")) << t.tm.Screen();
    ASSERT_TRUE(t.Connect(host)) << t.tm.Screen();
    const size_t before = t.tap->sent.size();

    t.tm.Hold(pc::shift::kAlt);
    t.tm.M().KeyStroke({0, pc::scan::kAltH});
    t.tap->Watch(6000);
    t.tm.RunUntilIdle();
    t.tm.Hold(0);
    EXPECT_EQ(t.tap->Sent().substr(before), "+++\rATH\r");
    ASSERT_TRUE(t.tap->Showed("The modem has hung up...")) << testing::PrintToString(t.tap->log);
    EXPECT_FALSE(t.tap->Showed("The modem won't hang up..."));
    EXPECT_FALSE(t.Carrier());
    // The escape reached the far end as data before the call ended; ATH did not.
    EXPECT_TRUE(t.tm.RunUntil([&] { return !host.Read(); }));
    EXPECT_EQ(host.got, "+++");
}

TEST(ModemEndToEnd, APortWithNobodyListeningGivesBusy) {
    Terminal t("modem");
    t.Dial("127.0.0.1:" + std::to_string(ClosedPort()));
    ASSERT_TRUE(t.WaitFor("BUSY")) << t.tm.Screen();
    EXPECT_FALSE(t.Carrier());
}

TEST(ModemEndToEnd, DialWhileConnectedHangsUpFirst) {
    TcpHost first, second;
    Terminal t("modem");
    ASSERT_TRUE(t.Connect(first)) << t.tm.Screen();
    const size_t before = t.tap->sent.size();

    t.Dial(second.Number());
    ASSERT_EQ(t.tap->dtrChanges.size(), 3u);
    EXPECT_FALSE(t.tap->dtrChanges[1].second);
    EXPECT_LT(t.tap->Index("Hanging up the modem..."), t.tap->Index("The modem has hung up..."));
    ASSERT_GE(t.tap->Index("Hanging up the modem..."), 0) << testing::PrintToString(t.tap->log);
    // After the hang-up the new dial command, and nothing else.
    EXPECT_EQ(t.tap->Sent().substr(before), "\rATD" + second.Number() + "\r");
    EXPECT_GE(t.tap->sent[before].first, t.tap->dtrChanges[2].first + 1000 * Ms);

    EXPECT_TRUE(t.tm.RunUntil([&] { return !first.Read(); })) << "the first call has ended";
    ASSERT_TRUE(t.tm.RunUntil([&] { return second.Accept(); }));
    second.Write("second host");
    EXPECT_TRUE(t.WaitFor("second host")) << t.tm.Screen();
    EXPECT_TRUE(t.Carrier());
}

// A program on a pseudo-terminal as the host of a direct line: it paints the
// screen with the terminal's own escape sequences and reads typed keys.
TEST(ExecEndToEnd, AChildPaintsTheScreenAndReadsTypedKeys) {
    // ESC = row column, each plus 31: row 5, column 10.
    Terminal t(R"(exec:stty icrnl; printf '\033=$)Title\r\nName: '; read name; printf '\r\nHello, %s!' "$name"; exec sleep 30)");
    ASSERT_TRUE(t.WaitFor("Name:")) << t.tm.Screen();
    EXPECT_EQ(t.tm.RowText(5), std::string(9, ' ') + "Title");
    EXPECT_EQ(t.tm.RowText(6), "Name:");
    EXPECT_TRUE(t.Carrier());
    t.tm.Type("alice\r");
    ASSERT_TRUE(t.WaitFor("Hello, alice!")) << t.tm.Screen();
    EXPECT_EQ(t.tm.RowText(7), "Hello, alice!");
}

// DTR dropped and left down: the child gets its hang-up and is reaped,
// though nothing of the line is left to watch meanwhile.
TEST(ExecEndToEnd, DtrLeftDownHangsUpAndReapsTheChild) {
    pc::TestMachine tm;
    std::string reason;
    tm.Wire(1, host::lines::MakeLineBackEnd("exec:echo $$; exec sleep 30", reason));
    StartSerial(tm);
    std::string got;
    ASSERT_TRUE(tm.RunUntil([&] {
        got += tm.Get([] { return TakeReceived(); });
        return got.find('\n') != std::string::npos;
    })) << got;
    const pid_t child = std::stoi(got);
    tm.Call([] { ComClose(true); });
    EXPECT_FALSE(::kill(child, 0) == 0) << "reaped, not left a zombie";
    EXPECT_EQ(errno, ESRCH);
    bool carrier = true;
    tm.Call([&] { carrier = ComCarrier(); });
    EXPECT_FALSE(carrier);
}

}  // namespace
