#include "pc/io_bus.h"

#include <algorithm>

namespace pc {

void IoBus::Map(uint16_t first, uint16_t count, IoDevice* device) {
    Unmap(device);
    ranges_.push_back({first, count, device});
}

void IoBus::Unmap(IoDevice* device) {
    ranges_.erase(std::remove_if(ranges_.begin(), ranges_.end(), [device](const Range& r) { return r.device == device; }),
                  ranges_.end());
}

const IoBus::Range* IoBus::Find(uint16_t port) const {
    for (const Range& r : ranges_)
        if (port >= r.first && port - r.first < r.count) return &r;
    return nullptr;
}

uint8_t IoBus::Read(uint16_t port) const {
    const Range* r = Find(port);
    return r ? r->device->Read(uint16_t(port - r->first)) : kUnmapped;
}

void IoBus::Write(uint16_t port, uint8_t value) const {
    if (const Range* r = Find(port)) r->device->Write(uint16_t(port - r->first), value);
}

}  // namespace pc
