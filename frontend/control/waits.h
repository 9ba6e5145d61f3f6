// The requests that wait: for text on the screen (anywhere, or at a row and
// column), for the cursor at a position, or for quiet (the screen unchanged
// and the line silent for a time). Each is answered when it is met or at
// its deadline, with the screen.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/control/protocol.h"
#include "pc/clock.h"
#include "pc/console.h"

namespace control {

constexpr int64_t kDefaultTimeoutMs = 10000;

struct Wait {
    enum class Kind { Text, Cursor, Quiet };
    Kind kind = Kind::Text;
    std::string text;
    bool at = false;       // the text at row, col (else anywhere)
    int row = 0, col = 0;  // of the text, or of the cursor
    pc::Micros quiet = 0;  // how long the quiet lasts
    pc::Micros deadline = 0;
};

// A wait or quiet request, read at now. Throws std::invalid_argument that
// says what is wrong with it.
Wait ParseWait(const Request& request, pc::Micros now);

// When the screen or the line last changed, which quiet is measured from,
// and the screen's generation: how many times it has been seen changed.
class Activity {
public:
    // A change of the cells, the cursor or the rows counts from now.
    void NoteScreen(const pc::VideoBuffer& video, pc::Micros now);
    void NoteLine(pc::Micros now) { line_ = now; }
    pc::Micros Last() const { return std::max(screen_, line_); }
    uint64_t Generation() const { return generation_; }

private:
    std::vector<pc::VideoCell> cells_;
    int cursorX_ = 0, cursorY_ = 0;
    bool cursorVisible_ = false;
    pc::Micros screen_ = 0, line_ = 0;
    uint64_t generation_ = 0;
};

bool WaitMet(const Wait& wait, const pc::VideoBuffer& video, pc::Micros now, const Activity& activity);
// When the wait is to be looked at again although nothing changes: its
// deadline, or sooner the moment a quiet would have lasted long enough.
pc::Micros WaitDue(const Wait& wait, const Activity& activity);

}  // namespace control
