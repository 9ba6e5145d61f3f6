// The BIOS keyboard: a buffer of 16 key codes (character and scan code) and
// the shift flags byte. Front ends feed it; the program reads it through
// pc::KeyPressed, pc::ReadKey and pc::BiosShiftFlags.
#pragma once

#include <cstdint>
#include <deque>

namespace pc {

namespace shift {
constexpr uint8_t kRightShift = 0x01;
constexpr uint8_t kLeftShift = 0x02;
constexpr uint8_t kCtrl = 0x04;
constexpr uint8_t kAlt = 0x08;
}  // namespace shift

// BIOS scan codes of the extended keys the program knows.
namespace scan {
constexpr uint8_t kAltR = 19, kAltI = 23, kAltO = 24, kAltP = 25, kAltE = 18;
constexpr uint8_t kAltS = 31, kAltD = 32, kAltF = 33, kAltH = 35, kAltL = 38;
constexpr uint8_t kAltX = 45, kAltC = 46;
constexpr uint8_t kF1 = 59;  // F1..F10 = 59..68
constexpr uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77;
constexpr uint8_t kEnd = 79, kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;
constexpr uint8_t kShiftF1 = 84;  // ..93
constexpr uint8_t kCtrlF1 = 94;   // ..103
constexpr uint8_t kAltF1 = 104;   // ..113
constexpr uint8_t kCtrlLeft = 115, kCtrlRight = 116, kCtrlEnd = 117, kCtrlPgDn = 118;
constexpr uint8_t kCtrlHome = 119, kCtrlPgUp = 132;
}  // namespace scan

// The scan code of Alt with a letter ('a'..'z', either case), 0 if none.
uint8_t AltLetterScan(char letter);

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
    uint8_t shiftFlags = 0;

private:
    std::deque<KeyCode> buffer_;
    int pendingScan_ = -1;
};

}  // namespace pc
