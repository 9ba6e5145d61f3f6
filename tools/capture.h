// The capture file and the one way in which output files are opened.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/pc.h"

extern pc::TextFile CaptureFile;
extern uint8_t CaptureOpen;

bool FileExists(std::string_view name);
bool OpenOutputFile(pc::TextFile& file, std::string_view name);
void ToggleCapture();
