// Fuzz target: brantel-replay's journal reader and player. The input is a
// journal, then a NUL, then what the terminal sends. The journal is read;
// when it reads, it is played on a virtual clock twice: against the
// terminal's bytes as given, where it must end, and against exactly the
// bytes the journal expects, handed over in pieces of the sizes the
// terminal's bytes give, where it must match.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "scripting/replay_player.h"

namespace {

void Broken(const char* what) {
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

// Plays the session; feed gives the next piece of the terminal's bytes
// when the player waits for them (empty: it sends no more). True when it
// matched.
template <typename Feed>
bool Play(const replay::Session& session, const replay::PlayOptions& options, Feed feed) {
    replay::Player player(session, options, 0);
    long long now = 0;
    // Every step plays a record, waits for one, or takes a piece.
    const size_t bound = 4 * session.records.size() + 4096 + 16;
    for (size_t steps = 0;; ++steps) {
        if (steps > bound) Broken("the player does not end");
        replay::Player::Step step = player.Next(now);
        if (step.action == replay::Player::Action::kDone) break;
        if (step.action == replay::Player::Action::kSend) continue;
        if (step.until < now) Broken("a wait ends before it starts");
        if (step.action == replay::Player::Action::kAwait && step.bytes.empty()) Broken("waits for nothing");
        std::string piece = step.action == replay::Player::Action::kAwait ? feed(step.bytes) : std::string();
        if (piece.empty())
            now = step.until;
        else
            player.Terminal(piece);
    }
    if (player.Played() > session.records.size()) Broken("played more than the journal holds");
    if (player.Verdict().empty()) Broken("no verdict");
    return player.Matched();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string journal(input.substr(0, nul));
    const std::string_view typed = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    std::istringstream in(journal);
    replay::Session session;
    std::string error;
    if (!replay::ReadJournal(in, "fuzz", "", session, error)) {
        if (error.empty()) Broken("refused without a reason");
        return 0;
    }
    std::string expected;
    for (const replay::Record& r : session.records) {
        if (r.time < 0 || r.bytes.empty()) Broken("a record with a negative time or no bytes");
        if (!r.fromHost) expected += r.bytes;
    }
    if (session.base < 0) Broken("a negative start");
    const double speeds[] = {1, replay::kMinSpeed, replay::kMaxSpeed, 2};
    replay::PlayOptions options;
    options.speed = speeds[typed.empty() ? 0 : uint8_t(typed[0]) % 4];
    options.noWait = !typed.empty() && (typed[0] & 4);
    options.timeout = 1000000;

    size_t at = 0;
    Play(session, options, [&](const std::string&) {
        const std::string_view piece = typed.substr(at, at < typed.size() ? 1 + uint8_t(typed[at]) % 48 : 0);
        at += piece.size();
        return std::string(piece);
    });

    size_t given = 0, size_at = 0;
    const bool matched = Play(session, options, [&](const std::string&) {
        size_t n = size_at < typed.size() ? 1 + uint8_t(typed[size_at++]) % 40 : expected.size();
        std::string piece = expected.substr(given, n);
        given += piece.size();
        return piece;
    });
    if (!matched) Broken("the journal's own bytes do not match");
    if (given != expected.size()) Broken("not every expected byte was taken");
    return 0;
}
