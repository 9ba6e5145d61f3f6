/*
 * Turns the text files under /proc/PID into numbers, and two readings of them into rates. One line
 * parser serves status and io, while processor time has its own two-stage reading. Sample gathers
 * the counters one after another beside a steady-clock time, and Between divides their differences
 * by the time elapsed, so the earlier reading must be passed first.
 */
#include "bench/proc_stats.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace bench {

namespace fs = std::filesystem;

namespace {

fs::path Proc(pid_t pid) {
    return fs::path("/proc") / std::to_string(pid);
}

// "Name:   value ..." lines, as in status and io.
long long Field(const fs::path& file, const std::string& name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // The colon is part of the match, so a name that is only the start of a longer one does
        // not match. atoll skips the padding and stops at a unit: "VmRSS:   5120 kB" gives 5120.
        if (line.compare(0, name.size() + 1, name + ":") == 0) return std::atoll(line.c_str() + name.size() + 1);
    }
    return -1;
}

}  // namespace

double ProcessorSeconds(pid_t pid) {
    std::error_code ec;
    double total = 0;
    bool any = false;
    for (const auto& task : fs::directory_iterator(Proc(pid) / "task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        long long ns = 0;
        // A thread that has run for 0 ns still counts as read; only when no schedstat yields a
        // number is stat used.
        if (in >> ns) total += double(ns) / 1e9, any = true;
    }
    if (any) return total;
    std::ifstream in(Proc(pid) / "stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may itself hold spaces and parentheses, so counting starts after the last
    // one, at field 3.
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

ContextSwitchCount ContextSwitches(pid_t pid) {
    std::error_code ec;
    ContextSwitchCount total;
    for (const auto& task : fs::directory_iterator(Proc(pid) / "task", ec)) {
        const fs::path status = task.path() / "status";
        long long v = Field(status, "voluntary_ctxt_switches"), n = Field(status, "nonvoluntary_ctxt_switches");
        // Field's -1 for an unreadable thread must not lower the sum.
        if (v > 0) total.voluntary += v;
        if (n > 0) total.involuntary += n;
    }
    return total;
}

long long IoCount(pid_t pid, const std::string& field) {
    return Field(Proc(pid) / "io", field);
}

long long StatusKb(pid_t pid, const std::string& field) {
    return Field(Proc(pid) / "status", field);
}

Usage Sample(pid_t pid) {
    Usage u;
    u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    u.cpu = ProcessorSeconds(pid);
    const ContextSwitchCount switches = ContextSwitches(pid);
    u.wakeups = switches.voluntary;
    u.preemptions = switches.involuntary;
    u.writes = IoCount(pid, "syscw");
    u.written = IoCount(pid, "wchar");
    return u;
}

Rates Between(const Usage& before, const Usage& after) {
    Rates r;
    const double wall = after.wall - before.wall;
    if (wall <= 0) return r;
    // 0.5 s of processor time over 10 s gives 5; several busy threads can exceed 100.
    r.cpuPercent = (after.cpu - before.cpu) / wall * 100;
    r.wakeupsPerSecond = double(after.wakeups - before.wakeups) / wall;
    r.preemptionsPerSecond = double(after.preemptions - before.preemptions) / wall;
    r.writesPerSecond = double(after.writes - before.writes) / wall;
    r.writtenPerSecond = double(after.written - before.written) / wall;
    return r;
}

}  // namespace bench
