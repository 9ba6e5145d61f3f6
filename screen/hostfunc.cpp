#include "screen/hostfunc.h"

std::string KeyStrings[KeyCount + 1];
uint8_t KeyLabelsShown = 0;
uint8_t LocalEcho = 0;
int16_t PrintCopies = 1;

void ClearKeyStrings() {}
void HostFunction() {}
void TransparentPrint() {}
