// The BIOS key buffer and the CRT-style reading of extended keys.
#include "pc/keyboard.h"

namespace pc {

uint8_t AltLetterScan(char letter) {
    // Scan codes follow the key rows of the PC keyboard.
    static constexpr uint8_t kScan[26] = {
        30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // A..M
        49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // N..Z
    };
    if (letter >= 'a' && letter <= 'z') return kScan[letter - 'a'];
    if (letter >= 'A' && letter <= 'Z') return kScan[letter - 'A'];
    return 0;
}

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
