/*
 * Keeps the claimed ranges in mapping order and rebuilds the port table on every change, so that
 * accesses below 400h need no search.
 */
#include "pc/io_bus.h"

#include <algorithm>
#include <stdexcept>

namespace pc {

namespace {

class FloatingBus final : public IoDevice {
public:
    uint8_t Read(uint16_t) override { return IoBus::kUnmapped; }
    void Write(uint16_t, uint8_t) override {}
};

FloatingBus floatingBus;

}  // namespace

IoBus::IoBus() { slots_[0] = {0, 0, &floatingBus}; }

void IoBus::Map(uint16_t first, uint16_t count, IoDevice* device) {
    // A device holds one range at a time; remapping frees its old slot first, even on a full bus.
    Unmap(device);
    if (mapped_ == kMaxRanges) throw std::length_error("the I/O bus holds no more ranges");
    slots_[++mapped_] = {first, count, device};
    Rebuild();
}

void IoBus::Unmap(IoDevice* device) {
    auto* end = std::remove_if(slots_.begin() + 1, slots_.begin() + 1 + mapped_,
                               [device](const Slot& r) { return r.device == device; });
    mapped_ = unsigned(end - (slots_.begin() + 1));
    Rebuild();
}

// Where ranges overlap, the first mapped answers.
void IoBus::Rebuild() {
    slotOf_.fill(0);
    // Goes from last to first so that earlier ranges overwrite later ones: if slots 1 and 2 both
    // cover 3F8h, 1 stays.
    for (unsigned i = mapped_; i > 0; --i) {
        const Slot& r = slots_[i];
        for (unsigned port = r.first; port < kDecoded && port - r.first < r.count; ++port) slotOf_[port] = uint8_t(i);
    }
}

}  // namespace pc
