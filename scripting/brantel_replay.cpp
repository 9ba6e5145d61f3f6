// brantel-replay: a host for BRANTEL_COMn=exec: that plays a session
// journal back. It sends what the host sent, with the gaps it was sent
// with, and before going on past a point where the terminal sent bytes it
// waits for the same bytes from this terminal. The exit status says
// whether they matched: 0 yes, 1 no (or the terminal did not send them in
// time), 2 the journal could not be read.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pc/ascii.h"
#include "scripting/replay_journal.h"

using namespace replay;

namespace {

using ascii::XOFF;
using ascii::XON;

const char* const kUsage =
    "usage: brantel-replay [--speed F] [--no-wait] [--timeout S] [--port COMn] [--log FILE] JOURNAL\n";

using Clock = std::chrono::steady_clock;

std::string Hex(const std::string& s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%s%02x", out.empty() ? "" : " ", c);
        out += b;
    }
    return out.empty() ? "nothing" : out;
}

class Line {
public:
    // Reads what the terminal has sent within waitMs; false when it has gone.
    bool Read(int waitMs) {
        pollfd p{0, POLLIN, 0};
        int r = poll(&p, 1, waitMs);
        if (r <= 0) return true;
        char buffer[4096];
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) {
            gone_ = true;
            return false;
        }
        for (ssize_t i = 0; i < n; ++i) {
            uint8_t c = uint8_t(buffer[i]);
            // Flow control is the line's, not the session's: honoured, not compared.
            if (c == XOFF)
                paused_ = true;
            else if (c == XON)
                paused_ = false;
            else
                got_ += char(c);
        }
        return true;
    }
    bool Write(const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            while (paused_ && !gone_) Read(100);
            ssize_t n = write(1, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    std::string& Got() { return got_; }
    bool Gone() const { return gone_; }

private:
    std::string got_;
    bool paused_ = false;
    bool gone_ = false;
};

// To the log when there is one: as an exec: host the standard error is
// the line itself.
void Report(const Options& o, const std::string& text) {
    if (o.log.empty()) {
        fprintf(stderr, "brantel-replay: %s\n", text.c_str());
    } else {
        if (FILE* f = fopen(o.log.c_str(), "a")) {
            fprintf(f, "%s\n", text.c_str());
            fclose(f);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fputs(kUsage, stderr);
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--speed")
            o.speed = atof(value().c_str());
        else if (a == "--no-wait")
            o.noWait = true;
        else if (a == "--timeout")
            o.timeout = atof(value().c_str());
        else if (a == "--port")
            o.port = value();
        else if (a == "--log")
            o.log = value();
        else if (o.journal.empty() && a.size() > 0 && a[0] != '-')
            o.journal = a;
        else {
            fputs(kUsage, stderr);
            return 2;
        }
    }
    if (o.journal.empty() || o.speed <= 0) {
        fputs(kUsage, stderr);
        return 2;
    }
    std::vector<Record> records;
    long long base = 0;
    std::string error;
    if (!ReadJournal(o, records, base, error)) {
        Report(o, error);
        return 2;
    }
    termios saved{};
    const bool tty = isatty(0) && tcgetattr(0, &saved) == 0;
    if (tty) {
        termios raw = saved;
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
    }

    Line line;
    bool matched = true;
    std::string verdict;
    long long previous = base;
    auto stepDone = Clock::now();
    size_t played = 0;
    for (const Record& r : records) {
        if (r.fromHost) {
            if (!o.noWait) {
                auto due = stepDone + std::chrono::microseconds((long long)((r.time - previous) / o.speed));
                while (Clock::now() < due) {
                    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
                    if (line.Gone())
                        std::this_thread::sleep_until(due);
                    else
                        line.Read(int(std::max<long long>(left, 0)));
                }
            }
            if (!line.Write(r.bytes)) {
                matched = false;
                verdict = "the line went away at journal line " + std::to_string(r.line);
                break;
            }
        } else {
            // Every point is waited for, after a difference too, so that the
            // rest of the session keeps in step with the terminal.
            auto limit = Clock::now() + std::chrono::milliseconds((long long)(o.timeout * 1000));
            bool differs = false;
            while (line.Got().size() < r.bytes.size() && Clock::now() < limit && !line.Gone()) {
                // Different already: what else comes soon goes into the report.
                if (!differs && line.Got() != r.bytes.substr(0, line.Got().size())) {
                    differs = true;
                    limit = std::min(limit, Clock::now() + std::chrono::milliseconds(200));
                }
                line.Read(50);
            }
            std::string got = line.Got().substr(0, r.bytes.size());
            if (got != r.bytes && matched) {
                matched = false;
                verdict = "the terminal's bytes differ at journal line " + std::to_string(r.line) + ": expected " +
                          Hex(r.bytes) + ", got " + Hex(got);
            }
            line.Got().erase(0, got.size());
        }
        previous = r.time;
        stepDone = Clock::now();
        ++played;
    }
    if (matched) verdict = "played " + std::to_string(played) + " records; the terminal's bytes matched";
    Report(o, verdict);
    // The session stays as it ended until the terminal hangs up.
    while (!line.Gone()) line.Read(1000);
    if (tty) tcsetattr(0, TCSADRAIN, &saved);
    return matched ? 0 : 1;
}
