// The BIOS key buffer and the CRT-style reading of extended keys.
#include "pc/keyboard.h"

namespace pc {

bool Keyboard::Push(KeyCode key) {
    if (Full()) return false;
    buffer_.push_back(key);
    return true;
}

bool Keyboard::HasKey() const { return pendingScan_ >= 0 || !buffer_.empty(); }

uint8_t Keyboard::TakeByte() {
    if (pendingScan_ >= 0) {
        uint8_t scan = uint8_t(pendingScan_);
        pendingScan_ = -1;
        return scan;
    }
    if (buffer_.empty()) return 0;
    KeyCode key = buffer_.front();
    buffer_.pop_front();
    if (key.ch == 0) pendingScan_ = key.scan;
    return key.ch;
}

void Keyboard::Clear() {
    buffer_.clear();
    pendingScan_ = -1;
}

}  // namespace pc
