/*
 * Reads a journal stream line by line into a Session: the bytes each side sent on one port, with
 * their times, and the time they count from. Each start record discards what was gathered, so the
 * last session in the stream is the one returned. A malformed record ends the reading with false
 * and an error naming its line.
 */
#include "scripting/replay_journal.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>

#include "host/lines/journal_format.h"
#include "pc/ascii.h"

namespace replay {

namespace format = host::lines::journal_format;

bool ReadJournal(std::istream& in, const std::string& name, const std::string& port, Session& session,
                 std::string& error) {
    session = Session{};
    std::string text, current = port;
    std::map<std::string, long long> rise;  // each port's DTR, when it rose
    bool based = false;
    int number = 0;
    auto fail = [&](const std::string& why) {
        error = name + ":" + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, text)) {
        ++number;
        // A line without its end is a record the writer never finished.
        if (in.eof()) {
            // Overrides an end record seen earlier; the partial line is not parsed.
            session.ended = false;
            break;
        }
        if (text.empty() || text[0] == format::kComment) continue;
        std::istringstream f(text);
        std::string time, where, event;
        if (!(f >> time >> where >> event)) return fail("not a journal record");
        char* end = nullptr;
        errno = 0;
        const long long t = strtoll(time.c_str(), &end, 10);
        // strtoll would accept a sign, so signs are refused separately.
        if (*end || errno || t < 0 || time[0] == '+' || time[0] == '-') return fail("not a time: " + time);
        if (event == format::kStart) {
            session = Session{};
            rise.clear();
            based = false;
            current = port;
            continue;
        }
        if (event == format::kEnd) {
            // Reading goes on, since another session may follow.
            session.ended = true;
            continue;
        }
        if (!current.empty() && where != current) continue;
        if (event == format::kControl) {
            int dtr = 0;
            f >> dtr;
            // Once data has come the base is fixed, and later changes no longer matter.
            if (session.records.empty()) {
                if (dtr)
                    rise[where] = t;
                else
                    rise.erase(where);
            }
            continue;
        }
        if (event != format::kReceived && event != format::kSent) continue;
        Record r{t, event == format::kReceived, "", number};
        std::string hex;
        while (f >> hex) {
            long v = strtol(hex.c_str(), &end, 16);
            if (hex.size() != 2 || *end || v < 0) return fail("not a byte: " + hex);
            // Dropped only from the terminal's side; a record of nothing else ends up empty and is
            // skipped.
            if (!r.fromHost && (v == ascii::XON || v == ascii::XOFF)) continue;
            r.bytes += char(v);
        }
        if (r.bytes.empty()) continue;
        // With no port asked for, the first one with data is followed.
        if (current.empty()) current = where;
        if (!based) {
            auto risen = rise.find(where);
            // DTR up at 1000 and first data at 1500 give base 1000, keeping the initial pause;
            // without a rise the base is 1500.
            session.base = risen != rise.end() ? risen->second : t;
            based = true;
        }
        session.records.push_back(std::move(r));
    }
    return true;
}

}  // namespace replay
