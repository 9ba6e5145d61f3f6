#include "frontend/headless_frontend.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

namespace frontend {

namespace {

volatile sig_atomic_t g_shutdown = 0;

void OnTermination(int) { g_shutdown = 1; }

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
struct sigaction g_old[std::size(kTerminationSignals)];
struct sigaction g_oldPipe;

}  // namespace

HeadlessFrontEnd::HeadlessFrontEnd() {
    g_shutdown = 0;
    struct sigaction sa {};
    sa.sa_handler = OnTermination;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i) sigaction(kTerminationSignals[i], &sa, &g_old[i]);
    // Standard output may be a pipe nobody reads any more.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_oldPipe);
}

HeadlessFrontEnd::~HeadlessFrontEnd() { Restore(); }

void HeadlessFrontEnd::Restore() {
    if (restored_) return;
    restored_ = true;
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i) sigaction(kTerminationSignals[i], &g_old[i], nullptr);
    sigaction(SIGPIPE, &g_oldPipe, nullptr);
}

void HeadlessFrontEnd::Poll(pc::FrontEndInput& input, bool) {
    if (g_shutdown) {
        g_shutdown = 0;
        input.RequestShutdown();
    }
}

void HeadlessFrontEnd::WriteStdout(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(1, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(size_t(n));
    }
}

}  // namespace frontend
