#include "host/lines/journal.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "host/lines/journal_format.h"

namespace host::lines {

namespace {

// Bytes further apart than this, or more of them than fit a readable
// line, start a new record.
constexpr pc::Micros kRecordGap = 5000;
constexpr size_t kRecordBytes = 32;

namespace format = host::lines::journal_format;

std::string PortName(int port) { return port > 0 ? "COM" + std::to_string(port) : std::string(format::kNoPort); }

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 3);
    for (uint8_t b : bytes) {
        if (!s.empty()) s += ' ';
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

}  // namespace

std::unique_ptr<Journal> Journal::Open(const std::string& path, const pc::Clock& clock, std::string& reason) {
    FILE* f = fopen(path.c_str(), "ae");
    if (!f) {
        reason = strerror(errno);
        return nullptr;
    }
    std::unique_ptr<Journal> j(new Journal(f, clock));
    char when[64];
    time_t t = time(nullptr);
    tm local;
    localtime_r(&t, &local);
    strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", &local);
    fputs("# BRANTEL session journal: TIME(us) PORT EVENT DATA\n", f);
    j->Record(0, format::kStart, when);
    return j;
}

Journal::~Journal() {
    FlushBytes();
    Record(0, format::kEnd, "");
    fclose(file_);
}

void Journal::Record(int port, std::string_view event, const std::string& data) {
    Record(clock_.Now(), port, event, data);
}

void Journal::Record(pc::Micros at, int port, std::string_view event, const std::string& data) {
    fprintf(file_, "%lld %s %.*s%s%s\n", (long long)at, PortName(port).c_str(), int(event.size()), event.data(),
            data.empty() ? "" : " ", data.c_str());
    fflush(file_);
}

void Journal::FlushBytes() {
    if (held_.empty()) return;
    Record(heldSince_, heldPort_, heldSent_ ? format::kSent : format::kReceived, Hex(held_));
    held_.clear();
}

void Journal::LineBytes(int port, bool sent, const uint8_t* data, size_t size) {
    const pc::Micros now = clock_.Now();
    if (!held_.empty() &&
        (port != heldPort_ || sent != heldSent_ || now - heldLast_ > kRecordGap || held_.size() >= kRecordBytes))
        FlushBytes();
    if (held_.empty()) {
        heldPort_ = port;
        heldSent_ = sent;
        heldSince_ = now;
    }
    held_.insert(held_.end(), data, data + size);
    heldLast_ = now;
}

void Journal::LineControl(int port, bool dtr, bool rts) {
    FlushBytes();
    Record(port, format::kControl, std::string(dtr ? "1" : "0") + " " + std::string(format::kRts) + " " + (rts ? "1" : "0"));
}

void Journal::LineBreak(int port, bool on) {
    FlushBytes();
    Record(port, format::kBreak, on ? "1" : "0");
}

void Journal::LineCarrier(int port, bool dcd) {
    FlushBytes();
    Record(port, format::kCarrier, dcd ? "1" : "0");
}

void Journal::LineFormatChanged(int port, const pc::LineFormat& f) {
    FlushBytes();
    std::string stop = std::to_string(f.stopBits);
    Record(port, format::kFormat, std::to_string(f.bitsPerSecond) + " " + std::to_string(f.dataBits) + f.parity + stop);
}

void Journal::LineServiced() {
    if (!held_.empty() && clock_.Now() - heldLast_ > kRecordGap) FlushBytes();
}

}  // namespace host::lines
