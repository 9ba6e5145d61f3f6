// brantel-replay's reading of a session journal (host/lines/journal_format.h).
#pragma once

#include <string>
#include <vector>

namespace replay {

struct Record {
    long long time;
    bool fromHost;  // recv: the host sent it; send: the terminal did
    std::string bytes;
    int line;
};

struct Options {
    double speed = 1;
    bool noWait = false;
    double timeout = 30;
    std::string port, log, journal;
};

// The data records of the last session in the journal for one port, and
// the time the port's far side was started (DTR rising) before them.
bool ReadJournal(const Options& o, std::vector<Record>& records, long long& base, std::string& error);

}  // namespace replay
