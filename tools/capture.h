// The capture file and the one way in which output files are opened.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pc.h"

extern pc::TextFile CaptureFile;
extern uint8_t CaptureOpen;

bool FileExists(const std::string& name);
bool OpenOutputFile(pc::TextFile& file, const std::string& name);
void ToggleCapture();
