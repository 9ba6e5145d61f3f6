#include "frontend/line_report.h"

namespace frontend {

std::string LineReport::Note(int port, const std::string& wiring, const pc::LineStatus& status) {
    std::string& told = failed_[port];
    if (status.text.empty()) return "";
    if (status.failure) {
        if (status.text == told) return "";
        told = status.text;
    } else {
        // Between two failures a line may be connecting again: only its
        // being connected is worth a line of its own.
        if (told.empty() || status.text.rfind("connected", 0) != 0) return "";
        told.clear();
    }
    return "brantel: COM" + std::to_string(port) + " (" + wiring + "): " + status.text + "\n";
}

}  // namespace frontend
