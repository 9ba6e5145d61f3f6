// A free-paced line's rate: a headless BRANTEL (no terminal) with
// BRANTEL_PACE=free, its COM1 an exec: host that floods numbered lines as
// fast as the line takes them. Reported as host bytes per second of
// BRANTEL's processor time, beside the receive path timed in process
// (receive_bench.cpp): the difference is what the whole session costs
// around it (the pseudo-terminal, the event loop, the control server).
//
// BRANTEL_BENCH_FREE_LINES (300,000) lines of 64 bytes. It measures and
// reports; it judges no figure.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/proc_stats.h"
#include "tests/support/file_helpers.h"
#include "tests/support/headless_brantel.h"

namespace {

namespace fs = std::filesystem;

constexpr long kLineBytes = 64;  // brantel_line_source's lines, CR LF included

std::string LineSource() {
    std::error_code ec;
    return (fs::read_symlink("/proc/self/exe", ec).parent_path() / "brantel_line_source").string();
}

void BM_FreePaceFlood(benchmark::State& state) {
    const char* env = std::getenv("BRANTEL_BENCH_FREE_LINES");
    const long lines = env && std::atol(env) > 0 ? std::atol(env) : 300000;
    char last[16];
    std::snprintf(last, sizeof last, "L%06ld", lines);
    const TempDir dir(TempDir::kStayOutside);
    // The host waits for a key, so that start-up is not counted, then floods.
    const std::string host = "printf READY; head -c 1 >/dev/null; exec " + LineSource() + " text " + std::to_string(lines);
    HeadlessBrantel brantel(dir.path, {{"BRANTEL_COM1", "exec:" + host}, {"BRANTEL_PACE", "free"}}, {"1", "57600"});
    if (!brantel.Ready()) {
        state.SkipWithError("BRANTEL did not start");
        return;
    }
    ControlClient client(brantel.SocketPath());
    const int timeoutMs = 600000;
    if (client.Ask({{"request", "wait"}, {"text", "READY"}})["timedOut"] != false) {
        state.SkipWithError("the host did not start");
        return;
    }
    bench::Usage before{}, after{};
    for (auto _ : state) {
        before = bench::Sample(brantel.Pid());
        client.Ask({{"request", "type"}, {"text", "g"}});
        const auto reply = client.Ask({{"request", "wait"}, {"text", last}, {"timeout", timeoutMs}}, timeoutMs + 5000);
        after = bench::Sample(brantel.Pid());
        if (reply.is_null() || reply["timedOut"] != false) {
            state.SkipWithError("the last line did not arrive");
            return;
        }
        state.SetIterationTime(after.wall - before.wall);
    }
    const double bytes = double(lines * kLineBytes);
    const double cpu = after.cpu - before.cpu;
    state.counters["bytes"] = bytes;
    state.counters["cpu_seconds"] = cpu;
    state.counters["bytes_per_cpu_second"] = cpu > 0 ? bytes / cpu : 0;
    state.counters["bytes_per_wall_second"] = bytes / (after.wall - before.wall);
    client.Ask({{"request", "key"}, {"names", {"Alt-X"}}});
    brantel.Exited();
}
BENCHMARK(BM_FreePaceFlood)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
