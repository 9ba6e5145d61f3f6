// A terminal played by a test: brantel (or a shell running it) on a
// pseudo-terminal whose far side the test holds, reading what is written
// and answering the terminal's questions as the test says.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_helpers.h"
#include "tests/support/tmux_session.h"

// xterm's window operation that asks for a size: CSI 8 ; rows ; columns t.
inline const std::regex kWindowSize("\x1b\\[8;([0-9]+);([0-9]+)t");

// brantel on a pseudo-terminal whose far side the test holds, standing in for
// a terminal: everything brantel writes is kept, and the terminal's answers
// to its questions are the test's to give. Run through /bin/sh, so that what
// follows brantel in the command line reads the input brantel leaves.
struct PlayedTerminal {
    TempDir dir{TempDir::kStayOutside};
    int master = -1;
    pid_t pid = -1;
    std::string written;  // every byte brantel and the shell wrote
    // Answers given as the questions appear (a question, its answer).
    std::vector<std::pair<std::string, std::string>> answers;
    size_t asked = 0;                           // written up to here has been answered
    std::function<void(int rows, int columns)> onResize;  // the window operation, when it has it

    PlayedTerminal(const std::vector<std::string>& environment, const std::string& command, int columns = 80,
                   int rows = 25) {
        winsize size{};
        size.ws_col = uint16_t(columns);
        size.ws_row = uint16_t(rows);
        pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            if (chdir(dir.path.c_str()) != 0) _exit(126);
            unsetenv("COLORTERM");
            unsetenv("BRANTEL_DISPLAY");
            // Not inside the multiplexer the tests may run in.
            unsetenv("TMUX");
            unsetenv("STY");
            setenv("BRANTEL_COM1", "loopback", 1);
            for (const std::string& e : environment) {
                size_t eq = e.find('=');
                if (eq == std::string::npos)
                    unsetenv(e.c_str());
                else
                    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~PlayedTerminal() {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }
    PlayedTerminal(const PlayedTerminal&) = delete;
    PlayedTerminal& operator=(const PlayedTerminal&) = delete;

    static std::string Brantel() { return TmuxSession::Quote(BRANTEL_BINARY) + " 1 9600"; }

    // Reads what comes for up to ms, answering what is asked; false once
    // the far side has closed.
    bool Pump(int ms) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return false;
        written.append(buffer, size_t(n));
        Answer();
        return true;
    }
    void Answer() {
        // In the order asked, each question once per time it is asked.
        for (;;) {
            size_t first = std::string::npos, which = 0, length = 0;
            for (size_t i = 0; i < answers.size(); ++i) {
                size_t at = written.find(answers[i].first, asked);
                if (at < first) first = at, which = i, length = answers[i].first.size();
            }
            std::smatch resize;
            if (onResize && std::regex_search(written.cbegin() + std::ptrdiff_t(asked), written.cend(), resize,
                                              kWindowSize) &&
                asked + size_t(resize.position(0)) < first) {
                asked += size_t(resize.position(0) + resize.length(0));
                onResize(std::stoi(resize[1]), std::stoi(resize[2]));
                continue;
            }
            if (first == std::string::npos) return;
            asked = first + length;
            Type(answers[which].second);
        }
    }
    // Reads and answers for realMs, whatever comes.
    void PumpFor(int realMs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (std::chrono::steady_clock::now() < end && Pump(20)) {
        }
    }
    // Pumps until pred holds on what was written (at most realMs).
    bool WaitFor(const std::function<bool()>& pred, int realMs = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end || !Pump(20)) return pred();
        }
        return true;
    }
    bool WaitForWritten(const std::string& text, int realMs = 10000) {
        return WaitFor([&] { return written.find(text) != std::string::npos; }, realMs);
    }
    void Type(const std::string& bytes) {
        if (::write(master, bytes.data(), bytes.size()) < 0) ADD_FAILURE() << "cannot type";
    }
    void Resize(int rows, int columns) {
        winsize size{};
        size.ws_col = uint16_t(columns);
        size.ws_row = uint16_t(rows);
        ioctl(master, TIOCSWINSZ, &size);
    }
    // The shell's exit status, reading on until it ends; -1 if it did not.
    int Finish(int realMs = 10000) {
        int status = 0;
        bool ended = false;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (!(ended = waitpid(pid, &status, WNOHANG) == pid) && std::chrono::steady_clock::now() < end)
            if (!Pump(20)) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // closed, not yet ended
        if (!ended) return -1;
        PumpFor(100);  // the last of the output
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string File(const std::string& name) const { return ReadFile(dir / name); }
};
