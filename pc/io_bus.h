// The PC's I/O port space: devices claim ranges of ports; a read from an
// address with nothing behind it gives FFh (the floating data bus), a write
// there goes nowhere.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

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

    // The device answers ports first..first+count-1 until it is unmapped.
    void Map(uint16_t first, uint16_t count, IoDevice* device);
    void Unmap(IoDevice* device);

    uint8_t Read(uint16_t port) const {
        const Slot* s = Find(port);
        return s ? s->device->Read(uint16_t(port - s->first)) : kUnmapped;
    }
    void Write(uint16_t port, uint8_t value) const {
        if (const Slot* s = Find(port)) s->device->Write(uint16_t(port - s->first), value);
    }

private:
    struct Slot {
        uint16_t first = 0, count = 0;
        IoDevice* device = nullptr;
    };
    // The cards decode the low ten bits' space; each of its ports names its
    // range (one more than its index, 0 for none; at most 255 ranges), so finding a port's
    // device is one look.
    static constexpr unsigned kDecoded = 0x400;
    const Slot* Find(uint16_t port) const;
    void Rebuild();
    std::vector<Slot> ranges_;
    std::array<uint8_t, kDecoded> slot_{};
};

inline const IoBus::Slot* IoBus::Find(uint16_t port) const {
    if (port < kDecoded) return slot_[port] ? &ranges_[slot_[port] - 1u] : nullptr;
    for (const Slot& r : ranges_)
        if (port >= r.first && port - r.first < r.count) return &r;
    return nullptr;
}

}  // namespace pc
