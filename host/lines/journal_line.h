// A far side seen from beside the line: a LineBackEnd that hands every call
// to the real far side and tells its listeners what went by (bytes each
// way, DTR/RTS, breaks, carrier). The session journal is one listener; the
// control socket watches the line through another.
//
// The journal's format (one record a line, fields separated by one space):
//
//   TIME PORT EVENT [DATA]
//
//   TIME   microseconds since the program started, decimal
//   PORT   COM1..COM4, or - for the program's own start and end
//   EVENT  start  DATA: the local date and time, ISO 8601 (PORT is -)
//          end    the program has ended (PORT is -)
//          recv   DATA: bytes the PC received from the far side, in hex
//          send   DATA: bytes the PC sent to the far side, in hex
//          dtr    DATA: 0 or 1, then "rts" and 0 or 1 (the UART's MCR)
//          carrier DATA: 0 or 1 (the far side's DCD)
//          break  DATA: 1 when the PC starts a break, 0 when it ends it
//          format DATA: bits per second and the character format, e.g. 9600 8N1
//
// Bytes that follow one another in the same direction within a few
// milliseconds share one record of up to 32 bytes, stamped with the time of
// the first. Lines starting with # are comments. A file may hold several
// sessions one after another, each from its start to its end record.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pc/line.h"

namespace pc {

// What a tapped line tells; every call comes at the machine's time.
class LineListener {
public:
    virtual ~LineListener() = default;
    virtual void LineBytes(int port, bool sent, const uint8_t* data, size_t size) = 0;
    virtual void LineControl(int port, bool dtr, bool rts) = 0;
    virtual void LineBreak(int port, bool on) = 0;
    virtual void LineCarrier(int port, bool dcd) = 0;
    virtual void LineFormatChanged(int port, const LineFormat& format) { (void)port, (void)format; }
    // Called when the far side is serviced, so that a listener can finish
    // what it holds back.
    virtual void LineServiced() {}
};

class TappedLine final : public LineBackEnd {
public:
    // inner must already have its clock.
    TappedLine(int port, std::unique_ptr<LineBackEnd> inner);
    void AddListener(LineListener* listener) { listeners_.push_back(listener); }
    // A far side that stops sending the moment the PC sends stop, and goes
    // on when it sends go: the host at the end of a line of unbounded
    // speed, where nothing is in flight when the PC's flow control acts.
    void StopAtOnce(uint8_t stop, uint8_t go) {
        stopByte_ = stop;
        goByte_ = go;
        stopAtOnce_ = true;
    }

    void Transmit(uint8_t byte) override;
    bool Receive(uint8_t& byte) override;
    void SetControlLines(bool dtr, bool rts) override;
    void SetBreak(bool on) override;
    void SetFormat(const LineFormat& format) override;
    LineSignals Signals() override;
    int WatchFd() const override { return inner_->WatchFd(); }
    void Service() override;
    Micros NextDue() const override { return inner_->NextDue(); }
    std::string Wiring() const override { return inner_->Wiring(); }
    LineStatus Status() const override { return inner_->Status(); }

private:
    int port_;
    std::unique_ptr<LineBackEnd> inner_;
    std::vector<LineListener*> listeners_;
    int dcd_ = -1;  // unknown until first sampled
    bool stopAtOnce_ = false, stopped_ = false;
    uint8_t stopByte_ = 0, goByte_ = 0;
};

// The session journal: records what tapped lines tell, in the format above.
class Journal final : public LineListener {
public:
    // Opens path for appending and writes the start record; null and a
    // reason when it cannot be opened.
    static std::unique_ptr<Journal> Open(const std::string& path, const Clock& clock, std::string& reason);
    // Writes what is held back and the end record.
    ~Journal() override;

    void LineBytes(int port, bool sent, const uint8_t* data, size_t size) override;
    void LineControl(int port, bool dtr, bool rts) override;
    void LineBreak(int port, bool on) override;
    void LineCarrier(int port, bool dcd) override;
    void LineFormatChanged(int port, const LineFormat& format) override;
    void LineServiced() override;

private:
    Journal(FILE* file, const Clock& clock) : file_(file), clock_(clock) {}
    void Record(int port, const char* event, const std::string& data);
    void Record(Micros at, int port, const char* event, const std::string& data);
    void FlushBytes();

    FILE* file_;
    const Clock& clock_;
    // Bytes held back to share one record.
    int heldPort_ = 0;
    bool heldSent_ = false;
    Micros heldSince_ = 0, heldLast_ = 0;
    std::vector<uint8_t> held_;
};

}  // namespace pc
