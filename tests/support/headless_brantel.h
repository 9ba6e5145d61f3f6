// A real BRANTEL process with no terminal, driven through its control
// socket: started in a directory of its own with the environment a test
// gives, spoken to in JSON Lines, and stopped on every way out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

// One connection to a control socket.
class ControlClient {
public:
    explicit ControlClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ControlClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;
    bool Connected() const { return fd_ >= 0; }

    void SendRaw(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += size_t(n);
        }
    }
    void Send(const nlohmann::json& request) { SendRaw(request.dump() + "\n"); }
    // The next reply line, or a null object when none comes within realMs
    // (closed is set when the server closed the connection).
    nlohmann::json Reply(int realMs = 15000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return nlohmann::json::parse(line, nullptr, false);
            }
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || fd_ < 0) return nullptr;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) continue;
            char b[65536];
            ssize_t n = ::recv(fd_, b, sizeof b, 0);
            if (n <= 0) {
                closed = true;
                return nullptr;
            }
            buffer_.append(b, size_t(n));
        }
    }
    nlohmann::json Ask(const nlohmann::json& request, int realMs = 15000) {
        Send(request);
        return Reply(realMs);
    }
    bool closed = false;

private:
    int fd_ = -1;
    std::string buffer_;
};

class HeadlessBrantel {
public:
    // Runs BRANTEL_BINARY headless in dir, its control socket at
    // dir/brantel.sock, with env added (NAME=VALUE) and args after it.
    HeadlessBrantel(const std::string& dir, const std::map<std::string, std::string>& env,
                    const std::vector<std::string>& args = {})
        : dir_(dir), socket_(dir + "/brantel.sock") {
        std::map<std::string, std::string> all = {{"BRANTEL_FRONTEND", "none"}, {"BRANTEL_CONTROL", socket_}};
        for (const auto& [k, v] : env) all[k] = v;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(dir.c_str()) != 0) _exit(127);
            for (const auto& [k, v] : all) {
                if (v.empty())
                    ::unsetenv(k.c_str());
                else
                    ::setenv(k.c_str(), v.c_str(), 1);
            }
            int in = ::open("/dev/null", O_RDONLY);
            int out = ::open((dir + "/brantel.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::setsid();  // no controlling terminal, as in CI
            std::vector<char*> argv = {const_cast<char*>(BRANTEL_BINARY)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(BRANTEL_BINARY, argv.data());
            _exit(127);
        }
    }
    ~HeadlessBrantel() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HeadlessBrantel(const HeadlessBrantel&) = delete;
    HeadlessBrantel& operator=(const HeadlessBrantel&) = delete;

    const std::string& SocketPath() const { return socket_; }
    pid_t Pid() const { return pid_; }
    // The socket answers a connection.
    bool Ready(int realMs = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (std::chrono::steady_clock::now() < end) {
            if (ControlClient(socket_).Connected()) return true;
            if (Exited(0)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The process has ended within realMs; its exit status is in status.
    bool Exited(int realMs = 10000) {
        if (exited_) return true;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        for (;;) {
            int s = 0;
            if (::waitpid(pid_, &s, WNOHANG) == pid_) {
                exited_ = true;
                status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
                return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void Signal(int sig) { ::kill(pid_, sig); }
    // To its whole process group, as a terminal that closes sends SIGHUP.
    void SignalGroup(int sig) { ::kill(-pid_, sig); }
    // What it wrote on standard output and standard error.
    std::string Output() const;

    int status = -1;

private:
    std::string dir_, socket_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

inline std::string HeadlessBrantel::Output() const {
    std::string s;
    if (FILE* f = fopen((dir_ + "/brantel.out").c_str(), "rb")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
        fclose(f);
    }
    return s;
}

// The text of screen row r (1-based) of a screen object, columns c..c+n-1.
inline std::string ScreenText(const nlohmann::json& screen, int row, int col = 1, int n = 80) {
    std::string text = screen["rows"][size_t(row - 1)].get<std::string>();
    return text.substr(size_t(col - 1), size_t(n));
}
