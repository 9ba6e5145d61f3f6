// The built-in Hayes-compatible modem.

#include "platform/line_modem.h"

namespace pc::line {

std::unique_ptr<LineBackEnd> MakeModemLine() { return nullptr; }

bool ParseDialString(const std::string& dial, std::string& host, std::string& port) {
    (void)dial, (void)host, (void)port;
    return false;
}

}  // namespace pc::line
