// Host functions (ESC "F" and one more character): printer control, local
// echo, the saved cursor, key programming and transparent print.
#pragma once

#include <cstdint>
#include "main/counted_string.h"

constexpr int KeyCount = 20;
constexpr int KeyStringMax = 80;

// KeyStrings[1..10] for F1..F10, [11..20] for Shift-F1..Shift-F10.
extern CountedString KeyStrings[KeyCount + 1];
extern uint8_t KeyLabelsShown;
extern uint8_t LocalEcho;
extern int16_t PrintCopies;

void ClearKeyStrings();
void HostFunction();
void TransparentPrint();
