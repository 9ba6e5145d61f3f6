// Events and the printer's wait, on a control server in this process: a
// subscriber that never reads is held at its bound and told what it missed,
// a print run's end is an event and what a printer wait waits for, and the
// kinds a subscriber names are all it hears.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/control/control_server.h"
#include "pc/bios_keys.h"
#include "tests/support/control_server_fixture.h"
#include "tests/support/file_helpers.h"
#include "tests/support/headless_brantel.h"

using nlohmann::json;

namespace {

// The lines a non-blocking client has been sent, read between turns until
// none come.
std::vector<json> Drain(ControlServerFixture& s, int fd) {
    std::vector<json> lines;
    std::string in;
    char b[65536];
    for (int idle = 0; idle < 3;) {
        s.Turn();
        ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) {
            ++idle;
            continue;
        }
        idle = 0;
        in.append(b, size_t(n));
        for (size_t nl; (nl = in.find('\n')) != std::string::npos; in.erase(0, nl + 1))
            lines.push_back(json::parse(in.substr(0, nl)));
    }
    return lines;
}

void Send(int fd, const json& request) {
    const std::string line = request.dump() + "\n";
    ASSERT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
}

// The program as a test sets it.
control::ProgramSnapshot program;
void ReadTestProgram(control::ProgramSnapshot& s) { s = program; }

}  // namespace

// The carrier comes and goes far more often than the subscriber reads. What
// is held for it stays bounded, a client beside it is answered meanwhile, and
// once it reads it has every event it was sent, in order, and is told how
// many it missed before the next: none lost without a word.
TEST(ControlEvents, ASubscriberThatNeverReadsIsHeldAtItsBoundAndToldWhatItMissed) {
    ControlServerFixture s;
    int subscriber = s.RawClient();
    ControlClient other(s.path);
    Send(subscriber, {{"request", "subscribe"}, {"events", {"carrier"}}});
    s.Turn();
    constexpr int kEvents = 40000;
    for (int i = 0; i < kEvents; ++i) {
        s.server->LineCarrier(1, i % 2 == 0);
        if (i % 100 != 99) continue;
        s.Turn();
        ASSERT_LE(s.server->Held(), control::kMaxEventBacklog + 1024) << "event " << i;
        if (i % 5000 == 99) {
            other.Send({{"request", "screen"}, {"id", i}});
            s.Turn();
            json r = other.Reply(2000);
            ASSERT_TRUE(r.is_object()) << "event " << i << ": the other client waits";
            EXPECT_EQ(r["id"], i);
        }
    }
    std::vector<json> got = Drain(s, subscriber);
    s.server->LineCarrier(1, true);  // one more after it has read: the count of missed comes first
    std::vector<json> after = Drain(s, subscriber);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0]["reply"], "subscribe");
    got.erase(got.begin());
    ASSERT_EQ(after.size(), 2u);
    ASSERT_EQ(after[0]["event"], "missed");
    const int missed = after[0]["count"].get<int>();
    EXPECT_GT(missed, 0) << "the subscriber took everything: not the case this tests";
    EXPECT_EQ(int(got.size()) + missed, kEvents) << "every event sent or counted";
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i]["event"], "carrier");
        // Those sent are the first ones, before the backlog filled.
        EXPECT_EQ(got[i]["up"].get<bool>(), i % 2 == 0) << i;
    }
    EXPECT_EQ(after[1]["event"], "carrier");
    ::close(subscriber);
}

