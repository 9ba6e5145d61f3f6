// The scroll-back viewer.
#pragma once

#include <cstdint>

void ScrollBack(uint16_t lines);
