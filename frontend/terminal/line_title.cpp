#include "frontend/terminal/line_title.h"

#include <cstdint>
#include <vector>

namespace frontend {

namespace {

// A title is plain text: a control character (C0, DEL, and C1 whether as a
// byte or as U+0080..U+009F) or a byte that is no UTF-8 becomes '?', so that
// nothing from the line's wiring or its far side ends the title's sequence
// early or starts another.
std::string PlainText(std::string_view s) {
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};  // by length: no overlong forms
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = uint8_t(s[i]);
        const std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        bool ok = n > 0 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto x = uint8_t(s[i + k]);
            ok = (x & 0xC0) == 0x80;
            c = c << 6 | (x & 0x3F);
        }
        ok = ok && c >= kLeast[n] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (!ok) {
            out += '?';
            ++i;
            continue;
        }
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            out += '?';
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    return out;
}

}  // namespace

// A wiring told shorter, so that the title keeps its help: an exec: line's
// command by its base name ("exec:/opt/host/bin/orders -x" is "exec:orders
// -x"), and then without the "exec:".
std::vector<std::string> ShorterWirings(const std::string& wiring) {
    std::vector<std::string> shorter;
    constexpr std::string_view kExec = "exec:";
    if (wiring.rfind(kExec, 0) != 0) return shorter;
    std::string command = wiring.substr(kExec.size());
    const std::size_t end = command.find(' ');
    const std::size_t slash = command.rfind('/', end == std::string::npos ? std::string::npos : end);
    if (slash != std::string::npos && slash + 1 < (end == std::string::npos ? command.size() : end))
        command.erase(0, slash + 1);
    shorter.push_back(std::string(kExec) + command);
    shorter.push_back(command);
    return shorter;
}

std::string LineTitle(int port, const std::string& wiring, const std::string& settings, const std::string& state,
                      std::string_view help, std::size_t width) {
    const std::string name = "BRANTEL " BRANTEL_VERSION;
    if (port <= 0) return name + std::string(help);
    const std::string com = " COM" + std::to_string(port);
    const std::string said = (settings.empty() ? "" : " " + settings) + (state.empty() ? "" : ": " + state);
    auto titled = [&](const std::string& w) { return name + com + (w.empty() ? "" : " " + w) + said; };
    // Whole with its help, or with the wiring told shorter.
    std::vector<std::string> wirings{wiring};
    for (std::string& w : ShorterWirings(wiring)) wirings.push_back(std::move(w));
    for (const std::string& w : wirings)
        if (const std::string title = titled(w); title.size() + help.size() <= width)
            return PlainText(title + std::string(help));
    // The wiring cut short; the help goes before the wiring is cut below
    // twelve characters, the wiring before the state.
    std::string line = com + (wiring.empty() ? "" : " " + wiring);
    constexpr std::size_t kLeast = 12;
    const std::size_t fixed = name.size() + said.size();
    if (fixed + help.size() + com.size() + 1 + kLeast <= width) {
        const std::size_t room = width - fixed - help.size() - com.size() - 1;
        const std::string& w = wirings.back();
        return PlainText(name + com + " " + (w.size() > room ? w.substr(0, room - 3) + "..." : w) + said +
                         std::string(help));
    }
    const std::size_t keep = width > fixed + kLeast ? width - fixed : kLeast;
    if (line.size() > keep) line = line.substr(0, keep - 3) + "...";
    std::string title = name + line + said;
    if (title.size() <= width && help.size() <= width - title.size()) title += help;
    return PlainText(std::string_view(title).substr(0, width));
}

std::string LineSettings(const pc::LineStatus& status) {
    std::string settings = status.format.Text();
    if (!settings.empty() && status.confirmed) settings += *status.confirmed ? " confirmed" : " not confirmed";
    return settings;
}

}  // namespace frontend
