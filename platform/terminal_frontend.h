// The front end in the user's terminal: draws the video buffer with
// terminfo and UTF-8, and turns the terminal's key reports into BIOS keys.
#pragma once

#include "platform/frontend.h"

namespace pc {

// Whether the user's terminal shows colours; looks at terminfo only and
// leaves the terminal alone.
bool TerminalHasColours();

class TerminalFrontEnd : public FrontEnd {
public:
    TerminalFrontEnd();
    ~TerminalFrontEnd() override;
    void Draw(const VideoBuffer& video) override;
    void Poll(Machine& machine) override;
    void WriteStdout(std::string_view text) override;
};

}  // namespace pc
