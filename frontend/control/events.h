// The events a client may subscribe to, one JSON line each with "event"
// (its kind) and "time" (ms on the machine's clock):
//   settled  the screen has been unchanged for kSettleMs after a change; "generation"
//   tone     the speaker sounds (the bell among others); "hz"
//   status   the status line changed; "text"
//   carrier  a wired port's carrier came or went; "port", "up"
//   printed  a print run ended; "file" (as the program names it), "path"
//            (the file it went to: a printer's wiring when that is a file,
//            null for a printer command) and "size" (bytes, -1 when not known)
//   line     the program's line changed its state; "port", "state"
//            (connecting, connected, refused, ended or idle), "text"
//   command  a local command (Alt-R, Alt-O ...) started or ended; "key",
//            "state" (started, ended); one that began and ended between two
//            looks is told as both, several by the last with their number
//            in "commands"
//   missed   events not sent because the subscriber did not take them; "count"
// A subscriber that does not read never slows the terminal: while more than
// kMaxEventBacklog bytes wait for it, events are counted, not kept, and it
// is told how many it missed before the next one it gets.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "frontend/control/program_snapshot.h"
#include "frontend/control/protocol.h"
#include "frontend/control/waits.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/line.h"
#include "pc/machine.h"

namespace control {

constexpr int64_t kSettleMs = 100;
constexpr size_t kMaxEventBacklog = 64 * 1024;

// One client's subscription: the kinds it asked for (all when none) and
// what it missed.
struct Subscription {
    bool on = false;
    std::set<std::string> kinds;
    uint64_t missed = 0;
};

// Reads a subscribe request's "events" (a list of kinds, or none for all).
// Throws std::invalid_argument for a kind that is not one.
Subscription ParseSubscription(const Request& request);

// Gives an event to a subscriber, or counts it as missed.
void Offer(Connection& connection, Subscription& subscription, const nlohmann::json& event);

// The classification of a line's state for its event.
std::string LineStateName(const pc::LineStatus& status);

// Watches what the PC and the program show for the events they make.
class EventWatch {
public:
    // Looks after a turn or a frame: the screen as noted by activity, the
    // program (null when not read), the tones played, the program's line.
    void Look(const pc::VideoBuffer& video, const Activity& activity, const ProgramSnapshot* program,
              const std::vector<pc::ToneRecord>& tones, int linePort, const pc::LineStatus* lineStatus, pc::Micros now,
              std::vector<nlohmann::json>& events);
    // When the screen will have settled, if it has not yet.
    pc::Micros SettleDue(const Activity& activity) const;
    // The line's state as last seen changed to a failure.
    bool LineFailed() const { return lineFailed_; }

private:
    bool started_ = false;
    uint64_t settled_ = 0;  // the last generation reported settled
    uint64_t seen_ = 0;     // the generation whose status line was read
    std::string status_;
    pc::Micros lastTone_ = -1;
    unsigned printRunsDone_ = 0;
    int linePort_ = -1;
    pc::LineStatus line_;
    int command_ = 0;           // the local command told started
    unsigned commandsDone_ = 0;
    bool lineFailed_ = false;
};

nlohmann::json Event(const char* kind, pc::Micros now);

}  // namespace control
