// What the kernel counts for a running process, read from /proc: its
// processor time, its wake-ups and preemptions, its write calls and
// bytes, its memory. Every figure is summed over the process's threads
// where the kernel keeps it per thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

// Seconds on a processor: the scheduler's nanosecond count of each thread,
// or else utime + stime in clock ticks.
double ProcessorSeconds(pid_t pid);
// Context switches: voluntary ones are the process going to sleep to be
// woken again (its wake-ups), involuntary ones the scheduler preempting it
// (the machine's load as much as the program's).
struct ContextSwitchCount {
    long long voluntary = 0, involuntary = 0;
};
ContextSwitchCount ContextSwitches(pid_t pid);
// A field of /proc/PID/io ("syscw", "wchar"); -1 when unreadable.
long long IoCount(pid_t pid, const std::string& field);
// A field of /proc/PID/status in kB ("VmHWM", "VmRSS"); -1 when absent.
long long StatusKb(pid_t pid, const std::string& field);

// One reading of the counters above, and the rates between two.
struct Usage {
    double wall = 0;  // steady clock, seconds
    double cpu = 0;
    long long wakeups = 0, preemptions = 0, writes = 0, written = 0;
};
Usage Sample(pid_t pid);
struct Rates {
    double cpuPercent = 0, wakeupsPerSecond = 0, preemptionsPerSecond = 0, writesPerSecond = 0,
           writtenPerSecond = 0;
};
Rates Between(const Usage& before, const Usage& after);

}  // namespace bench
