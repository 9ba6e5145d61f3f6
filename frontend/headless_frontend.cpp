/*
 * Passes text straight to descriptor 1 and reports line status on descriptor 2, drawing nothing.
 * The constructor sets SIGPIPE to ignored and Restore puts the saved action back, so in between a
 * write to a closed pipe returns an error instead of ending the process.
 */
#include "frontend/headless_frontend.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

namespace frontend {

namespace {

struct sigaction g_oldPipe;

}  // namespace

HeadlessFrontEnd::HeadlessFrontEnd() {
    // Standard output may be a pipe nobody reads any more.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_oldPipe);
}

HeadlessFrontEnd::~HeadlessFrontEnd() { Restore(); }

void HeadlessFrontEnd::Restore() {
    // The destructor comes here too: a second call must not overwrite a SIGPIPE action set since
    // the first.
    if (restored_) return;
    restored_ = true;
    sigaction(SIGPIPE, &g_oldPipe, nullptr);
}

void HeadlessFrontEnd::WriteStdout(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(1, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(size_t(n));
    }
}

void HeadlessFrontEnd::LineStatusChanged(int port, const std::string& wiring, const pc::LineStatus& status) {
    const std::string report = report_.Note(port, wiring, status);
    if (!report.empty() && ::write(2, report.data(), report.size()) < 0) {
        // standard error is gone: nobody to tell
    }
}

}  // namespace frontend
