// The serial cards on the bus: each wired COM port's UART at its base
// address and IRQ, the 8259's ports, the IRQ lines the cards drive, and the
// servicing of the far sides (which the host's event loop asks for after
// a wait).
#include <algorithm>

#include "pc/serial_cards.h"

#include "pc/com_ports.h"

namespace pc {

void Machine::PlacePorts() {
    for (int i = 0; i < 4; ++i) {
        uint8_t sharers = 0;
        for (int j = 0; j < 4; ++j)
            if (kComIrqs[j] == kComIrqs[i]) sharers = uint8_t(sharers | 1u << j);
        ports_[i] = Port{kComBases[i], kComIrqs[i], nullptr, nullptr, sharers};
    }
}

void Machine::WirePort(int port, std::unique_ptr<LineBackEnd> line) {
    if (port < 1 || port > 4) return;
    Port& p = ports_[port - 1];
    if (p.device) bus_.Unmap(p.device.get());
    p.device.reset();
    NoteCardOutput(port - 1, false);
    p.uart.reset();
    if (line) {
        line->AttachClock(clock_.get());
        line->SetPaced(config_.receive.Paced());
        p.uart = std::make_unique<Uart8250>(*clock_, std::move(line));
        p.uart->SetReceivePacing(config_.receive);
        p.device = std::make_unique<SerialPortDevice>(*this, *p.uart, port);
        bus_.Map(p.base, 8, p.device.get());
    }
    if (port == linePort_) UseLinePort(port);
    std::array<uint16_t, 4> bases{};
    for (int i = 0; i < 4; ++i) bases[i] = ports_[i].uart ? ports_[i].base : 0;
    bda_.ListSerialPorts(bases);
    ServiceBy(0);
}

Uart8250* Machine::PortUart(int port) {
    if (port < 1 || port > 4) return nullptr;
    return ports_[port - 1].uart.get();
}

// The card of the program's line takes nearly every port access: it is
// decoded ahead of the bus.
uint8_t Machine::In(uint16_t port) {
    CheckPoint();
    return ReadPort(port);
}

uint8_t Machine::ReadPort(uint16_t port) {
    if (const unsigned r = unsigned(port - lineCardBase_); r < 8) return lineCard_->Read(uint16_t(r));
    return ReadBus(port);
}

// The other ports, in a call of their own: what inlines a port access is
// then the line card's decode alone.
uint8_t Machine::ReadBus(uint16_t port) { return bus_.Read(port); }

void Machine::WriteBus(uint16_t port, uint8_t value) { bus_.Write(port, value); }

void Machine::Out(uint16_t port, uint8_t value) {
    CheckPoint();
    WritePort(port, value);
}

void Machine::WritePort(uint16_t port, uint8_t value) {
    NoteActivity();
    if (const unsigned r = unsigned(port - lineCardBase_); r < 8)
        lineCard_->Write(uint16_t(r), value);
    else
        WriteBus(port, value);
}

void Machine::UseLinePort(int port) {
    linePort_ = port;
    const Port& p = ports_[port - 1];
    lineCard_ = p.device.get();
    lineCardBase_ = lineCard_ ? p.base : kNoLineCard;
}

// Two cards may share an IRQ (COM1 and COM3 on 4, COM2 and COM4 on 3):
// the line is high while either drives it.
void Machine::CardOutput(int port, bool level) {
    NoteCardOutput(port - 1, level);
    DriveIrqLine(ports_[port - 1]);
}

void Machine::NoteCardOutput(int index, bool level) {
    const auto bit = uint8_t(1u << index);
    cardOutputs_ = uint8_t(level ? cardOutputs_ | bit : cardOutputs_ & ~bit);
}

void Machine::DriveIrqLine(const Port& p) {
    const bool line = cardOutputs_ & p.sharers;
    pic_.SetLine(p.irq, line);
    // Only a rising line latches a request.
    if (line) Attend();
}

// Every card's output first, then each line once, so that two cards
// changing together make no edge their sum does not.
void Machine::SampleIrqLines() {
    for (int i = 0; i < 4; ++i)
        if (ports_[i].uart) {
            SerialPortDevice& d = *ports_[i].device;
            d.irqLevel = ports_[i].uart->IrqLine();
            NoteCardOutput(i, d.irqLevel);
        }
    for (int i = 0; i < 4; ++i)
        if (!(ports_[i].sharers & ((1u << i) - 1))) DriveIrqLine(ports_[i]);
}

void Machine::ServiceLines() {
    inService_ = true;
    for (auto& p : ports_)
        if (p.uart) {
            p.uart->Line().Service();
            p.uart->LineActivity();
            p.uart->Service();
        }
    SampleIrqLines();
    inService_ = false;
}

// Far sides are serviced when their descriptor was readable (bit i for
// COMi+1), when they say they are due, and those with a descriptor every few
// milliseconds even when it has not become readable; then their UARTs (all
// of them after a real wait, else those that are due) and the IRQ lines.
void Machine::ServicePorts(Micros now, uint32_t readablePorts, bool everyUart) {
    const bool watchDue = now - lastRealService_ >= kRealServiceInterval;
    if (watchDue) lastRealService_ = now;
    for (int i = 0; i < 4; ++i) {
        Port& p = ports_[i];
        if (!p.uart) continue;
        LineBackEnd& line = p.uart->Line();
        if ((readablePorts & (1u << i)) || (watchDue && line.WatchFd() >= 0) || line.NextDue() <= now) {
            line.Service();
            p.uart->LineActivity();
        }
        if (everyUart || p.uart->NextDue() <= now) p.uart->Service();
    }
    SampleIrqLines();
}

Machine::PortsDue Machine::DueOfPorts() const {
    PortsDue due;
    for (auto& p : ports_) {
        if (!p.uart) continue;
        due.receive = std::min(due.receive, p.uart->ReceiveDue());
        due.other = std::min({due.other, p.uart->TransmitDue(), p.uart->Line().NextDue()});
        due.watched = due.watched || p.uart->Line().WatchFd() >= 0;
    }
    return due;
}

void Machine::WatchedLines(std::vector<LineWatch>& out) const {
    for (int i = 0; i < 4; ++i) {
        const Port& p = ports_[i];
        if (!p.uart || p.uart->Line().WatchFd() < 0 || p.uart->ReceivePending()) continue;
        out.push_back({i + 1, p.uart->Line().WatchFd()});
    }
}

void Machine::ServeLines(uint32_t readablePorts) {
    SampleClock();
    inService_ = true;
    ServicePorts(Now(), readablePorts, true);
    inService_ = false;
    ServiceBy(0);
}

}  // namespace pc
