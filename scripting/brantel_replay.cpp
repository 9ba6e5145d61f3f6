// brantel-replay: a host for BRANTEL_COMn=exec: that plays a session
// journal back. It sends what the host sent, with the gaps it was sent
// with, and before going on past a point where the terminal sent bytes it
// waits for the same bytes from this terminal. The exit status says
// whether they matched: 0 yes, 1 no (or the terminal did not send them in
// time), 2 the journal could not be read, or its session was cut short.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "pc/ascii.h"
#include "scripting/replay_player.h"

using namespace replay;

namespace {

using ascii::XOFF;
using ascii::XON;

const char* const kUsage =
    "usage: brantel-replay [--speed F] [--no-wait] [--timeout S] [--port COMn] [--log FILE] [--dry-run] JOURNAL\n";

struct Options {
    double speed = 1;
    bool noWait = false, dryRun = false;
    double timeout = 30;
    std::string port, log, journal;
};

long long Now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A number from min to max, all of text; false for anything else (nan, inf).
bool Number(const std::string& text, double min, double max, double& value) {
    char* end = nullptr;
    errno = 0;
    value = strtod(text.c_str(), &end);
    return !text.empty() && !*end && errno == 0 && std::isfinite(value) && value >= min && value <= max;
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
    // What the terminal has sent since the last call.
    std::string Take() {
        std::string taken;
        taken.swap(got_);
        return taken;
    }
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
    std::string speed = "1", timeout = "30";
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
            speed = value();
        else if (a == "--no-wait")
            o.noWait = true;
        else if (a == "--dry-run")
            o.dryRun = true;
        else if (a == "--timeout")
            timeout = value();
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
    if (o.journal.empty()) {
        fputs(kUsage, stderr);
        return 2;
    }
    char range[128];
    if (!Number(speed, kMinSpeed, kMaxSpeed, o.speed)) {
        snprintf(range, sizeof range, "--speed %s: not a speed (a number from %g to %g)", speed.c_str(), kMinSpeed,
                 kMaxSpeed);
        Report(o, range);
        return 2;
    }
    if (!Number(timeout, 0, kMaxTimeoutSeconds, o.timeout)) {
        snprintf(range, sizeof range, "--timeout %s: not a time-out (seconds from 0 to %g)", timeout.c_str(),
                 kMaxTimeoutSeconds);
        Report(o, range);
        return 2;
    }
    Session session;
    std::string error;
    std::ifstream in(o.journal);
    if (!in) {
        Report(o, "cannot read " + o.journal + ": " + strerror(errno));
        return 2;
    }
    if (!ReadJournal(in, o.journal, o.port, session, error)) {
        Report(o, error);
        return 2;
    }
    const PlayOptions play{o.speed, o.noWait, (long long)std::llround(o.timeout * 1e6)};
    const std::string cut = session.ended ? "" : "; the journal's session has no end record: it was cut short";
    if (o.dryRun) {
        fputs((DryRun(session, play) + (cut.empty() ? "" : cut.substr(2) + "\n")).c_str(), stdout);
        return session.ended ? 0 : 2;
    }
    termios saved{};
    const bool tty = isatty(0) && tcgetattr(0, &saved) == 0;
    if (tty) {
        termios raw = saved;
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
    }

    Line line;
    Player player(session, play, Now());
    for (;;) {
        Player::Step step = player.Next(Now());
        if (step.action == Player::Action::kDone) break;
        if (step.action == Player::Action::kSend) {
            if (!line.Write(step.bytes)) player.WriteFailed();
        } else {
            // In slices of at most a second: the waits may be long.
            const long long us = step.until - Now();
            const long long left = us <= 0 ? 0 : us >= 1000000 ? 1000 : (us + 999) / 1000;
            if (line.Gone())
                std::this_thread::sleep_for(std::chrono::milliseconds(left));
            else
                line.Read(int(left));
        }
        player.Terminal(line.Take());
        if (line.Gone()) player.TerminalGone();
    }
    Report(o, player.Verdict() + cut);
    // The session stays as it ended until the terminal hangs up.
    while (!line.Gone()) line.Read(1000);
    if (tty) tcsetattr(0, TCSADRAIN, &saved);
    if (!session.ended) return 2;
    return player.Matched() ? 0 : 1;
}
