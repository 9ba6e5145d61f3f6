/*
 * Turns changes in the screen, tones, running program and line into JSON events, and passes them
 * to connections that subscribed. EventWatch::Look compares the present state with what it kept
 * from the look before, appends an event for each difference and keeps the new state; its first
 * call only records a starting point. Offer then filters each event for one subscriber and holds
 * back when that connection is too far behind. SettleDue tells when a further look is needed
 * although nothing new happens.
 */
#include "frontend/control/events.h"

#include <stdexcept>

#include "frontend/key_lookup.h"

namespace control {

using nlohmann::json;
using pc::Micros;
using pc::VideoBuffer;

namespace {

constexpr const char* kKinds[] = {"settled", "tone", "status", "carrier", "printed", "line", "command"};

// The name of a local command's key: Alt and a letter or a function key,
// or the key itself.
std::string CommandKeyName(int scan) {
    // The scan code is looked up backwards: each candidate name is turned into a key until one has
    // this scan, and a code that none has is given as a number, such as "scan 200".
    std::vector<std::string> names;
    for (char c = 'A'; c <= 'Z'; ++c) names.push_back(std::string("Alt-") + c);
    for (int f = 1; f <= 12; ++f) names.push_back("Alt-F" + std::to_string(f));
    for (const char* n : {"Home", "PgUp"}) names.push_back(n);
    for (const std::string& n : names) {
        pc::KeyCode k;
        if (frontend::KeyForName(n, k) && k.scan == scan) return n;
    }
    return "scan " + std::to_string(scan);
}

json CommandEvent(int scan, const char* state, Micros now) {
    json e = Event("command", now);
    e["key"] = CommandKeyName(scan);
    e["state"] = state;
    return e;
}

std::string StatusText(const VideoBuffer& v) {
    std::string text = RowUtf8(v, v.Rows());
    // For a blank row the search gives npos, and npos + 1 wraps to 0, so the text is empty.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

}  // namespace

// Times go out in milliseconds: 2500000 us becomes 2500.
json Event(const char* kind, Micros now) { return json{{"event", kind}, {"time", now / 1000}}; }

Subscription ParseSubscription(const Request& request) {
    Subscription s;
    s.on = true;
    auto it = request.body.find("events");
    // No list leaves kinds empty, which Offer takes as every kind; an empty list does the same.
    if (it == request.body.end()) return s;
    if (!it->is_array()) throw std::invalid_argument("events is not a list of kinds");
    for (const json& k : *it) {
        bool known = false;
        // The type is tested before get, which would throw the JSON library's own error for a
        // non-string instead of the message below.
        for (const char* kind : kKinds) known = known || (k.is_string() && k.get<std::string>() == kind);
        if (!known) throw std::invalid_argument("not a kind of event: " + k.dump());
        s.kinds.insert(k.get<std::string>());
    }
    return s;
}

void Offer(Connection& c, Subscription& s, const json& event) {
    if (!s.on || (!s.kinds.empty() && !s.kinds.count(event["event"].get<std::string>()))) return;
    // A slow reader loses events rather than growing its backlog without limit. Only events that
    // passed the filter are counted as missed.
    if (c.Unsent() > kMaxEventBacklog) {
        ++s.missed;
        return;
    }
    // The gap is told just before the first event that fits again: after three losses the client
    // gets "missed" with count 3, then the event.
    if (s.missed) {
        json missed = {{"event", "missed"}, {"time", event["time"]}, {"count", s.missed}};
        c.Send(missed);
        s.missed = 0;
    }
    c.Send(event);
}

std::string LineStateName(const pc::LineStatus& status) {
    const std::string& t = status.text;
    if (t.empty()) return "idle";
    // Gone, and looked for again: a device pulled out, a server to call back.
    if (t.rfind("waiting for", 0) == 0 || t.find("; retrying") != std::string::npos) return "waiting";
    // Tested after the retry texts, so a failed line that is being retried is "waiting", not
    // "ended".
    if (status.failure) return t.find("refused") != std::string::npos ? "refused" : "ended";
    if (t.rfind("connected", 0) == 0) return "connected";
    if (t.rfind("connecting", 0) == 0 || t.rfind("dialling", 0) == 0) return "connecting";
    return "idle";
}

void EventWatch::Look(const VideoBuffer& v, const Activity& activity, const ProgramSnapshot* program,
                      const std::vector<pc::ToneRecord>& tones, int linePort, const pc::LineStatus* lineStatus, Micros now,
                      std::vector<json>& events) {
    // What is there when watching starts is where changes are counted from.
    if (!started_) {
        started_ = true;
        settled_ = seen_ = activity.Generation();
        status_ = StatusText(v);
        // With no tones yet the mark is -1, so that even a tone starting at time 0 counts as new.
        lastTone_ = tones.empty() ? -1 : tones.back().start;
        printRunsDone_ = program ? program->printRunsDone : 0;
        command_ = program ? program->localCommand : 0;
        commandsDone_ = program ? program->localCommandsDone : 0;
        linePort_ = linePort;
        if (lineStatus) line_ = *lineStatus;
        return;
    }
    for (const pc::ToneRecord& t : tones) {
        if (t.start <= lastTone_) continue;
        json e = Event("tone", t.start);
        e["hz"] = t.hz;
        events.push_back(std::move(e));
    }
    if (!tones.empty()) lastTone_ = std::max(lastTone_, tones.back().start);
    if (activity.Generation() != seen_) {
        seen_ = activity.Generation();
        if (std::string text = StatusText(v); text != status_) {
            status_ = text;
            json e = Event("status", now);
            e["text"] = text;
            events.push_back(std::move(e));
        }
    }
    // Told once for each generation that stays unchanged for kSettleMs; the factor 1000 makes it
    // microseconds.
    if (activity.Generation() != settled_ && now - activity.ScreenLast() >= kSettleMs * 1000) {
        settled_ = activity.Generation();
        json e = Event("settled", now);
        e["generation"] = settled_;
        events.push_back(std::move(e));
    }
    if (program) {
        // Counted, not seen: a whole run may open and close between two
        // looks (a one-shot print on a free-paced line).
        if (program->printRunsDone != printRunsDone_) {
            json e = Event("printed", now);
            e["file"] = program->printerFile;
            events.push_back(std::move(e));
            printRunsDone_ = program->printRunsDone;
        }
        // If a command was told started and the count rises by 3, its "ended" comes first, then
        // one started/ended pair carrying "commands": 2 for the other two.
        if (unsigned ended = program->localCommandsDone - commandsDone_; ended > 0) {
            // The one told started has ended; those that came and went
            // unseen are told by the last of them, with how many there were.
            if (command_) {
                events.push_back(CommandEvent(command_, "ended", now));
                --ended;
            }
            if (ended > 0) {
                json started = CommandEvent(program->lastLocalCommand, "started", now);
                json done = CommandEvent(program->lastLocalCommand, "ended", now);
                if (ended > 1) started["commands"] = done["commands"] = ended;
                events.push_back(std::move(started));
                events.push_back(std::move(done));
            }
            // Cleared so that a command now open is told as started below, even when it has the
            // same key as the one that ended.
            command_ = 0;
            commandsDone_ = program->localCommandsDone;
        }
        if (program->localCommand && program->localCommand != command_) {
            command_ = program->localCommand;
            events.push_back(CommandEvent(command_, "started", now));
        }
    }
    lineFailed_ = false;
    if (lineStatus && (linePort != linePort_ || !(*lineStatus == line_))) {
        // Worked out before line_ is overwritten, and true only for the look in which the failure
        // first shows.
        lineFailed_ = lineStatus->failure && !line_.failure;
        linePort_ = linePort;
        line_ = *lineStatus;
        json e = Event("line", now);
        e["port"] = linePort;
        e["state"] = LineStateName(line_);
        e["text"] = line_.text;
        events.push_back(std::move(e));
    }
}

Micros EventWatch::SettleDue(const Activity& activity) const {
    // The same limit as in Look, so a look at this time finds the screen settled; after that there
    // is nothing due until the generation changes.
    return activity.Generation() != settled_ ? activity.ScreenLast() + kSettleMs * 1000 : pc::kNever;
}

}  // namespace control
