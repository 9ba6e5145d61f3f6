// Fuzz target: the control server's request parser and dispatcher, with
// clients that send lines of any shape and size, interleaved, read their
// replies or stop reading, hang up and call again, while time passes, the
// line is busy and the screen changes. On a machine on the virtual clock
// with no program: the server sees only the PC's keyboard and screen.
//
// The input is a run of operations, each one byte (its low three bits the
// kind, the rest the client) and what it takes:
//   0 n bytes   the client sends n + 1 bytes
//   1 ... \n    the client sends a line, up to and with the next line end
//   2           a turn of the server
//   3 t         t * 5 ms pass, a turn and a frame
//   4 p         bytes on line p % 4 + 1, a turn
//   5           the client stops reading its replies, or starts again
//   6           the client hangs up and calls again
//   7 x c       the screen changes: cell x (of the first 256) shows c; a frame
// After each operation every client that reads takes its replies: each
// must be one JSON object with "reply" and "ok", no more replies than the
// lines it sent (and one refusal of an overlong line), and what the server
// holds stays within its bounds.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "frontend/control/control_server.h"
#include "tests/support/memory_dos.h"

namespace {

constexpr int kClients = 3;
std::string g_path;

[[noreturn]] void Broken(const char* what, const std::string& detail) {
    fprintf(stderr, "invariant broken: %s: %.300s\n", what, detail.c_str());
    abort();
}

struct Client {
    int fd = -1;
    bool reads = true;
    size_t lines = 0;    // line ends sent
    size_t replies = 0;  // reply lines taken
    std::string in;

    // False when the listener's queue is full (callers not taken yet).
    bool Call() {
        Hang();
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", g_path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
        if (errno != EAGAIN) Broken("connect", strerror(errno));
        Hang();
        return false;
    }
    void Hang() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        lines = replies = 0;
        in.clear();
    }
    // What the kernel takes of bytes (the rest is as if never sent).
    void Send(const uint8_t* data, size_t size) {
        if (fd < 0) return;
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        for (ssize_t i = 0; i < n; ++i) lines += data[i] == '\n';
    }
    void Take() {
        if (fd < 0) return;
        char b[65536];
        ssize_t n;
        while ((n = ::recv(fd, b, sizeof b, 0)) > 0) in.append(b, size_t(n));
        for (size_t nl; (nl = in.find('\n')) != std::string::npos;) {
            const std::string line = in.substr(0, nl);
            in.erase(0, nl + 1);
            nlohmann::json r = nlohmann::json::parse(line, nullptr, false);
            if (!r.is_object() || !r.contains("reply") || !r.contains("ok") || !r["ok"].is_boolean())
                Broken("a reply that is not one", line);
            if (++replies > lines + 1) Broken("more replies than requests", line);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/brantel-fuzz-control-XXXXXX";
    if (!mkdtemp(dir)) abort();
    g_path = std::string(dir) + "/brantel.sock";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pc::Machine machine(pc::MachineConfig{}, std::make_unique<fuzz::MemoryDos>());
    std::string reason;
    std::unique_ptr<control::ControlServer> server = control::ControlServer::Open(g_path, machine, nullptr, reason);
    if (!server) Broken("open", reason);
    std::array<Client, kClients> clients;
    for (Client& c : clients) c.Call();
    pc::Micros now = 0;
    auto turn = [&] { server->Serve(machine, true); };
    auto frame = [&] { server->FrameDrawn(); };
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        const uint8_t op = next();
        Client& c = clients[size_t(op >> 3) % kClients];
        switch (op & 7) {
        case 0: {
            const size_t n = std::min<size_t>(size_t(next()) + 1, size - at);
            c.Send(data + at, n);
            at += n;
            break;
        }
        case 1: {
            size_t end = at;
            while (end < size && data[end] != '\n') ++end;
            end = std::min(end + 1, size);
            c.Send(data + at, end - at);
            at = end;
            break;
        }
        case 2:
            turn();
            break;
        case 3:
            now += pc::Micros(next()) * 5000;
            machine.Virtual()->AdvanceTo(now);
            turn();
            frame();
            break;
        case 4:
            server->LineActive(next() % 4 + 1);
            turn();
            break;
        case 5:
            c.reads = !c.reads;
            break;
        case 6:
            if (!c.Call()) {
                turn();
                c.Call();
            }
            break;
        case 7: {
            pc::VideoBuffer& v = machine.GetConsole().Video();
            const int x = next();
            v.At(x % pc::VideoBuffer::kColumns + 1, x / pc::VideoBuffer::kColumns + 1).ch = next();
            frame();
            break;
        }
        }
        for (Client& k : clients)
            if (k.reads) k.Take();
        constexpr size_t kBound = kClients * (control::kMaxQueued + control::kMaxReplies + 512 * 1024);
        if (server->Held() > kBound) Broken("held beyond the bounds", std::to_string(server->Held()));
    }
    for (Client& c : clients) c.Hang();
    return 0;
}
