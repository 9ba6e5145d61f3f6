// brantel-replay's reading of a session journal (host/lines/journal_format.h).
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace replay {

struct Record {
    long long time;
    bool fromHost;  // recv: the host sent it; send: the terminal did
    std::string bytes;
    int line;
};

// One session of one port, as a replay plays it.
struct Session {
    std::vector<Record> records;
    // When the port's far side was started (DTR rising) before the first
    // record; the first record's time when the journal does not say.
    long long base = 0;
    // The session's end record was read: a journal cut short on a record
    // boundary has none.
    bool ended = false;
};

// The last session in the journal (named name in errors), for port, or for
// the first port with data when port is empty. The terminal's flow control
// (XON, XOFF) is left out of what it sent: it is the line's, not the
// session's.
bool ReadJournal(std::istream& in, const std::string& name, const std::string& port, Session& session,
                 std::string& error);

}  // namespace replay
