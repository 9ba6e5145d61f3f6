// The main loop and its key table.
#pragma once

#include <cstdint>

extern uint8_t ExitRequested;
extern uint8_t TypedKeyFlag;
extern volatile uint8_t BreakRequested;
extern volatile uint8_t PrintScreenRequested;
extern uint8_t ShiftState;
// The local command running (its key's scan code, 0 for none), the last
// one to end, and how many have ended.
extern uint8_t LocalCommandKey;
extern uint8_t LastLocalCommandKey;
extern uint16_t LocalCommandsDone;

void MainLoop();
void MainLoopPass();
// The key-table action for an extended key's scan code.
void HandleExtendedKey(uint8_t scan);
