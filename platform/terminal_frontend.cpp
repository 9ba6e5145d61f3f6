/*
 * Writes text to standard output; drawing and polling do nothing, and colour is always reported.
 */
#include "platform/terminal_frontend.h"

#include <unistd.h>

namespace pc {

bool TerminalHasColours() { return true; }

TerminalFrontEnd::TerminalFrontEnd() = default;
TerminalFrontEnd::~TerminalFrontEnd() = default;
void TerminalFrontEnd::Draw(const VideoBuffer&) {}
void TerminalFrontEnd::Poll(Machine&) {}
void TerminalFrontEnd::WriteStdout(std::string_view text) {
    // Bypasses stdio's buffer; the explicit length means text needs no terminating NUL.
    if (::write(1, text.data(), text.size()) < 0) return;
}

}  // namespace pc
