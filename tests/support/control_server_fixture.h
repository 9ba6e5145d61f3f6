// A control server in the test's process, on a machine on the virtual
// clock: turns of the event loop are the test's, and its clients are
// sockets the test holds.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frontend/control/control_server.h"
#include "host/dos_posix.h"
#include "tests/support/file_helpers.h"

struct ControlServerFixture {
    ControlServerFixture()
        : machine(pc::MachineConfig{}, std::make_unique<host::PosixDos>(std::map<std::string, std::string>{})) {
        std::string reason;
        server = control::ControlServer::Open(path, machine, nullptr, reason);
        EXPECT_TRUE(server) << reason;
    }
    // One turn of the event loop at the machine's time.
    void Turn() { server->Serve(machine, true); }
    void At(pc::Micros t) {
        machine.Virtual()->AdvanceTo(t);
        Turn();
    }
    int Listener() const {
        std::vector<pc::WatchedFd> fds;
        server->Watch(fds);
        return fds.empty() ? -1 : fds[0].fd;
    }
    // A client on a non-blocking socket, for the tests that must not wait on it.
    int RawClient() const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }

    TempDir dir{TempDir::kStayOutside};
    std::string path = dir.path + "/brantel.sock";
    pc::Machine machine;
    std::unique_ptr<control::ControlServer> server;
};

// Something may be read from fd now (or it has reached its end).
inline bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}
