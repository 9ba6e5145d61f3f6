// A client that ends its side of the connection after its requests, the
// way `echo ... | socat - UNIX-CONNECT:S` talks, on the virtual clock: each
// request is still run and answered, a wait too, and only then is the
// connection closed. One that goes altogether is let go at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/control_server_fixture.h"

using nlohmann::json;
using pc::Micros;

namespace {

// What fd gives now: whole reply lines, and whether it has reached its end.
struct Taken {
    std::vector<json> replies;
    bool ended = false;
};

Taken Take(int fd) {
    Taken t;
    std::string in;
    char b[65536];
    for (;;) {
        ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n == 0) t.ended = true;
        if (n <= 0) break;
        in.append(b, size_t(n));
    }
    for (size_t nl; (nl = in.find('\n')) != std::string::npos; in.erase(0, nl + 1))
        t.replies.push_back(json::parse(in.substr(0, nl)));
    return t;
}

// The descriptors the server has the loop wait on that are ready now.
int ReadyWatched(const ControlServerFixture& s) {
    std::vector<pc::WatchedFd> fds;
    s.server->Watch(fds);
    std::vector<pollfd> p;
    for (const pc::WatchedFd& w : fds) p.push_back({w.fd, short((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0)), 0});
    return ::poll(p.data(), p.size(), 0);
}

}  // namespace

TEST(ControlClientEnd, EveryRequestIsAnsweredBeforeTheConnectionCloses) {
    struct Case {
        const char* what;
        const char* lastLineEnd;
    };
    const Case cases[] = {{"the last request ends its line", "\n"}, {"the last line has no end", ""}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ControlServerFixture s;
        int c = s.RawClient();
        const std::string requests = std::string("{\"request\":\"screen\",\"id\":1}\n") +
                                     "{\"request\":\"type\",\"text\":\"AB\",\"id\":2}\n" +
                                     "{\"request\":\"quiet\",\"ms\":200,\"timeout\":5000,\"id\":3}\n" +
                                     "{\"request\":\"screen\",\"id\":4}" + k.lastLineEnd;
        ASSERT_EQ(::send(c, requests.data(), requests.size(), MSG_NOSIGNAL), ssize_t(requests.size()));
        ASSERT_EQ(::shutdown(c, SHUT_WR), 0);
        s.At(1000);
        s.At(2000);
        Taken t = Take(c);
        ASSERT_EQ(t.replies.size(), 2u);
        EXPECT_EQ(t.replies[0]["id"], 1);
        EXPECT_EQ(t.replies[1]["id"], 2);
        EXPECT_FALSE(t.ended) << "closed while the quiet still waits";
        EXPECT_EQ(ReadyWatched(s), 0) << "the ended side keeps the loop turning";
        EXPECT_GT(s.server->NextTurnIn(), 0);

        s.At(s.machine.Now() + s.server->NextTurnIn());
        t = Take(c);
        ASSERT_EQ(t.replies.size(), 2u);
        EXPECT_EQ(t.replies[0]["id"], 3);
        EXPECT_FALSE(t.replies[0]["timedOut"].get<bool>());
        EXPECT_EQ(t.replies[1]["id"], 4);
        EXPECT_TRUE(t.replies[1]["ok"].get<bool>());
        EXPECT_TRUE(t.ended) << "closed once every reply has gone";
        ::close(c);
    }
}

TEST(ControlClientEnd, AClientThatGoesWhileItsWaitRunsIsLetGo) {
    ControlServerFixture s;
    int c = s.RawClient();
    const std::string requests = "{\"request\":\"wait\",\"text\":\"NEVER\",\"timeout\":60000}\n";
    ASSERT_EQ(::send(c, requests.data(), requests.size(), MSG_NOSIGNAL), ssize_t(requests.size()));
    ASSERT_EQ(::shutdown(c, SHUT_WR), 0);
    s.At(1000);
    std::vector<pc::WatchedFd> fds;
    s.server->Watch(fds);
    EXPECT_EQ(fds.size(), 2u) << "the listener, and the client for its hanging up";
    ::close(c);
    EXPECT_EQ(ReadyWatched(s), 1) << "its going wakes the loop";
    s.At(2000);
    fds.clear();
    s.server->Watch(fds);
    EXPECT_EQ(fds.size(), 1u) << "only the listener is left";
    EXPECT_EQ(ReadyWatched(s), 0);
    EXPECT_EQ(s.server->NextTurnIn(), pc::kNever) << "no wait is held for it";
}
