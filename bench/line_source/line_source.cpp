// The host end of a benchmark's line, writing to its standard output:
//
//   brantel_line_source text COUNT [BYTES_PER_SECOND [TICK_MS]]
//   brantel_line_source bells COUNT [BYTES_PER_SECOND [TICK_MS]]
//   brantel_line_source none
//
// "text" writes COUNT numbered lines of 64 bytes ("L000001 ..." CR LF),
// "bells" the same lines each led by a BEL. Without a rate it writes as
// fast as the line takes them (a terminal's line paces itself); with one,
// every TICK_MS (default 5) it writes the bytes that have fallen due since
// the start. "none" sends nothing and reads what comes. Then each waits
// until its line hangs up, an hour at most.
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kMaxWaitSeconds = 3600;

std::string Line(long number, bool bell) {
    char text[80];
    std::snprintf(text, sizeof text, "%sL%06ld The quick brown fox jumps over the lazy dog 0123456789\r\n",
                  bell ? "\a" : "", number);
    return text;
}

bool WriteAll(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void SleepUntil(double when) {
    timespec t;
    t.tv_sec = time_t(when);
    t.tv_nsec = long((when - double(t.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

bool Send(const std::string& all, double rate, double tickSeconds) {
    if (rate <= 0) return WriteAll(all.data(), all.size());
    const double start = Now();
    size_t sent = 0;
    for (long tick = 1; sent < all.size(); ++tick) {
        SleepUntil(start + double(tick) * tickSeconds);
        size_t due = size_t((Now() - start) * rate);
        if (due > all.size()) due = all.size();
        if (due > sent && !WriteAll(all.data() + sent, due - sent)) return false;
        if (due > sent) sent = due;
    }
    return true;
}

// Until the far side hangs up; what it sends is read and dropped.
void WaitForHangUp() {
    const double end = Now() + kMaxWaitSeconds;
    bool reading = true;
    while (Now() < end) {
        pollfd p[2] = {{STDIN_FILENO, short(reading ? POLLIN : 0), 0}, {STDOUT_FILENO, 0, 0}};
        if (poll(p, 2, 1000) < 0 && errno != EINTR) return;
        if (p[1].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
        if (reading && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) reading = false;  // no input, or none any more
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    if (kind != "text" && kind != "bells" && kind != "none") {
        std::fprintf(stderr, "usage: %s text|bells COUNT [BYTES_PER_SECOND [TICK_MS]] | none\n", argv[0]);
        return 2;
    }
    termios tio;
    if (isatty(STDOUT_FILENO) && tcgetattr(STDOUT_FILENO, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(STDOUT_FILENO, TCSANOW, &tio);
    }
    if (kind != "none") {
        const long count = argc > 2 ? std::atol(argv[2]) : 0;
        const double rate = argc > 3 ? std::atof(argv[3]) : 0;
        const double tick = (argc > 4 ? std::atof(argv[4]) : 5.0) / 1000.0;
        std::string all;
        for (long i = 1; i <= count; ++i) all += Line(i, kind == "bells");
        if (!Send(all, rate, tick > 0 ? tick : 0.005)) return 1;
    }
    WaitForHangUp();
    return 0;
}
