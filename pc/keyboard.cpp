// The BIOS key buffer and the CRT-style reading of extended keys.
#include "pc/keyboard.h"

#include <iterator>

namespace pc {

namespace {

// What a keyboard without a user answers, in turn: each gives up at one of
// the questions a program asks (a Y/N question, a menu of letters with Q,
// a line being typed), the others are taken there as a key that asks again
// or is typed and then cancelled.
constexpr uint8_t kDeclineKeys[] = {'N', 'Q', 27 /* Esc */, 13 /* Enter */};

}  // namespace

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
    if (buffer_.empty() && disconnected_) {
        const uint8_t key = kDeclineKeys[nextDecline_];
        nextDecline_ = (nextDecline_ + 1) % int(std::size(kDeclineKeys));
        return key;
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
