// brantel-replay's player: the schedule of a session and the matching of
// the terminal's bytes, over a clock that its caller keeps (microseconds,
// any origin), so that it runs the same on the real clock and on a virtual
// one (--dry-run, the tests, the fuzz target).
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

#include "scripting/replay_journal.h"

namespace replay {

// The speeds and time-outs a replay accepts.
inline constexpr double kMinSpeed = 0.001, kMaxSpeed = 1000;
inline constexpr double kMaxTimeoutSeconds = 1e6;
// No wait is longer, whatever the journal's times.
inline constexpr long long kMaxWait = 1000000000000000;  // about 31 years

struct PlayOptions {
    double speed = 1;     // kMinSpeed..kMaxSpeed
    bool noWait = false;  // the host's bytes as fast as the line takes them
    long long timeout = 30000000;  // for the terminal's bytes at each point
};

// The bytes in hex, "nothing" for none.
std::string Hex(std::string_view bytes);

class Player {
public:
    enum class Action {
        kSend,   // write bytes (the host's), then ask again
        kWait,   // until `until` for the host's next record; the terminal's bytes may come meanwhile
        kAwait,  // the terminal's bytes (`bytes`, what is still missing) until `until`
        kDone,
    };
    struct Step {
        Action action;
        long long until = 0;
        std::string bytes;
        int line = 0;  // of the journal
    };

    Player(const Session& session, const PlayOptions& options, long long now);
    // What to do at now.
    Step Next(long long now);
    // Bytes the terminal sent, flow control left out.
    void Terminal(std::string_view bytes) { got_.append(bytes); }
    // The terminal has gone: what it has not sent it will not send.
    void TerminalGone() { gone_ = true; }
    // Writing the last kSend's bytes failed: the session ends there.
    void WriteFailed();

    bool Matched() const { return matched_; }
    size_t Played() const { return played_; }
    const std::string& Verdict() const { return verdict_; }

private:
    long long Gap(long long from, long long to) const;
    void Differ(const Record& r, const std::string& got, const char* how);
    void Done(const Record& r, long long at);

    const Session& session_;
    PlayOptions options_;
    size_t next_ = 0, played_ = 0;
    long long previous_, stepDone_;
    // At a point of the terminal's: when it ends, and whether what came
    // already differs.
    bool waiting_ = false, differs_ = false;
    long long limit_ = 0;
    std::string got_;
    bool gone_ = false, finished_ = false, matched_ = true;
    std::string verdict_;
};

// The session played on a virtual clock from 0 against a terminal that
// sends each point's bytes the moment they are waited for: one line per
// step, "TIME recv|send HEX", then the verdict. brantel-replay --dry-run.
std::string DryRun(const Session& session, const PlayOptions& options);

}  // namespace replay