// A print run open, then its spool still full, keeps a printer wait
// waiting; when both are done it is answered, and a subscriber hears of the
// run with its file and size.
TEST(ControlEvents, APrinterWaitWaitsForTheRunAndTheSpoolAndTheRunEndIsAnEvent) {
    TempDir dir(TempDir::kStayOutside);
    pc::Machine machine(pc::MachineConfig{}, std::make_unique<host::PosixDos>(std::map<std::string, std::string>{}));
    std::string reason;
    auto server = control::ControlServer::Open(dir.path + "/s.sock", machine, ReadTestProgram, reason);
    ASSERT_TRUE(server) << reason;
    const std::string printed = dir.path + "/receipt.txt";
    WriteFile(printed, "ORDER RECEIPT\n");
    program = {};
    program.printerFile = printed;
    program.printerOn = true;

    auto connect = [&dir]() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = dir.path + "/s.sock";
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    const int waiter = connect(), subscriber = connect();
    auto turn = [&]() { server->Serve(machine, true); };
    auto lines = [&](int fd) {
        std::vector<json> out;
        std::string in;
        char b[65536];
        turn();
        ssize_t n;
        while ((n = ::recv(fd, b, sizeof b, 0)) > 0) in.append(b, size_t(n));
        for (size_t nl; (nl = in.find('\n')) != std::string::npos; in.erase(0, nl + 1))
            out.push_back(json::parse(in.substr(0, nl)));
        return out;
    };
    Send(subscriber, {{"request", "subscribe"}, {"events", {"printed"}}});
    Send(waiter, {{"request", "wait"}, {"printer", "idle"}, {"timeout", 60000}});
    turn();
    ASSERT_EQ(lines(subscriber).size(), 1u) << "the subscription's reply";
    EXPECT_TRUE(lines(waiter).empty()) << "answered while the run is open";
    program.printerOn = false;
    program.printQueued = true;
    EXPECT_TRUE(lines(waiter).empty()) << "answered while the spool holds characters";
    EXPECT_TRUE(lines(subscriber).empty()) << "the run told done with characters still spooled";
    program.printQueued = false;
    ++program.printRunsDone;
    std::vector<json> answer = lines(waiter);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_FALSE(answer[0]["timedOut"].get<bool>()) << answer[0].dump();
    std::vector<json> events = lines(subscriber);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "printed");
    EXPECT_EQ(events[0]["file"], printed);
    EXPECT_EQ(events[0]["path"], printed);
    EXPECT_EQ(events[0]["size"], 14);
    ::close(waiter);
    ::close(subscriber);
}

// Local commands as the watch sees them between its looks: one running is
// told started, its end ended; one that came and went unseen is told as
// both, and several by the last with their number.
TEST(ControlEvents, LocalCommandsSeenOrNotAreToldStartedAndEnded) {
    pc::VideoBuffer v;
    v.Reset(25, 0x07);
    control::Activity activity;
    control::EventWatch watch;
    control::ProgramSnapshot p;
    std::vector<json> events;
    auto look = [&](int running, int last, unsigned done) {
        p.localCommand = running;
        p.lastLocalCommand = last;
        p.localCommandsDone = done;
        events.clear();
        watch.Look(v, activity, &p, {}, 0, nullptr, 0, events);
        std::string told;
        for (const json& e : events)
            told += e["key"].get<std::string>() + " " + e["state"].get<std::string>() +
                    (e.contains("commands") ? " " + e["commands"].dump() : "") + "; ";
        return told;
    };
    const int altR = pc::scan::kAltR, altP = pc::scan::kAltP;
    EXPECT_EQ(look(0, 0, 0), "");  // the first look is where counting starts
    EXPECT_EQ(look(altR, 0, 0), "Alt-R started; ");
    EXPECT_EQ(look(altR, 0, 0), "");
    EXPECT_EQ(look(0, altR, 1), "Alt-R ended; ");
    EXPECT_EQ(look(0, altP, 2), "Alt-P started; Alt-P ended; ");
    EXPECT_EQ(look(0, altP, 4), "Alt-P started 2; Alt-P ended 2; ");
    EXPECT_EQ(look(altR, altP, 5), "Alt-P started; Alt-P ended; Alt-R started; ");
    EXPECT_EQ(look(0, altR, 6), "Alt-R ended; ");
}
