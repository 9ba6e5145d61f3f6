// The control server in this process, on a machine on the virtual clock:
// what a client cannot do to the others. A client that never takes its
// replies is held at its bounds and slows no one; a line busy with bytes
// that change nothing on the screen is not quiet; running out of
// descriptors neither spins the loop nor loses the listener.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend/control/control_server.h"
#include "tests/support/control_server_fixture.h"
#include "tests/support/headless_brantel.h"

using control::ControlServer;
using nlohmann::json;
using pc::Micros;

using Server = ControlServerFixture;

// A client sends screen requests without end and reads nothing. What is
// held for it stays bounded, its requests wait in the kernel, the loop is
// not kept turning for it, and a client beside it is answered in the turn
// it asks; once it reads, it has every reply, in order.
TEST(ControlServerLimits, AClientThatTakesNoRepliesIsHeldAtItsBoundAndSlowsNoOne) {
    Server s;
    int greedy = s.RawClient();
    ControlClient normal(s.path);
    s.Turn();
    const std::string request = "{\"request\":\"screen\"}\n";
    size_t sent = 0;  // bytes of the endless run of requests
    int stalls = 0;   // turns in which the kernel took none of them
    constexpr size_t kBound = control::kMaxQueued + control::kMaxReplies + 64 * 1024;
    for (int turn = 0; turn < 300; ++turn) {
        bool moved = false;
        for (;;) {
            const size_t at = sent % request.size();
            ssize_t n = ::send(greedy, request.data() + at, request.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
            moved = true;
        }
        stalls += moved ? 0 : 1;
        s.Turn();
        ASSERT_LE(s.server->Held(), kBound) << "turn " << turn;
        if (turn % 25 == 0) {
            normal.Send({{"request", "screen"}, {"id", turn}});
            s.Turn();
            json r = normal.Reply(2000);
            ASSERT_TRUE(r.is_object()) << "turn " << turn << ": the other client waits";
            EXPECT_EQ(r["id"], turn);
        }
    }
    EXPECT_GT(stalls, 100) << "its requests wait in the kernel";
    EXPECT_GT(s.server->NextTurnIn(), 0) << "the loop does not turn for a client that reads nothing";

    // The rest of the last request, then every reply.
    while (sent % request.size() != 0) {
        const size_t at = sent % request.size();
        ssize_t n = ::send(greedy, request.data() + at, request.size() - at, MSG_NOSIGNAL);
        if (n > 0) sent += size_t(n);
        s.Turn();
    }
    const size_t asked = sent / request.size();
    size_t replies = 0;
    std::string in;
    char b[65536];
    for (int turn = 0; replies < asked && turn < 1000000; ++turn) {
        s.Turn();
        ssize_t n;
        while ((n = ::recv(greedy, b, sizeof b, 0)) > 0) {
            in.append(b, size_t(n));
            size_t nl;
            while ((nl = in.find('\n')) != std::string::npos) {
                json r = json::parse(in.substr(0, nl));
                in.erase(0, nl + 1);
                ASSERT_EQ(r["reply"], "screen");
                ++replies;
            }
        }
    }
    EXPECT_EQ(replies, asked) << "no request lost";
    ::close(greedy);
}

// Bytes on the line that change nothing on the screen (NULs, say) keep it
// from being quiet, as any bytes do.
TEST(ControlServerLimits, QuietWaitsForTheLineToBeSilentToo) {
    Server s;
    int c = s.RawClient();
    s.Turn();
    const std::string quiet = "{\"request\":\"quiet\",\"ms\":200,\"timeout\":5000,\"id\":1}\n";
    ASSERT_EQ(::send(c, quiet.data(), quiet.size(), MSG_NOSIGNAL), ssize_t(quiet.size()));
    Micros last = 0;
    for (Micros t = 1000; t <= 1000000; t += 50000) {
        s.machine.Virtual()->AdvanceTo(t);
        s.server->LineActive(1);
        s.Turn();
        last = t;
        ASSERT_FALSE(Readable(c)) << "answered at " << t << " us while the line is busy";
    }
    EXPECT_EQ(s.server->NextTurnIn(), 200000) << "the quiet is looked at again when it would have lasted";
    s.At(last + 199999);
    EXPECT_FALSE(Readable(c));
    s.At(last + 200000);
    ASSERT_TRUE(Readable(c));
    char b[65536];
    ssize_t n = ::recv(c, b, sizeof b, 0);
    ::close(c);
    ASSERT_GT(n, 0);
    json r = json::parse(std::string(b, size_t(n)));
    EXPECT_EQ(r["id"], 1);
    EXPECT_FALSE(r["timedOut"].get<bool>());
}

// With no descriptor left, a caller is taken, told and closed: the listener
// is not left ready (the loop would spin on it), and once descriptors are
// free again callers are served.
TEST(ControlServerLimits, OutOfDescriptorsACallerIsRefusedAndTheListenerIsNotLeftReady) {
    Server s;
    rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> callers, filler;
    for (int i = 0; i < 3; ++i) callers.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, s.path.c_str(), sizeof a.sun_path - 1);
    for (int fd : callers) ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(Readable(s.Listener()));
    s.Turn();
    EXPECT_FALSE(Readable(s.Listener())) << "callers left waiting keep the loop turning";
    for (int fd : callers) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
        char b[256];
        ssize_t n = ::recv(fd, b, sizeof b, 0);
        ASSERT_GT(n, 0);
        json r = json::parse(std::string(b, size_t(n)));
        EXPECT_FALSE(r["ok"].get<bool>());
        EXPECT_EQ(r["error"], "out of descriptors");
        EXPECT_EQ(::recv(fd, b, sizeof b, 0), 0) << "and closed";
        ::close(fd);
    }
    for (int fd : filler) ::close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ControlClient later(s.path);
    later.Send({{"request", "screen"}, {"id", "later"}});
    s.Turn();
    s.Turn();
    json r = later.Reply(2000);
    EXPECT_EQ(r["id"], "later");
    EXPECT_TRUE(r["ok"].get<bool>());
}
