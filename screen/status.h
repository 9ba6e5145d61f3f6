// The status line below the terminal window: the command menu, the key
// labels, the title, messages and prompts.
#pragma once

#include <cstdint>
#include <string_view>

#include "main/counted_string.h"

constexpr uint8_t StatusAttribute = 0x70;
extern const char* const CommandMenu;
extern const char* const VersionIndicator;
extern const char* const TitleText;

extern uint8_t ShownShiftState;

void ShowMessage(std::string_view text, uint16_t toneMs);
CountedString PromptLine(std::string_view prompt);
void RefreshStatusLine();
uint8_t ReadShiftState();
