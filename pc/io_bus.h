// The PC's I/O port space: devices claim ranges of ports; a read from an
// address with nothing behind it gives FFh (the floating data bus), a write
// there goes nowhere.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

class IoDevice {
public:
    virtual ~IoDevice() = default;
    // offset: the port's distance from the start of the device's range.
    virtual uint8_t Read(uint16_t offset) = 0;
    virtual void Write(uint16_t offset, uint8_t value) = 0;
};

class IoBus {
public:
    static constexpr uint8_t kUnmapped = 0xFF;
    // As many ranges as the bus holds; mapping one more throws
    // std::length_error.
    static constexpr unsigned kMaxRanges = 15;

    IoBus();
    // The device answers ports first..first+count-1 until it is unmapped.
    void Map(uint16_t first, uint16_t count, IoDevice* device);
    void Unmap(IoDevice* device);

    uint8_t Read(uint16_t port) const {
        const Slot& s = Find(port);
        return s.device->Read(uint16_t(port - s.first));
    }
    void Write(uint16_t port, uint8_t value) const {
        const Slot& s = Find(port);
        s.device->Write(uint16_t(port - s.first), value);
    }

private:
    struct Slot {
        uint16_t first = 0, count = 0;
        IoDevice* device = nullptr;
    };
    // Slot 0 is the floating bus, which answers every port nobody claims;
    // the mapped ranges follow in the order they were mapped.
    std::array<Slot, kMaxRanges + 1> slots_;
    unsigned mapped_ = 0;
    // The cards decode the low ten bits' space; each of its ports names its
    // slot, so finding a port's device is one look.
    static constexpr unsigned kDecoded = 0x400;
    std::array<uint8_t, kDecoded> slotOf_{};
    const Slot& Find(uint16_t port) const;
    void Rebuild();
};

inline const IoBus::Slot& IoBus::Find(uint16_t port) const {
    if (port < kDecoded) return slots_[slotOf_[port]];
    for (unsigned i = 1; i <= mapped_; ++i)
        if (port >= slots_[i].first && port - slots_[i].first < slots_[i].count) return slots_[i];
    return slots_[0];
}

}  // namespace pc
