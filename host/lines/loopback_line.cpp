// A loopback plug on the line.

#include "host/lines/back_ends.h"
#include "host/lines/fd_io.h"

namespace host::lines {

namespace {

// What the plug holds while the UART is not taking it.
constexpr size_t kLoopLimit = 64 * 1024;

// A loopback plug: TX to RX, DTR to DSR and DCD, RTS to CTS.
class LoopbackLine final : public pc::LineBackEnd {
public:
    void Transmit(uint8_t byte) override {
        if (looped_.Size() < kLoopLimit) looped_.Push(byte);
    }
    bool Receive(uint8_t& byte) override { return looped_.Pop(byte); }
    void SetControlLines(bool dtr, bool rts) override {
        dtr_ = dtr;
        rts_ = rts;
    }
    pc::LineSignals Signals() override { return {rts_, dtr_, dtr_, false}; }

private:
    ByteQueue looped_;
    bool dtr_ = false, rts_ = false;
};

}  // namespace

std::unique_ptr<pc::LineBackEnd> MakeLoopbackLine() { return std::make_unique<LoopbackLine>(); }

}  // namespace host::lines
