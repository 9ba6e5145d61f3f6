// A source of the host's event loop beside the machine and its front end
// (the control server, say): descriptors to watch, a time it next needs a
// turn, a turn that serves what is ready, and word of each frame drawn.
#pragma once

#include <vector>

#include "pc/clock.h"
#include "pc/frontend.h"

namespace pc {

// A descriptor a source waits on, and for what.
struct WatchedFd {
    int fd;
    bool read = true;
    bool write = false;
};

class EventSource {
public:
    virtual ~EventSource() = default;
    // Appends the descriptors whose readiness needs a turn.
    virtual void Watch(std::vector<WatchedFd>& fds) const = 0;
    // How long from now until it needs a turn with nothing ready; kNever
    // when it needs none.
    virtual Micros NextTurnIn() const { return kNever; }
    // A turn: ready tells whether a wait saw one of its descriptors ready
    // (a source may find nothing to do all the same). input is the
    // machine's keyboard and its shutdown.
    virtual void Serve(FrontEndInput& input, bool ready) = 0;
    // The machine has just drawn a frame of the video buffer.
    virtual void FrameDrawn() {}
};

}  // namespace pc
