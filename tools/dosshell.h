// The DOS shell and command runner.
#pragma once

#include <string_view>

void RunDos(std::string_view tail);
