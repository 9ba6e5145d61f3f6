// The real program as a user runs it, in a real terminal: a tmux server of
// the benchmark's own, whose server process is the terminal whose work is
// counted too. What a process costs is read from /proc (proc_stats.h):
// processor time, wake-ups, write calls (at most one frame each), memory.
//
// - BM_LineFlood/0 and /5: a host listing at full line speed (57600 bps)
//   for BRANTEL_BENCH_FLOOD_SECONDS (30), BRANTEL, picocom and tio (when
//   installed) side by side, each on a pseudo-terminal pair made by socat
//   whose other end the same source writes at the same rate, in blocks
//   (every BRANTEL_BENCH_BLOCK_MS, 500) or every 5 ms; then whether every
//   line reached each screen.
// - BM_BellStream: memory over a stream of bells and text for
//   BRANTEL_BENCH_BELL_SECONDS (60).
// - BM_IdleProcessorTime: connected to a host that sends nothing, for
//   BRANTEL_BENCH_IDLE_SECONDS (10).
// - BM_StartUpToFirstScreen: from the program's start to its first screen
//   on a pseudo-terminal (the delay calibration takes one to two timer
//   ticks of it).
//
// They measure and report; none of them judges a figure.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/proc_stats.h"
#include "tests/support/tmux_session.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kTitle = "Brantel v3.9n";
constexpr double kLineBytesPerSecond = 5760;  // 57600 bps, ten bits a character
// brantel_line_source's lines: "L000001 ..." and CR LF, 64 bytes.
constexpr int kLineBytes = 64;
const std::string kLineText = " The quick brown fox jumps over the lazy dog 0123456789";

// A program built next to this one.
std::string Beside(const std::string& name) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / name).string();
}

int EnvSeconds(const char* name, int fallback) {
    const char* value = std::getenv(name);
    int seconds = value ? std::atoi(value) : 0;
    return seconds > 0 ? seconds : fallback;
}

