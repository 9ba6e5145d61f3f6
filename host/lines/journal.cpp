#include "host/lines/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/lines/fd_io.h"
#include "host/lines/journal_format.h"

namespace host::lines {

namespace {

// Bytes further apart than this, or more of them than fit a readable
// line, start a new record.
constexpr pc::Micros kRecordGap = 5000;
constexpr size_t kRecordBytes = 32;
// How long a record may wait for a reader (a pipe, a FIFO) that does not
// take it before the journal is given up: it must never stop the machine.
constexpr int kStallMs = 500;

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
    // Non-blocking: a FIFO nobody reads is refused at once, and a reader
    // that stops reading costs at most kStallMs.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        reason = errno == ENXIO ? "nobody reads this FIFO" : strerror(errno);
        return nullptr;
    }
    std::unique_ptr<Journal> j(new Journal(fd, path, clock));
    char when[64];
    time_t t = time(nullptr);
    tm local;
    localtime_r(&t, &local);
    strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", &local);
    j->Write("# BRANTEL session journal: TIME(us) PORT EVENT DATA\n");
    j->Record(0, format::kStart, when);
    return j;
}

Journal::~Journal() {
    FlushBytes();
    Record(0, format::kEnd, "");
    if (!failure_.empty())
        fprintf(stderr, "brantel: BRANTEL_JOURNAL=%s: writing failed (%s); the journal ends before that, with no end record\n",
                path_.c_str(), failure_.c_str());
    close(fd_);
}

// A record is written whole or not at all: after a short write (the disk
// filled up) what it left is cut off again, and nothing more is written.
// A reader that stops taking it costs at most kStallMs, and one that goes
// away cannot end us (WriteWithin).
void Journal::Write(const std::string& line) {
    if (!failure_.empty()) return;
    size_t done = 0;
    const int err = WriteWithin(fd_, line, kStallMs, done);
    if (err == 0) return;
    if (err == ETIMEDOUT) {
        failure_ = "nobody took it for " + std::to_string(kStallMs) + " ms";
        return;
    }
    failure_ = strerror(err);
    // Appending: the end is where the short write left it.
    off_t end = lseek(fd_, 0, SEEK_END);
    if (done > 0 && end >= off_t(done)) (void)!ftruncate(fd_, end - off_t(done));
}

void Journal::Record(int port, std::string_view event, const std::string& data) {
    Record(clock_.Now(), port, event, data);
}

void Journal::Record(pc::Micros at, int port, std::string_view event, const std::string& data) {
    std::string line = std::to_string(at) + " " + PortName(port) + " ";
    line.append(event);
    if (!data.empty()) line += " " + data;
    Write(line + "\n");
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
    Record(port, format::kFormat, f.Text());
}

void Journal::LineServiced() {
    if (!held_.empty() && clock_.Now() - heldLast_ > kRecordGap) FlushBytes();
}

}  // namespace host::lines
