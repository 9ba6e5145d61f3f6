#include "pc/io_bus.h"

#include <algorithm>

namespace pc {

void IoBus::Map(uint16_t first, uint16_t count, IoDevice* device) {
    Unmap(device);
    ranges_.push_back({first, count, device});
    Rebuild();
}

void IoBus::Unmap(IoDevice* device) {
    ranges_.erase(std::remove_if(ranges_.begin(), ranges_.end(), [device](const Slot& r) { return r.device == device; }),
                  ranges_.end());
    Rebuild();
}

// Where ranges overlap, the first mapped answers.
void IoBus::Rebuild() {
    slot_.fill(0);
    for (size_t i = std::min<size_t>(ranges_.size(), 255); i-- > 0;) {
        const Slot& r = ranges_[i];
        for (unsigned port = r.first; port < kDecoded && port - r.first < r.count; ++port) slot_[port] = uint8_t(i + 1);
    }
}

}  // namespace pc