bool Installed(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Comm(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Processes the benchmark starts beside the terminals (socat, the hosts of
// the peers), each through /bin/sh with nothing on its standard streams but
// what the command redirects; stopped when this goes.
class Children {
public:
    ~Children() {
        for (pid_t pid : pids_) kill(pid, SIGTERM);
        for (pid_t pid : pids_) {
            int status;
            for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) Sleep(0.02);
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
        }
    }
    pid_t Start(const std::string& command) {
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        std::string sh = "sh", c = "-c", cmd = command;
        char* argv[] = {sh.data(), c.data(), cmd.data(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, "/bin/sh", &files, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&files);
        if (pid > 0) pids_.push_back(pid);
        return pid;
    }

private:
    std::vector<pid_t> pids_;
};

// The numbers of the host's lines that a screen shows whole, top to bottom
// (0 for any other row).
std::vector<long> ShownLines(const TmuxSession& tmux) {
    std::vector<long> numbers;
    for (const std::string& row : tmux.Lines()) {
        long n = 0;
        char tail[128] = "";
        bool whole = row.size() == 7 + kLineText.size() && std::sscanf(row.c_str(), "L%6ld%127[^\n]", &n, tail) == 2 &&
                     tail == kLineText;
        numbers.push_back(whole ? n : 0);
    }
    return numbers;
}

long LastShown(const TmuxSession& tmux) {
    long last = 0;
    for (long n : ShownLines(tmux)) last = std::max(last, n);
    return last;
}

// How many lines, counted up from the last line, the screen shows whole and
// in order above it.
int RunEndingWith(const std::vector<long>& shown, long last) {
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != last) continue;
        int run = 1;
        for (size_t j = i; j > 0 && shown[j - 1] == shown[j] - 1; --j) ++run;
        return run;
    }
    return 0;
}

// A program in a terminal of its own, and what both cost over a stretch.
class Watched {
public:
    Watched(const std::string& name, const std::string& command) : name_(name), tmux_(name, command) {}

    // Once the pane's process has become `comm` and shows `ready`.
    bool Ready(const std::string& comm, const std::string& ready) {
        TmuxSession::Until(
            [&] {
                program_ = std::atoi(tmux_.Pane("#{pane_pid}").c_str());
                return program_ > 0 && Comm(program_) == comm;
            },
            10000);
        if (program_ <= 0 || Comm(program_) != comm) return false;
        tmux_.Own(program_);
        server_ = std::atoi(tmux_.Pane("#{pid}").c_str());
        return server_ > 0 && tmux_.WaitForText(ready);
    }
    void Begin() {
        programBefore_ = bench::Sample(program_);
        serverBefore_ = bench::Sample(server_);
    }
    void End() {
        programAfter_ = bench::Sample(program_);
        serverAfter_ = bench::Sample(server_);
    }
    double Wall() const { return programAfter_.wall - programBefore_.wall; }

    // The figures, as counters named after the program.
    void Report(benchmark::State& state) const {
        const bench::Rates program = bench::Between(programBefore_, programAfter_);
        const bench::Rates server = bench::Between(serverBefore_, serverAfter_);
        state.counters[name_ + "_cpu_percent"] = program.cpuPercent;
        state.counters[name_ + "_tmux_cpu_percent"] = server.cpuPercent;
        state.counters[name_ + "_wakeups_per_second"] = program.wakeupsPerSecond;
        state.counters[name_ + "_preemptions_per_second"] = program.preemptionsPerSecond;
        state.counters[name_ + "_writes_per_second"] = program.writesPerSecond;
        state.counters[name_ + "_written_bytes_per_second"] = program.writtenPerSecond;
        state.counters[name_ + "_peak_rss_kb"] = double(bench::StatusKb(program_, "VmHWM"));
    }
    void Count(benchmark::State& state, const std::string& what, double value) const {
        state.counters[name_ + "_" + what] = value;
    }

    const std::string& Name() const { return name_; }
    pid_t Program() const { return program_; }
    TmuxSession& Tmux() { return tmux_; }

private:
    std::string name_;
    TmuxSession tmux_;
    pid_t program_ = -1, server_ = -1;
    bench::Usage programBefore_, programAfter_, serverBefore_, serverAfter_;
};

// brantel in tmux on COM1 at 57600 bps, wired to `host` (an exec: command).
std::unique_ptr<Watched> Brantel(const std::string& name, const std::string& host) {
    auto w = std::make_unique<Watched>(name, "BRANTEL_COM1=" + TmuxSession::Quote("exec:" + host) + " exec " +
                                                 TmuxSession::Quote(Beside("brantel")) + " 1 57600");
    if (!w->Ready("brantel", kTitle)) return nullptr;
    return w;
}

std::string LineSource(const std::string& args) {
    return TmuxSession::Quote(Beside("brantel_line_source")) + " " + args;
}

void LeaveBrantel(Watched& w) {
    w.Tmux().Keys("M-x");
    TmuxSession::Until([&] { return !TmuxSession::Alive(w.Program()); }, 5000);
}

// A program on one end of a pseudo-terminal pair; its host writes the other.
struct OnLine {
    std::string name;     // its counters' prefix, and its process's name
    std::string command;  // how tmux starts it on LINE
    std::string ready;    // what it shows once connected
};

// The interval a host writes in, in ms: brantel_line_source writes the
// bytes due at 57600 bps every interval, at least every 5 ms and at most
// every BRANTEL_BENCH_BLOCK_MS (500: blocks of 2,880 bytes, as a host that
// lists a file writes them).
int BlockMs() {
    return EnvSeconds("BRANTEL_BENCH_BLOCK_MS", 500);
}

// Every program on a pseudo-terminal pair made by socat, whose other end
// gets the same lines from the same source at the same rate, written every
// state.range(0) ms (0: BlockMs()).
void BM_LineFlood(benchmark::State& state) {
    if (!TmuxSession::Available() || !Installed("socat")) {
        state.SkipWithError("tmux or socat is not installed");
        return;
    }
    const int seconds = EnvSeconds("BRANTEL_BENCH_FLOOD_SECONDS", 30);
    const int tickMs = state.range(0) > 0 ? int(state.range(0)) : BlockMs();
    // Enough to flow past the end of the stretch measured.
    const long lines = long((seconds + 8) * kLineBytesPerSecond / kLineBytes);
    char pattern[] = "/tmp/brantel-bench-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    Children children;
    std::vector<std::unique_ptr<Watched>> all;
    const OnLine programs[] = {
        {"brantel", "BRANTEL_COM1=LINE exec " + TmuxSession::Quote(Beside("brantel")) + " 1 57600", kTitle},
        {"picocom", "exec picocom -b 57600 LINE", "Terminal ready"},
        {"tio", "exec tio -b 57600 LINE", "Connected"}};
    for (const OnLine& p : programs) {
        if (p.name != "brantel" && !Installed(p.name)) continue;
        const std::string hostEnd = (dir / (p.name + "-host")).string();
        const std::string line = (dir / (p.name + "-line")).string();
        children.Start("exec socat pty,raw,echo=0,link=" + hostEnd + " pty,raw,echo=0,link=" + line);
        if (!TmuxSession::Until([&] { return fs::exists(hostEnd) && fs::exists(line); }, 5000)) continue;
        std::string command = p.command;
        command.replace(command.find("LINE"), 4, TmuxSession::Quote(line));
        auto w = std::make_unique<Watched>(p.name, command);
        if (!w->Ready(p.name, p.ready)) continue;
        children.Start("exec " + LineSource("text " + std::to_string(lines) + " " +
                                            std::to_string(int(kLineBytesPerSecond)) + " " + std::to_string(tickMs) +
                                            " >" + hostEnd));
        all.push_back(std::move(w));
    }
    if (all.empty() || all.front()->Name() != "brantel") {
        state.SkipWithError("brantel did not start in tmux");
        return;
    }
    Sleep(1);  // past start-up
    std::vector<long> firstLines;
    for (auto& w : all) firstLines.push_back(LastShown(w->Tmux()));
    for (auto& w : all) w->Begin();
    for (auto _ : state) {
        Sleep(seconds);
        for (auto& w : all) w->End();
        state.SetIterationTime(all.front()->Wall());
    }
    for (size_t i = 0; i < all.size(); ++i) {
        Watched& w = *all[i];
        w.Report(state);
        w.Count(state, "received_bytes_per_second",
                double(LastShown(w.Tmux()) - firstLines[i]) * kLineBytes / w.Wall());
    }
    // Every line on every screen: the last one, and the screenful above it.
    for (auto& w : all) {
        TmuxSession& tmux = w->Tmux();
        tmux.WaitFor([&](const std::string&) { return LastShown(tmux) == lines; }, 15000 + seconds * 300);
        const int run = RunEndingWith(ShownLines(tmux), lines);
        w->Count(state, "lines_sent", double(lines));
        w->Count(state, "last_line_shown", double(LastShown(tmux)));
        w->Count(state, "rows_in_order", run);
        w->Count(state, "all_shown", LastShown(tmux) == lines && run >= 20 ? 1 : 0);
    }
    state.counters["seconds"] = seconds;
    state.counters["write_interval_ms"] = tickMs;
    LeaveBrantel(*all.front());
    all.clear();
    std::error_code ec;
    fs::remove_all(dir, ec);
}
// 5: every 5 ms; 0: in blocks (BlockMs()).
BENCHMARK(BM_LineFlood)->Arg(0)->Arg(5)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// brantel on `host`, measured over a stretch of real time once past
// start-up; null, and the benchmark skipped, when it did not start.
std::unique_ptr<Watched> Stretch(benchmark::State& state, const std::string& name, const std::string& host,
                                 int seconds) {
    if (!TmuxSession::Available()) {
        state.SkipWithError("tmux is not installed");
        return nullptr;
    }
    auto w = Brantel(name, host);
    if (!w) {
        state.SkipWithError("brantel did not start in tmux");
        return nullptr;
    }
    Sleep(1);  // past start-up
    state.counters["start_rss_kb"] = double(bench::StatusKb(w->Program(), "VmRSS"));
    w->Begin();
    for (auto _ : state) {
        Sleep(seconds);
        w->End();
        state.SetIterationTime(w->Wall());
    }
    w->Report(state);
    state.counters["seconds"] = seconds;
    return w;
}

// Bells and text, paced so that every bell sounds (each holds the program
// for its 200 ms): the memory that the tones and the stream take.
void BM_BellStream(benchmark::State& state) {
    const int seconds = EnvSeconds("BRANTEL_BENCH_BELL_SECONDS", 60);
    constexpr int kBellsPerSecond = 4;
    const long lines = long(seconds + 10) * kBellsPerSecond;
    auto w = Stretch(state, "bells",
                     LineSource("bells " + std::to_string(lines) + " " +
                                std::to_string(kBellsPerSecond * (kLineBytes + 1)) + " 50"),
                     seconds);
    if (!w) return;
    state.counters["bells"] = double(LastShown(w->Tmux()));
    state.counters["end_rss_kb"] = double(bench::StatusKb(w->Program(), "VmRSS"));
    LeaveBrantel(*w);
}
BENCHMARK(BM_BellStream)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Connected to a host that sends nothing, the program should sleep: its
// share of a processor and its wake-ups over a stretch of real time.
void BM_IdleProcessorTime(benchmark::State& state) {
    auto w = Stretch(state, "idle", LineSource("none"), EnvSeconds("BRANTEL_BENCH_IDLE_SECONDS", 10));
    if (w) LeaveBrantel(*w);
}
BENCHMARK(BM_IdleProcessorTime)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// From the program's start to its first screen: the title on the status
// line has reached the terminal.
void BM_StartUpToFirstScreen(benchmark::State& state) {
    const std::string brantel = Beside("brantel");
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
            drawn = seen.find(kTitle) != std::string::npos;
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
