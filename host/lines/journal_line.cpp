/*
 * Sits between a UART and its far side: TappedLine forwards calls to the back end it owns and
 * tells its listeners, in the order they were added, what went by. Journal is one such listener
 * and turns the reports into lines of text in a file opened for appending. It holds bytes back to
 * share a record, so a report of another kind flushes them first, and servicing flushes them once
 * the line has gone quiet. The tap does not own its listeners, so they must stay alive while it is
 * in use.
 */
#include "host/lines/journal_line.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace pc {

namespace {

// Bytes further apart than this, or more of them than fit a readable
// line, start a new record.
constexpr Micros kRecordGap = 5000;
constexpr size_t kRecordBytes = 32;

std::string PortName(int port) { return port > 0 ? "COM" + std::to_string(port) : "-"; }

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

// ---- the tap ------------------------------------------------------------------------

TappedLine::TappedLine(int port, std::unique_ptr<LineBackEnd> inner) : port_(port), inner_(std::move(inner)) {}

void TappedLine::Transmit(uint8_t byte) {
    // The stop and go bytes are still passed on to the far side; stopped_ only holds back Receive.
    // If both are the same byte, the second test wins and output keeps flowing.
    if (stopAtOnce_ && byte == stopByte_) stopped_ = true;
    if (stopAtOnce_ && byte == goByte_) stopped_ = false;
    inner_->Transmit(byte);
    for (auto* l : listeners_) l->LineBytes(port_, true, &byte, 1);
}

bool TappedLine::Receive(uint8_t& byte) {
    // While stopped, the inner line is not even asked, so no byte is taken from it and lost.
    if (stopped_ || !inner_->Receive(byte)) return false;
    for (auto* l : listeners_) l->LineBytes(port_, false, &byte, 1);
    return true;
}

void TappedLine::SetControlLines(bool dtr, bool rts) {
    inner_->SetControlLines(dtr, rts);
    for (auto* l : listeners_) l->LineControl(port_, dtr, rts);
}

void TappedLine::SetBreak(bool on) {
    inner_->SetBreak(on);
    for (auto* l : listeners_) l->LineBreak(port_, on);
}

void TappedLine::SetFormat(const LineFormat& format) {
    inner_->SetFormat(format);
    for (auto* l : listeners_) l->LineFormatChanged(port_, format);
}

LineSignals TappedLine::Signals() {
    LineSignals s = inner_->Signals();
    // dcd_ starts at -1, which is neither 0 nor 1, so the first sample is reported even with
    // carrier down; after that only changes are.
    if (int(s.dcd) != dcd_) {
        dcd_ = s.dcd;
        for (auto* l : listeners_) l->LineCarrier(port_, s.dcd);
    }
    return s;
}

void TappedLine::Service() {
    inner_->Service();
    for (auto* l : listeners_) l->LineServiced();
}

// ---- the journal ----------------------------------------------------------------------

std::unique_ptr<Journal> Journal::Open(const std::string& path, const Clock& clock, std::string& reason) {
    // The e in the mode sets close-on-exec, so a program started later does not inherit the
    // journal.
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
    j->Record(0, "start", when);
    return j;
}

Journal::~Journal() {
    FlushBytes();
    Record(0, "end", "");
    fclose(file_);
}

void Journal::Record(int port, const char* event, const std::string& data) { Record(clock_.Now(), port, event, data); }

void Journal::Record(Micros at, int port, const char* event, const std::string& data) {
    fprintf(file_, "%lld %s %s%s%s\n", (long long)at, PortName(port).c_str(), event, data.empty() ? "" : " ",
            data.c_str());
    // Flushed at each record, so that what has been recorded survives a program that dies.
    fflush(file_);
}

void Journal::FlushBytes() {
    if (held_.empty()) return;
    // Stamped with the first byte's time, not the present one, hence the overload that takes a
    // time.
    Record(heldSince_, heldPort_, heldSent_ ? "send" : "recv", Hex(held_));
    held_.clear();
}

void Journal::LineBytes(int port, bool sent, const uint8_t* data, size_t size) {
    const Micros now = clock_.Now();
    // After a byte at 1000, one at 6000 still joins its record (the gap is 5000), while one at
    // 6001 starts another. Size is tested before adding, so bytes that come singly make records of
    // at most 32.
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
    Record(port, "dtr", std::string(dtr ? "1" : "0") + " rts " + (rts ? "1" : "0"));
}

void Journal::LineBreak(int port, bool on) {
    FlushBytes();
    Record(port, "break", on ? "1" : "0");
}

void Journal::LineCarrier(int port, bool dcd) {
    FlushBytes();
    Record(port, "carrier", dcd ? "1" : "0");
}

void Journal::LineFormatChanged(int port, const LineFormat& f) {
    FlushBytes();
    std::string stop = std::to_string(f.stopBits);
    Record(port, "format", std::to_string(f.bitsPerSecond) + " " + std::to_string(f.dataBits) + f.parity + stop);
}

void Journal::LineServiced() {
    // Without this, the last bytes before a silence would stay in memory until the next event or
    // the end.
    if (!held_.empty() && clock_.Now() - heldLast_ > kRecordGap) FlushBytes();
}

}  // namespace pc
