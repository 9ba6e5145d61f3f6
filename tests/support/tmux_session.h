// A real terminal for tests: a tmux server of the test's own, one window
// running a command, keys sent with send-keys and the screen read with
// capture-pane. Waiting is bounded by real time because the terminal is
// real; nothing asserts how long anything took.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class TmuxSession {
public:
    // Runs command (through /bin/sh) in a new tmux window of the given size.
    // name makes the server's socket unique among tests running at the same
    // time. The pane stays after the command ends, so that its last screen
    // and exit status can be read.
    TmuxSession(const std::string& name, const std::string& command, int columns = 80, int rows = 25) {
        socket_ = "brantel-" + name + "-" + std::to_string(getpid());
        // One client call: the pane must remain before the command can end.
        Run(Tmux() + " -f /dev/null start-server \\; set-option -g remain-on-exit on \\; new-session -d -x " +
            std::to_string(columns) + " -y " + std::to_string(rows) + " " + Quote("exec /bin/sh -c " + Quote(command)));
        socketPath_ = Pane("#{socket_path}");
        // Should this process die without its destructor, the server and
        // what runs in it go too.
        Run("(while kill -0 " + std::to_string(getpid()) + " 2>/dev/null; do sleep 1; done; " + Tmux() +
            " kill-server; rm -f " + Quote(socketPath_) + ") </dev/null >/dev/null 2>&1 &");
    }
    ~TmuxSession() {
        Run(Tmux() + " kill-server 2>/dev/null");
        // The server leaves its socket behind.
        if (!socketPath_.empty()) unlink(socketPath_.c_str());
        // The program gets SIGHUP with its terminal; it shuts down by itself,
        // but must not outlive the test.
        for (pid_t pid : owned_) {
            for (int i = 0; i < 100 && Alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (Alive(pid)) kill(pid, SIGKILL);
        }
    }
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    static bool Available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

    // A process started in the pane that must be gone when the session ends.
    void Own(pid_t pid) { owned_.push_back(pid); }

    // tmux key names ("Enter", "M-x", "F12", "PageUp"), one or more.
    void Keys(const std::string& keys) const { Run(Tmux() + " send-keys -t 0 " + keys); }
    // Text typed as it is.
    void Literal(const std::string& text) const { Run(Tmux() + " send-keys -t 0 -l " + Quote(text)); }
    // The Esc key alone: the program takes Esc followed at once by another
    // key as Alt with that key, so nothing follows it for a while.
    void Escape() const {
        Keys("Escape");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // The screen as text; with withEscapes the colours and attributes as
    // SGR sequences; with history the lines scrolled off the top too.
    std::string Capture(bool withEscapes = false, bool history = false) const {
        return Output(Tmux() + " capture-pane -p" + (withEscapes ? " -e" : "") + (history ? " -S -" : "") + " -t 0");
    }
    std::vector<std::string> Lines(bool withEscapes = false, bool history = false) const {
        std::vector<std::string> lines;
        std::istringstream in(Capture(withEscapes, history));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Row 1..rows of the screen as text, "" past the end.
    std::string Row(int row) const {
        auto lines = Lines();
        return row >= 1 && row <= int(lines.size()) ? lines[size_t(row - 1)] : "";
    }
    // A tmux format about the pane, e.g. "#{cursor_x}" or "#{alternate_on}".
    std::string Pane(const std::string& format) const {
        std::string s = Output(Tmux() + " display-message -p -t 0 " + Quote(format));
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }

    // The exit status of the command once it has ended (128 + the signal
    // when a signal ended it), or -1 while it runs.
    int ExitStatus() const {
        // "dead:status:signal"; tmux sees the end of the output before it
        // collects the status, so a dead pane may have neither yet.
        std::string s = Pane("#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}");
        size_t a = s.find(':'), b = s.find(':', a == std::string::npos ? a : a + 1);
        if (a == std::string::npos || b == std::string::npos || s.substr(0, a) != "1") return -1;
        std::string status = s.substr(a + 1, b - a - 1), signal = s.substr(b + 1);
        if (!status.empty()) return std::atoi(status.c_str());
        if (!signal.empty()) return 128 + std::atoi(signal.c_str());
        return -1;
    }

    // Waits (at most realMs) until pred holds on the captured screen.
    bool WaitFor(const std::function<bool(const std::string&)>& pred, int realMs = 10000) const {
        return Until([&] { return pred(Capture()); }, realMs);
    }
    bool WaitForText(const std::string& text, int realMs = 10000) const {
        return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; }, realMs);
    }
    // Waits until the given row (1-based) holds text.
    bool WaitForRow(int row, const std::string& text, int realMs = 10000) const {
        return Until([&] { return Row(row).find(text) != std::string::npos; }, realMs);
    }
    // Waits until the cursor is at column x, row y (1-based).
    bool WaitForCursor(int x, int y, int realMs = 10000) const {
        const std::string want = std::to_string(x - 1) + "," + std::to_string(y - 1);
        return Until([&] { return Pane("#{cursor_x},#{cursor_y}") == want; }, realMs);
    }
    bool WaitForExit(int realMs = 10000) const {
        return Until([&] { return ExitStatus() >= 0; }, realMs);
    }

    // A process that runs (a zombie has ended).
    static bool Alive(pid_t pid) {
        if (kill(pid, 0) != 0) return false;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t paren = all.rfind(')');
        return paren == std::string::npos || paren + 2 >= all.size() || all[paren + 2] != 'Z';
    }

    static bool Until(const std::function<bool()>& pred, int realMs) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        for (;;) {
            if (pred()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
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
    std::string Tmux() const { return "env -u TMUX tmux -L " + socket_; }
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
    std::string socket_, socketPath_;
    std::vector<pid_t> owned_;
};
