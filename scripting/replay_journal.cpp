#include "scripting/replay_journal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/lines/journal_format.h"

namespace replay {

namespace format = host::lines::journal_format;

bool ReadJournal(const Options& o, std::vector<Record>& records, long long& base, std::string& error) {
    std::ifstream in(o.journal);
    if (!in) {
        error = "cannot read " + o.journal + ": " + strerror(errno);
        return false;
    }
    std::string text, port = o.port;
    int number = 0;
    long long lastRise = -1;
    base = -1;
    while (std::getline(in, text)) {
        ++number;
        if (text.empty() || text[0] == format::kComment) continue;
        std::istringstream f(text);
        long long t;
        std::string where, event;
        if (!(f >> t >> where >> event)) {
            error = o.journal + ":" + std::to_string(number) + ": not a journal record";
            return false;
        }
        if (event == format::kStart) {
            records.clear();
            lastRise = base = -1;
            port = o.port;
            continue;
        }
        if (!port.empty() && where != port) continue;
        if (event == format::kControl) {
            int dtr = 0;
            f >> dtr;
            if (dtr && records.empty()) lastRise = t;
            continue;
        }
        if (event != format::kReceived && event != format::kSent) continue;
        if (port.empty()) port = where;
        Record r{t, event == format::kReceived, "", number};
        std::string hex;
        while (f >> hex) {
            char* end = nullptr;
            long v = strtol(hex.c_str(), &end, 16);
            if (hex.size() != 2 || *end || v < 0) {
                error = o.journal + ":" + std::to_string(number) + ": not a byte: " + hex;
                return false;
            }
            r.bytes += char(v);
        }
        if (records.empty()) base = lastRise >= 0 ? lastRise : t;
        records.push_back(std::move(r));
    }
    if (base < 0) base = 0;
    return true;
}

}  // namespace replay
