// Debian's inetutils-telnetd run by a test on a connection it has taken, as
// inetd would run it, with a program of the test's own in place of a login.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/file_helpers.h"

class Telnetd {
public:
    static constexpr const char* kPath = "/usr/sbin/telnetd";
    static bool Installed() { return ::access(kPath, X_OK) == 0; }

    // The host program the server runs: it says when it runs, then gives
    // back each line only once it is whole, so that what shows of a line
    // before Enter is the server's echo.
    explicit Telnetd(const std::string& dir) : host_(dir + "/host") {
        WriteFile(host_, "#!/bin/sh\nprintf READY\nexec cat\n");
        ::chmod(host_.c_str(), 0755);
    }
    ~Telnetd() { Stop(); }
    Telnetd(const Telnetd&) = delete;
    Telnetd& operator=(const Telnetd&) = delete;

    // Serves the connection peer (closed here); false when it cannot start.
    bool Serve(int peer) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(peer, 0);
            ::dup2(peer, 1);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execl(kPath, kPath, "-h", "-E", host_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(peer);
        return pid_ > 0;
    }
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::string host_;
    pid_t pid_ = -1;
};
