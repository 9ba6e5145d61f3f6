// A far side that hands everything on to the one it wraps, for tests that
// watch or shape a real line: a subclass overrides only what it watches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/line.h"

namespace pc {

class ForwardingLine : public LineBackEnd {
public:
    explicit ForwardingLine(std::unique_ptr<LineBackEnd> inner) : inner_(std::move(inner)) {}

    void Transmit(uint8_t byte) override { Inner().Transmit(byte); }
    bool Receive(uint8_t& byte) override { return Inner().Receive(byte); }
    void SetControlLines(bool dtr, bool rts) override { Inner().SetControlLines(dtr, rts); }
    void SetBreak(bool on) override { Inner().SetBreak(on); }
    void SetFormat(const LineFormat& format) override { Inner().SetFormat(format); }
    LineSignals Signals() override { return Inner().Signals(); }
    int WatchFd() const override { return Inner().WatchFd(); }
    void Service() override { Inner().Service(); }
    Micros NextDue() const override { return Inner().NextDue(); }
    void SetPaced(bool paced) override {
        LineBackEnd::SetPaced(paced);
        inner_->SetPaced(paced);
    }
    std::string Wiring() const override { return Inner().Wiring(); }
    LineStatus Status() const override { return Inner().Status(); }

protected:
    // The wrapped line, given the machine's clock on first use.
    LineBackEnd& Inner() const {
        if (!attached_) {
            inner_->AttachClock(clock_);
            attached_ = true;
        }
        return *inner_;
    }

private:
    std::unique_ptr<LineBackEnd> inner_;
    mutable bool attached_ = false;
};

}  // namespace pc
