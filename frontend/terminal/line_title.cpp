#include "frontend/terminal/line_title.h"

namespace frontend {

std::string LineTitle(int port, const std::string& wiring, const std::string& state, std::string_view help,
                      std::size_t width) {
    const std::string name = "BRANTEL " BRANTEL_VERSION;
    if (port <= 0) return name + std::string(help);
    std::string line = " COM" + std::to_string(port) + (wiring.empty() ? "" : " " + wiring);
    const std::string said = state.empty() ? "" : ": " + state;
    const std::size_t keep = width > name.size() + said.size() + 12 ? width - name.size() - said.size() : 12;
    if (line.size() > keep) line = line.substr(0, keep - 3) + "...";
    std::string title = name + line + said;
    if (title.size() <= width && help.size() <= width - title.size()) title += help;
    return title.substr(0, width);
}

}  // namespace frontend
