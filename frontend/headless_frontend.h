// The front end with no terminal at all: the PC's screen lives only in its
// video buffer (and whatever reads it, such as the control socket), and
// keys come only from programs. Standard input and output may be anything.
#pragma once

#include <string>
#include <string_view>

#include "frontend/line_report.h"
#include "pc/frontend.h"

namespace frontend {

class HeadlessFrontEnd final : public pc::FrontEnd {
public:
    // Standard output may be a pipe nobody reads any more: SIGPIPE is
    // ignored until Restore. (The host's loop takes the termination
    // signals.)
    HeadlessFrontEnd();
    ~HeadlessFrontEnd() override;
    HeadlessFrontEnd(const HeadlessFrontEnd&) = delete;
    HeadlessFrontEnd& operator=(const HeadlessFrontEnd&) = delete;

    void Draw(const pc::VideoBuffer&) override {}
    void Poll(pc::FrontEndInput&, bool) override {}
    void Restore() override;
    void WriteStdout(std::string_view text) override;
    // A line's failure (refused, ended, waiting for a device ...) goes to
    // standard error as it happens, once for each new text: with no
    // terminal to give back, nothing would say it later.
    void LineStatusChanged(int port, const std::string& wiring, const pc::LineStatus& status) override;

private:
    bool restored_ = false;
    LineReport report_;
};

}  // namespace frontend
