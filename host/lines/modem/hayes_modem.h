// The built-in Hayes-compatible modem (a line back end that dials TCP).
#pragma once

#include <memory>
#include <string>

#include "pc/line.h"

namespace host::modem {

std::unique_ptr<pc::LineBackEnd> MakeModemLine();

}  // namespace host::modem
