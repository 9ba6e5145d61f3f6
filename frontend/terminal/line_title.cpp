#include "frontend/terminal/line_title.h"

#include <cstdint>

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
    return PlainText(std::string_view(title).substr(0, width));
}

}  // namespace frontend
