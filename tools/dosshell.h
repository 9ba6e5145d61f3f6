// The DOS shell and command runner.
#pragma once

#include <string>

void RunDos(const std::string& tail);
