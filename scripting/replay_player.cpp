#include "scripting/replay_player.h"

#include <algorithm>

namespace replay {

namespace {

// The terminal's bytes that already differ end the wait this soon, so that
// what else comes goes into the report.
constexpr long long kAfterDifference = 200000;

// a + b for b >= 0, no later than the clock goes.
long long Later(long long a, long long b) { return a > LLONG_MAX - b ? LLONG_MAX : a + b; }

}  // namespace

std::string Hex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out.empty() ? "nothing" : out;
}

Player::Player(const Session& session, const PlayOptions& options, long long now)
    : session_(session), options_(options), previous_(session.base), stepDone_(now) {}

long long Player::Gap(long long from, long long to) const {
    if (to <= from) return 0;
    // Journal times are never negative: to - from does not overflow.
    const double wait = double(to - from) / options_.speed;
    return wait < double(kMaxWait) ? (long long)wait : kMaxWait;
}

void Player::Done(const Record& r, long long at) {
    previous_ = r.time;
    stepDone_ = at;
    waiting_ = false;
    ++next_;
    ++played_;
}

void Player::Differ(const Record& r, const std::string& got, const char* how) {
    if (!matched_) return;
    matched_ = false;
    verdict_ = "the terminal's bytes differ at journal line " + std::to_string(r.line) + ": expected " + Hex(r.bytes) +
               ", got " + Hex(got) + how;
}

void Player::WriteFailed() {
    matched_ = false;
    finished_ = true;
    --played_;
    verdict_ = "the line went away at journal line " + std::to_string(session_.records[next_ - 1].line);
}

Player::Step Player::Next(long long now) {
    const auto& records = session_.records;
    for (;;) {
        if (finished_ || next_ >= records.size()) {
            if (matched_)
                verdict_ = "played " + std::to_string(played_) + " records; the terminal's bytes matched";
            finished_ = true;
            return {Action::kDone, 0, "", 0};
        }
        const Record& r = records[next_];
        if (r.fromHost) {
            const long long due = Later(stepDone_, Gap(previous_, r.time));
            if (options_.noWait) {
                Done(r, now);
            } else {
                if (now < due) return {Action::kWait, due, "", r.line};
                // From when it fell due: the schedule keeps the journal's
                // gaps however late the caller woke.
                Done(r, due);
            }
            return {Action::kSend, 0, r.bytes, r.line};
        }
        // Every point is waited for, after a difference too, so that the
        // rest of the session keeps in step with the terminal.
        if (!waiting_) {
            waiting_ = true;
            differs_ = false;
            limit_ = Later(now, options_.timeout);
        }
        const size_t have = std::min(got_.size(), r.bytes.size());
        const bool same = got_.compare(0, have, r.bytes, 0, have) == 0;
        if (got_.size() >= r.bytes.size() || gone_ || now >= limit_) {
            std::string got = got_.substr(0, have);
            if (!same || have < r.bytes.size()) Differ(r, got, have < r.bytes.size() && same ? " (no more in time)" : "");
            got_.erase(0, have);
            Done(r, now);
            continue;
        }
        if (!same && !differs_) {
            differs_ = true;
            limit_ = std::min(limit_, Later(now, kAfterDifference));
        }
        return {Action::kAwait, limit_, r.bytes.substr(have), r.line};
    }
}

std::string DryRun(const Session& session, const PlayOptions& options) {
    Player player(session, options, 0);
    std::string out;
    long long now = 0;
    for (;;) {
        Player::Step step = player.Next(now);
        if (step.action == Player::Action::kDone) break;
        if (step.action == Player::Action::kWait) {
            now = step.until;
        } else {
            out += std::to_string(now) + (step.action == Player::Action::kSend ? " recv " : " send ") + Hex(step.bytes) + "\n";
            if (step.action == Player::Action::kAwait) player.Terminal(step.bytes);
        }
    }
    return out + player.Verdict() + "\n";
}

}  // namespace replay
