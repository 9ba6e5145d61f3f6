// From a key to its echo on the screen, beside picocom and tio: each
// program on one end of a pseudo-terminal pair made by socat, whose other
// end echoes every byte (socat's PIPE), at 57600 bps. Keys are typed
// 150, 30, 20 and 10 ms apart, and 40 at once (a paste); each key's time is
// from its write to the first output of the program that holds its echo.
//
// - BM_EchoLatency: the programs on a pseudo-terminal whose master the
//   benchmark holds (BRANTEL's terminal front end, picocom, tio).
// - BM_EchoLatencyHeadless: BRANTEL with no terminal, keys typed and the
//   echo waited for through its control socket (each letter in its place).
//
// Median and 99th percentile in milliseconds for each rhythm. They measure
// and report; none of them judges a figure.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_helpers.h"
#include "tests/support/headless_brantel.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "Brantel v3.9n";
constexpr int kKeysPerRhythm = 30;
constexpr int kBurstKeys = 40;
// Letters no terminal's escape sequences are made of, in turn: an echo is
// told from the output before it.
constexpr char kKeys[] = "vwxyz";

struct Rhythm {
    const char* name;
    int betweenKeysMs;  // 0: all at once
};
constexpr Rhythm kRhythms[] = {{"150ms", 150}, {"30ms", 30}, {"20ms", 20}, {"10ms", 10}, {"burst40", 0}};

std::string Beside(const std::string& name) {
    std::error_code ec;
    return (fs::read_symlink("/proc/self/exe", ec).parent_path() / name).string();
}

