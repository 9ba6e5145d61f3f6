// The devices the machine puts on its bus: the 8259's two ports and a COM
// port's UART. For the machine's own files only.
#pragma once

#include "pc/machine.h"

namespace pc {

// The 8259's two ports on the bus.
class Machine::PicDevice final : public IoDevice {
public:
    explicit PicDevice(Machine& m) : m_(m), pic_(m.pic_) {}
    uint8_t Read(uint16_t offset) override { return offset ? pic_.ReadMask() : pic_.InService(); }
    // A new mask or an end of interrupt may let a request through.
    void Write(uint16_t offset, uint8_t value) override {
        if (offset)
            pic_.WriteMask(value);
        else
            pic_.WriteCommand(value);
        m_.Attend();
    }

private:
    Machine& m_;
    Pic8259& pic_;
};

// A COM port's UART on the bus. Every access may change its interrupt
// output, and may change when it or its far side has something to do next
// (room for the next character, a new speed, a character to send, DTR).
class Machine::SerialPortDevice final : public IoDevice {
public:
    SerialPortDevice(Machine& m, Uart8250& uart, int port)
        : m_(m), uart_(uart), port_(port), unpaced_(!m.config_.receive.Paced()) {}
    // The registers a handler reads for every character are answered
    // without a frame of this call's own; what changes the interrupt
    // output goes on in calls of their own.
    uint8_t Read(uint16_t offset) override {
        switch (offset) {
            case uart::kRbrThr:
                if (!uart_.DivisorLatched()) return ReadReceiver();
                break;
            case uart::kIer:
                if (!uart_.DivisorLatched()) return uart_.Ier();
                break;
            case uart::kIir: {
                // Reading IIR clears only a transmitter cause.
                const uint8_t v = uart_.ReadIir();
                return v == uart::kIirThre ? TookTransmitterCause() : v;
            }
            default:
                break;
        }
        return ReadOther(offset);
    }
    void Write(uint16_t offset, uint8_t value) override {
        // The interrupt enables and the scratch register touch neither the
        // line nor its timing.
        if (offset == uart::kIer && !uart_.DivisorLatched()) {
            uart_.WriteIer(value);
            SampleIrq();
            if (unpaced_) TakeNextCharacter();
            return;
        }
        uart_.Write(uint8_t(offset), value);
        SampleIrq();
        if (offset == uart::kScr) return;
        // The port whose modem-control lines the program raises is the
        // line the user is told about.
        if (offset == uart::kMcr && (value & (uart::kMcrDtr | uart::kMcrOut2))) m_.UseLinePort(port_);
        m_.ServiceBy(std::min(uart_.NextDue(), uart_.Line().NextDue()));
    }
    // The card's interrupt output as last seen on the bus.
    bool irqLevel = false;

private:
    // IIR gave the transmitter's cause, and so took it.
    [[gnu::noinline]] uint8_t TookTransmitterCause() {
        SampleIrq();
        if (unpaced_) TakeNextCharacter();
        return uart::kIirThre;
    }
    // The registers read now and then, and the divisor latch.
    [[gnu::noinline]] uint8_t ReadOther(uint16_t offset) {
        const uint8_t v = uart_.Read(uint8_t(offset));
        // Reading LSR clears the line errors, MSR the deltas; the other
        // registers change nothing.
        if (offset == uart::kLsr || offset == uart::kMsr) SampleIrq();
        return v;
    }
    // Room for the next character: one that is due comes in now, after
    // the interrupt output has dropped for the one just read.
    [[gnu::noinline]] uint8_t ReadReceiver() {
        const uint8_t v = uart_.ReadRbr();
        SampleIrq();
        TakeNextCharacter();
        return v;
    }
    // The receiver may take its next character: RBR has been read, or,
    // unpaced, the transmitter's interrupt it gives way to has been taken
    // or disabled. Called with the interrupt output sampled.
    void TakeNextCharacter() {
        // Only the receiver's next slot can have moved; while the line
        // flows the receiver holds it until RBR is read, and has none.
        const Micros due = uart_.ServiceReceiver();
        // A character coming in adds a cause and takes none away, so only
        // an output that is low can change.
        if (!irqLevel) SampleIrq();
        if (due != kNever) m_.ServiceBy(due);
    }
    // Only a change of this card's output can change its IRQ line.
    void SampleIrq() {
        const bool level = uart_.IrqLine();
        if (level == irqLevel) return;
        irqLevel = level;
        m_.CardOutput(port_, level);
    }

    Machine& m_;
    Uart8250& uart_;
    int port_;
    bool unpaced_;
};

}  // namespace pc
