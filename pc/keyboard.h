// The BIOS keyboard: a buffer of 16 key codes (character and scan code) and
// the shift flags byte. Front ends feed it; the program reads it through
// pc::KeyPressed, pc::ReadKey and pc::BiosShiftFlags.
#pragma once

#include <cstdint>
#include <deque>

#include "pc/bios_keys.h"

namespace pc {

struct KeyCode {
    uint8_t ch = 0;    // the character, 0 for an extended key
    uint8_t scan = 0;  // the BIOS scan code
};

class Keyboard {
public:
    static constexpr int kBufferSize = 16;
    // Puts a key into the buffer; a full buffer drops it (and beeps on a PC).
    bool Push(KeyCode key);
    bool HasKey() const;
    bool Full() const { return int(buffer_.size()) >= kBufferSize; }
    // The CRT-style read: an extended key gives 0, then its scan code.
    uint8_t TakeByte();
    void Clear();

    // The user's terminal has gone for good: nobody will type again. Once
    // the keys typed before are taken, every read that would wait gets at
    // once the next of the keys a user gives to decline whatever is asked:
    // N (no), Q (quit), Esc (cancel the line), Enter (end it), round and
    // round. So every question gives up within four reads and a line read
    // comes back empty. HasKey still tells of typed keys only, so that a
    // program asking the keyboard takes none of these for typing.
    void Disconnect() { disconnected_ = true; }
    bool Disconnected() const { return disconnected_; }
    uint8_t shiftFlags = 0;

private:
    std::deque<KeyCode> buffer_;
    int pendingScan_ = -1;
    bool disconnected_ = false;
    int nextDecline_ = 0;
};

}  // namespace pc
