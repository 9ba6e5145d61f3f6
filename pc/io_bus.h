// The PC's I/O port space: devices claim ranges of ports; a read from an
// address with nothing behind it gives FFh (the floating data bus), a write
// there goes nowhere.
#pragma once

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

    uint8_t Read(uint16_t port) const;
    void Write(uint16_t port, uint8_t value) const;

private:
    struct Range {
        uint16_t first, count;
        IoDevice* device;
    };
    const Range* Find(uint16_t port) const;
    std::vector<Range> ranges_;
};

}  // namespace pc
