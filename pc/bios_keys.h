// The PC keyboard as the BIOS reports it: the shift flags byte of INT 16h
// function 2 and the scan codes of the keys (IBM PC/AT, enhanced keyboard,
// US layout). An extended key reaches a program as character 0 and one of
// these scan codes; a character key as its character and its key's code.
#pragma once

#include <cstdint>

namespace pc {

// The shift flags byte (0040:0017).
namespace shift {
constexpr uint8_t kRightShift = 0x01;
constexpr uint8_t kLeftShift = 0x02;
constexpr uint8_t kCtrl = 0x04;
constexpr uint8_t kAlt = 0x08;
constexpr uint8_t kScrollLock = 0x10;
constexpr uint8_t kNumLock = 0x20;
constexpr uint8_t kCapsLock = 0x40;
constexpr uint8_t kInsert = 0x80;
}  // namespace shift

namespace scan {
// Keys that give a character as well as their code.
constexpr uint8_t kEsc = 0x01, kBackspace = 0x0E, kTab = 0x0F, kEnter = 0x1C, kSpace = 0x39;

// Alt with a letter: the letter key's own code.
constexpr uint8_t kAltQ = 16, kAltW = 17, kAltE = 18, kAltR = 19, kAltT = 20, kAltY = 21;
constexpr uint8_t kAltU = 22, kAltI = 23, kAltO = 24, kAltP = 25;
constexpr uint8_t kAltA = 30, kAltS = 31, kAltD = 32, kAltF = 33, kAltG = 34, kAltH = 35;
constexpr uint8_t kAltJ = 36, kAltK = 37, kAltL = 38;
constexpr uint8_t kAltZ = 44, kAltX = 45, kAltC = 46, kAltV = 47, kAltB = 48, kAltN = 49, kAltM = 50;
// Alt with the other character keys.
constexpr uint8_t kAltLeftBracket = 0x1A, kAltRightBracket = 0x1B, kAltSemicolon = 0x27;
constexpr uint8_t kAltQuote = 0x28, kAltBackquote = 0x29, kAltBackslash = 0x2B;
constexpr uint8_t kAltComma = 0x33, kAltPeriod = 0x34, kAltSlash = 0x35;
constexpr uint8_t kAlt1 = 120, kAlt2 = 121, kAlt3 = 122, kAlt4 = 123, kAlt5 = 124, kAlt6 = 125;
constexpr uint8_t kAlt7 = 126, kAlt8 = 127, kAlt9 = 128, kAlt0 = 129, kAltMinus = 130, kAltEquals = 131;
constexpr uint8_t kAltTab = 0xA5, kCtrlTab = 0x94;

// The function keys: ten in a row for each shift state, F11 and F12 after.
constexpr uint8_t kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63;
constexpr uint8_t kF6 = 64, kF7 = 65, kF8 = 66, kF9 = 67, kF10 = 68;
constexpr uint8_t kShiftF1 = 84, kShiftF2 = 85, kShiftF3 = 86, kShiftF4 = 87, kShiftF5 = 88;
constexpr uint8_t kShiftF6 = 89, kShiftF7 = 90, kShiftF8 = 91, kShiftF9 = 92, kShiftF10 = 93;
constexpr uint8_t kCtrlF1 = 94, kCtrlF2 = 95, kCtrlF3 = 96, kCtrlF4 = 97, kCtrlF5 = 98;
constexpr uint8_t kCtrlF6 = 99, kCtrlF7 = 100, kCtrlF8 = 101, kCtrlF9 = 102, kCtrlF10 = 103;
constexpr uint8_t kAltF1 = 104, kAltF2 = 105, kAltF3 = 106, kAltF4 = 107, kAltF5 = 108;
constexpr uint8_t kAltF6 = 109, kAltF7 = 110, kAltF8 = 111, kAltF9 = 112, kAltF10 = 113;
constexpr uint8_t kF11 = 133, kF12 = 134, kShiftF11 = 135, kShiftF12 = 136;
constexpr uint8_t kCtrlF11 = 137, kCtrlF12 = 138, kAltF11 = 139, kAltF12 = 140;

// The cursor and editing keys, plain, with Ctrl and with Alt.
constexpr uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kCenter = 76, kRight = 77;
constexpr uint8_t kEnd = 79, kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;
// The keypad's own keys (its digits share the codes above).
constexpr uint8_t kPadStar = 0x37, kPadMinus = 0x4A, kPadPlus = 0x4E;
constexpr uint8_t kCtrlLeft = 115, kCtrlRight = 116, kCtrlEnd = 117, kCtrlPgDn = 118;
constexpr uint8_t kCtrlHome = 119, kCtrlPgUp = 132, kCtrlUp = 141, kCtrlCenter = 143;
constexpr uint8_t kCtrlDown = 145, kCtrlIns = 146, kCtrlDel = 147;
constexpr uint8_t kAltHome = 151, kAltUp = 152, kAltPgUp = 153, kAltLeft = 155, kAltRight = 157;
constexpr uint8_t kAltEnd = 159, kAltDown = 160, kAltPgDn = 161, kAltIns = 162, kAltDel = 163;
}  // namespace scan

// The code of the key that types an ASCII character (32..126) on the US
// layout, shifted or not; 0 for any other character.
inline uint8_t CharacterKeyScan(int c) {
    static constexpr uint8_t kByAscii[95] = {
        0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
        0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
        0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
        0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
        0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
        0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
        0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
        0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
        0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
        0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
        0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
        0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
    };
    return c >= 32 && c <= 126 ? kByAscii[c - 32] : 0;
}

// The scan code of Alt with a letter ('a'..'z', either case), 0 if none.
inline uint8_t AltLetterScan(char letter) {
    bool isLetter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
    return isLetter ? CharacterKeyScan(letter) : 0;
}

}  // namespace pc
