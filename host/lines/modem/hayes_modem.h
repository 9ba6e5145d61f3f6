// The built-in Hayes-compatible modem (a line back end that dials TCP).
#pragma once

#include <memory>
#include <string>

#include "pc/line.h"

namespace pc::line {

std::unique_ptr<LineBackEnd> MakeModemLine();

}  // namespace pc::line
