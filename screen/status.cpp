#include "screen/status.h"

const char* const CommandMenu = "";
const char* const VersionIndicator = "";
const char* const TitleText = "";
uint8_t ShownShiftState = 255;

void ShowMessage(std::string_view, uint16_t) {}
std::string PromptLine(std::string_view) { return {}; }
void RefreshStatusLine() {}
uint8_t ReadShiftState() { return 0; }