bool Installed(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// A line whose far end echoes: socat's pseudo-terminal at `path`, stopped
// when this goes.
class EchoLine {
public:
    explicit EchoLine(const std::string& path) : path_(path) {
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        std::string a0 = "socat", a1 = "pty,raw,echo=0,link=" + path, a2 = "PIPE";
        char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
        if (posix_spawnp(&pid_, "socat", &files, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~EchoLine() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Up() const { return pid_ > 0 && fs::exists(path_); }

private:
    std::string path_;
    pid_t pid_ = -1;
};

// A program on a pseudo-terminal of ours: what it writes is read as it
// comes, each chunk with its time.
class OnPty {
public:
    OnPty(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 25;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            setenv("TERM", "xterm-256color", 1);
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~OnPty() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) Read(20);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool Started() const { return pid_ > 0; }
    // Reads for up to ms; false when nothing came.
    bool Read(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buffer[65536];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen_.append(buffer, size_t(n));
        return true;
    }
    bool WaitFor(const std::string& text, int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (seen_.find(text) == std::string::npos && Clock::now() < end) Read(50);
        return seen_.find(text) != std::string::npos;
    }
    // Output stops for ms.
    void Settle(int ms) {
        while (Read(ms)) {
        }
    }
    void Write(const std::string& keys) {
        size_t done = 0;
        while (done < keys.size()) {
            const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
            if (n <= 0) return;
            done += size_t(n);
        }
    }
    // Each of keys written now, the time until its echo is in the output, in
    // order after the ones before it; -1 for one that did not come in 2 s.
    std::vector<double> Echoes(const std::string& keys) {
        size_t from = seen_.size();
        const auto start = Clock::now();
        Write(keys);
        std::vector<double> times;
        for (char key : keys) {
            size_t at;
            while ((at = seen_.find(key, from)) == std::string::npos && Clock::now() - start < std::chrono::seconds(2))
                Read(100);
            if (at == std::string::npos) {
                times.push_back(-1);
                continue;
            }
            times.push_back(Ms(Clock::now() - start));
            from = at + 1;
            // Those already in came with this chunk.
            while (times.size() < keys.size() && seen_.find(keys[times.size()], from) != std::string::npos) {
                from = seen_.find(keys[times.size()], from) + 1;
                times.push_back(times.back());
            }
            if (times.size() == keys.size()) break;
        }
        return times;
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string seen_;
};

// Types every rhythm through echoes(keys), which gives each key's time to
// its echo; the figures as counters named after the program.
void Measure(benchmark::State& state, const std::string& name,
             const std::function<std::vector<double>(const std::string&)>& echoes) {
    int next = 0, lost = 0;
    auto keys = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += kKeys[next++ % (sizeof kKeys - 1)];
        return s;
    };
    for (const Rhythm& r : kRhythms) {
        std::vector<double> all;
        if (r.betweenKeysMs == 0) {
            all = echoes(keys(kBurstKeys));
        } else {
            auto due = Clock::now();
            for (int i = 0; i < kKeysPerRhythm; ++i) {
                due += std::chrono::milliseconds(r.betweenKeysMs);
                std::this_thread::sleep_until(due);
                for (double t : echoes(keys(1))) all.push_back(t);
            }
        }
        std::vector<double> got;
        for (double t : all) (t < 0 ? ++lost : (got.push_back(t), 0));
        state.counters[name + "_" + r.name + "_median_ms"] = Percentile(got, 0.5);
        state.counters[name + "_" + r.name + "_p99_ms"] = Percentile(got, 0.99);
    }
    state.counters[name + "_lost"] = lost;
}

void BM_EchoLatency(benchmark::State& state) {
    if (!Installed("socat")) {
        state.SkipWithError("socat is not installed");
        return;
    }
    const TempDir dir(TempDir::kStayOutside);
    struct Program {
        std::string name, ready, line;
        std::vector<std::string> args, env;
    };
    const std::string brantelLine = dir.path + "/brantel-line";
    std::vector<Program> programs = {
        {"brantel", kTitle, brantelLine, {Beside("brantel"), "1", "57600"}, {"BRANTEL_COM1=" + brantelLine}}};
    for (const char* peer : {"picocom", "tio"})
        if (Installed(peer)) {
            const std::string line = dir.path + "/" + peer + "-line";
            programs.push_back({peer, peer == std::string("tio") ? "Connected" : "Terminal ready", line,
                                {peer, "-b", "57600", line}, {}});
        }
    for (auto _ : state) {
        for (const Program& p : programs) {
            EchoLine line(p.line);
            if (!line.Up()) continue;
            OnPty pty(p.args, p.env);
            if (!pty.Started() || !pty.WaitFor(p.ready, 10000)) continue;
            pty.Settle(500);
            Measure(state, p.name, [&](const std::string& keys) { return pty.Echoes(keys); });
        }
    }
}
BENCHMARK(BM_EchoLatency)->Iterations(1)->Unit(benchmark::kSecond);

void BM_EchoLatencyHeadless(benchmark::State& state) {
    if (!Installed("socat")) {
        state.SkipWithError("socat is not installed");
        return;
    }
    const TempDir dir(TempDir::kStayOutside);
    const std::string path = dir.path + "/line";
    EchoLine line(path);
    HeadlessBrantel brantel(dir.path, {{"BRANTEL_COM1", path}}, {"1", "57600"});
    if (!line.Up() || !brantel.Ready()) {
        state.SkipWithError("BRANTEL did not start");
        return;
    }
    ControlClient client(brantel.SocketPath());
    client.Ask({{"request", "wait"}, {"text", kTitle}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto cursor = client.Ask({{"request", "screen"}})["screen"]["cursor"];
    const int row = cursor["row"], col = cursor["col"];
    int typed = 0;
    for (auto _ : state) {
        Measure(state, "headless", [&](const std::string& keys) {
            // A blank row for each rhythm: a CR echoed takes the cursor back.
            if (typed + int(keys.size()) >= 70) {
                client.Ask({{"request", "type"}, {"text", "\r" + std::string(70, ' ') + "\r"}});
                client.Ask({{"request", "wait"}, {"text", std::string(70, ' ')}, {"row", row}, {"col", col}});
                client.Ask({{"request", "wait"}, {"cursor", {{"row", row}, {"col", col}}}});
                typed = 0;
            }
            const auto start = Clock::now();
            client.Send({{"request", "type"}, {"text", keys}});
            std::vector<double> times;
            client.Reply();
            for (size_t i = 0; i < keys.size(); ++i) {
                const auto r = client.Ask({{"request", "wait"},
                                           {"text", keys.substr(i, 1)},
                                           {"row", row},
                                           {"col", col + typed + int(i)},
                                           {"timeout", 2000}});
                times.push_back(r.is_null() || r["timedOut"] != false ? -1 : Ms(Clock::now() - start));
            }
            typed += int(keys.size());
            return times;
        });
    }
    client.Ask({{"request", "key"}, {"names", {"Alt-X"}}});
    brantel.Exited();
}
BENCHMARK(BM_EchoLatencyHeadless)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
