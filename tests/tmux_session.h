// A real terminal for tests: a tmux server of the test's own, one window
// running a command, keys sent with send-keys and the screen read with
// capture-pane. Waiting is bounded by real time because the terminal is
// real; nothing asserts how long anything took.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class TmuxSession {
public:
    // Runs command (through the shell) in a new tmux window of the given
    // size, with TERM set inside tmux as tmux sets it.
    TmuxSession(const std::string& command, int columns = 80, int rows = 25) {
        socket_ = "brantel-test-" + std::to_string(getpid());
        Run("tmux -L " + socket_ + " -f /dev/null new-session -d -x " + std::to_string(columns) + " -y " +
            std::to_string(rows) + " " + Quote(command));
        Run("tmux -L " + socket_ + " set-option -g remain-on-exit on");
    }
    ~TmuxSession() { Run("tmux -L " + socket_ + " kill-server 2>/dev/null"); }

    static bool Available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

    // tmux key names ("Enter", "M-x", "F12", "PageUp") or literal text.
    void Keys(const std::string& keys) { Run("tmux -L " + socket_ + " send-keys " + keys); }
    void Literal(const std::string& text) { Run("tmux -L " + socket_ + " send-keys -l " + Quote(text)); }

    std::string Capture(bool withEscapes = false) const {
        return Output("tmux -L " + socket_ + " capture-pane -p" + (withEscapes ? " -e" : "") + " -t 0");
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::string all = Capture(), line;
        for (char c : all) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty()) lines.push_back(line);
        return lines;
    }
    // The exit status of the command once it has ended, or -1.
    int ExitStatus() const {
        std::string dead = Output("tmux -L " + socket_ + " display-message -p -t 0 '#{pane_dead} #{pane_dead_status}'");
        if (dead.rfind("1 ", 0) != 0) return -1;
        return std::atoi(dead.c_str() + 2);
    }

    // Waits (at most realMs) until pred holds on the captured screen.
    bool WaitFor(const std::function<bool(const std::string&)>& pred, int realMs = 10000) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        for (;;) {
            if (pred(Capture())) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool WaitForText(const std::string& text, int realMs = 10000) const {
        return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; }, realMs);
    }
    bool WaitForExit(int realMs = 10000) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (ExitStatus() < 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    static std::string Quote(const std::string& s) {
        std::string q = "'";
        for (char c : s) {
            if (c == '\'')
                q += "'\\''";
            else
                q += c;
        }
        return q + "'";
    }

private:
    static void Run(const std::string& cmd) {
        int r = std::system(cmd.c_str());
        (void)r;
    }
    static std::string Output(const std::string& cmd) {
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
        return out;
    }
    std::string socket_;
};
