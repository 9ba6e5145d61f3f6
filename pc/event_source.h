// A source of the host's event loop beside the machine and its front end
// (a control server, say): descriptors to watch, a time it next needs a
// turn, and a turn that serves what is readable.
#pragma once

#include <vector>

#include "pc/clock.h"
#include "pc/frontend.h"

namespace pc {

class EventSource {
public:
    virtual ~EventSource() = default;
    // Appends the descriptors whose readability needs a turn.
    virtual void Watch(std::vector<int>& fds) const = 0;
    // How long from now until it needs a turn with nothing readable;
    // kNever when it needs none.
    virtual Micros NextTurnIn() const { return kNever; }
    // A turn: readable tells whether a wait saw one of its descriptors
    // readable (a source may find nothing to read all the same). input is
    // the machine's keyboard and its shutdown.
    virtual void Serve(FrontEndInput& input, bool readable) = 0;
};

}  // namespace pc
