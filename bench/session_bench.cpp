// The real program as a user runs it: the processor time brantel takes in
// a terminal (tmux) while connected to an idle host, and the time from its
// start to the first drawn screen (on a pseudo-terminal, read as it
// arrives). The delay calibration at start-up takes one to two timer ticks
// of the latter.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/tmux_session.h"

namespace {

namespace fs = std::filesystem;

// brantel is built next to this program.
std::string Brantel() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "brantel").string();
}

// The time a process has run on a processor, in seconds: the scheduler's
// nanosecond count of each of its threads, or else its clock ticks.
double ProcessorSeconds(pid_t pid) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    double total = 0;
    bool any = false;
    for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        long long ns = 0;
        if (in >> ns) total += double(ns) / 1e9, any = true;
    }
    if (any) return total;
    std::ifstream in(proc / "stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = all.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream fields(all.substr(paren + 2));
    std::string f;
    long long utime = 0, stime = 0;
    // Fields 3 to 13 come first; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::atoll(f.c_str());
        if (i == 15) stime = std::atoll(f.c_str());
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Connected to a host that sends nothing, the program should sleep: its
// processor time over a few seconds of real time, as a share of one
// processor (cpu_percent).
void BM_IdleProcessorTime(benchmark::State& state) {
    if (!TmuxSession::Available()) {
        state.SkipWithError("tmux is not installed");
        return;
    }
    char pattern[] = "/tmp/brantel-bench-XXXXXX";
    fs::path dir = mkdtemp(pattern);
    const fs::path pidFile = dir / "brantel.pid";
    const std::string command = "cd " + TmuxSession::Quote(dir.string()) +
                                " && BRANTEL_COM1='exec:stty raw -echo; exec cat >/dev/null' exec sh -c 'echo $$ > " +
                                pidFile.string() + "; exec \"$0\" 1 9600' " + TmuxSession::Quote(Brantel());
    double share = 0;
    {
        TmuxSession tmux("bench-idle", command);
        pid_t pid = 0;
        TmuxSession::Until(
            [&] {
                std::ifstream in(pidFile);
                return bool(in >> pid);
            },
            10000);
        if (pid > 0) tmux.Own(pid);
        if (pid <= 0 || !tmux.WaitForText("Brantel v3.9n")) {
            state.SkipWithError("brantel did not start in tmux");
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past start-up
            for (auto _ : state) {
                const double before = ProcessorSeconds(pid);
                const auto start = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(std::chrono::seconds(3));
                const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                share = (ProcessorSeconds(pid) - before) / wall;
                state.SetIterationTime(wall);
            }
        }
        tmux.Keys("M-x");
        if (pid > 0) TmuxSession::Until([&] { return !TmuxSession::Alive(pid); }, 5000);
    }
    state.counters["cpu_percent"] = share * 100;
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_IdleProcessorTime)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// From the program's start to its first screen: the title on the status
// line has reached the terminal.
void BM_StartUpToFirstScreen(benchmark::State& state) {
    const std::string brantel = Brantel();
    size_t firstScreenBytes = 0;
    for (auto _ : state) {
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 25;
        int master = -1;
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid < 0) {
            state.SkipWithError("no pseudo-terminal");
            return;
        }
        if (pid == 0) {
            setenv("TERM", "xterm-256color", 1);
            setenv("BRANTEL_COM1", "exec:stty raw -echo; exec cat >/dev/null", 1);
            execl(brantel.c_str(), brantel.c_str(), "1", "9600", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string seen;
        bool drawn = false;
        while (!drawn) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) break;
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, size_t(n));
            drawn = seen.find("Brantel v3.9n") != std::string::npos;
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        firstScreenBytes = seen.size();
        kill(pid, SIGTERM);
        // Keep reading so that its last output does not block it.
        for (int status; waitpid(pid, &status, WNOHANG) == 0;) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buffer[4096];
                if (read(master, buffer, sizeof buffer) <= 0) {
                    waitpid(pid, &status, 0);
                    break;
                }
            }
        }
        close(master);
        if (!drawn) {
            state.SkipWithError("brantel drew no screen");
            return;
        }
    }
    state.counters["first_screen_bytes"] = double(firstScreenBytes);
}
BENCHMARK(BM_StartUpToFirstScreen)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
