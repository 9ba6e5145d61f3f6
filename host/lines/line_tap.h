// A far side seen from beside the line: a LineBackEnd that hands every call
// to the real far side and tells its listeners what went by (bytes each
// way, DTR/RTS, breaks, carrier). The session journal is one listener; the
// control socket watches the line through another.
#pragma once

#include <memory>
#include <vector>

#include "pc/line.h"

namespace host::lines {

// What a tapped line tells; every call comes at the machine's time.
class LineListener {
public:
    virtual ~LineListener() = default;
    virtual void LineBytes(int port, bool sent, const uint8_t* data, size_t size) = 0;
    virtual void LineControl(int port, bool dtr, bool rts) = 0;
    virtual void LineBreak(int port, bool on) = 0;
    virtual void LineCarrier(int port, bool dcd) = 0;
    virtual void LineFormatChanged(int port, const pc::LineFormat& format) { (void)port, (void)format; }
    // Called when the far side is serviced, so that a listener can finish
    // what it holds back.
    virtual void LineServiced() {}
};

class TappedLine final : public pc::LineBackEnd {
public:
    // inner must already have its clock.
    TappedLine(int port, std::unique_ptr<pc::LineBackEnd> inner);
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
    void SetFormat(const pc::LineFormat& format) override;
    pc::LineSignals Signals() override;
    int WatchFd() const override { return inner_->WatchFd(); }
    void Service() override;
    pc::Micros NextDue() const override { return inner_->NextDue(); }
    void SetPaced(bool paced) override {
        LineBackEnd::SetPaced(paced);
        inner_->SetPaced(paced);
    }
    std::string Wiring() const override { return inner_->Wiring(); }
    pc::LineStatus Status() const override { return inner_->Status(); }

private:
    int port_;
    std::unique_ptr<pc::LineBackEnd> inner_;
    std::vector<LineListener*> listeners_;
    int dcd_ = -1;  // unknown until first sampled
    bool stopAtOnce_ = false, stopped_ = false;
    uint8_t stopByte_ = 0, goByte_ = 0;
};

}  // namespace host::lines
