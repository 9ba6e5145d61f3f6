/*
 * Puts listeners beside a line without changing what passes. Each call goes to the inner back end
 * first and is then told to the listeners in the order they were added. The one intervention is
 * the optional stop at once, where Transmit sets a flag that holds Receive back.
 */
#include "host/lines/line_tap.h"

namespace host::lines {

TappedLine::TappedLine(int port, std::unique_ptr<pc::LineBackEnd> inner) : port_(port), inner_(std::move(inner)) {}

void TappedLine::Transmit(uint8_t byte) {
    if (stopAtOnce_ && byte == stopByte_) stopped_ = true;
    if (stopAtOnce_ && byte == goByte_) stopped_ = false;
    inner_->Transmit(byte);
    for (auto* l : listeners_) l->LineBytes(port_, true, &byte, 1);
}

bool TappedLine::Receive(uint8_t& byte) {
    // While stopped, the inner line is not asked, so waiting bytes stay there and listeners hear
    // of them only once delivered.
    if (stopped_) return false;
    // Nobody listening, as nearly always: a call that costs the far side's
    // next byte no frame of its own.
    if (listeners_.empty()) return inner_->Receive(byte);
    if (!inner_->Receive(byte)) return false;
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

void TappedLine::SetFormat(const pc::LineFormat& format) {
    inner_->SetFormat(format);
    for (auto* l : listeners_) l->LineFormatChanged(port_, format);
}

pc::LineSignals TappedLine::Signals() {
    pc::LineSignals s = inner_->Signals();
    // Starting from -1, the first sample is told even without carrier (0 differs from -1); later
    // ones only on a change.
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

}  // namespace host::lines
