// The requests that wait. A wait request names one condition:
//   "text"   text on the screen (anywhere, or at "row" and "col")
//   "cursor" the cursor at {"row","col"}
//   "change" the screen's generation past the one given
//   "field"  the cursor in an input field: true for any, a field's index
//            (0 the first in reading order), {"row","col"} of a cell in it
//            or {"label": L}, the first field with that label
//   "regex"  a pattern (ECMAScript) anywhere, or in "area"
//            {"row","col","rows","cols"}; the reply carries the match
//   "carrier" "up" or "down" (of "port", else the program's line)
//   "printer" "idle": nothing in the spool and no print run open
//   "line":"quiet" with "ms": nothing on the line for that long
//   "ready"  the line quiet ("ms", 100 by default), the cursor on an
//            unprotected cell, and the screen as stable as asked
// and may add "stable": MS (the condition must hold MS ms with the screen
// unchanged; 0 by default) and "timeout". A quiet request waits for the
// screen unchanged and the line silent for "ms". Each is answered when it
// is met, at its deadline (saying which condition failed), or at once when
// the line it depends on goes away, with the screen.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "frontend/control/program_snapshot.h"
#include "frontend/control/protocol.h"
#include "frontend/control/screen_report.h"
#include "pc/clock.h"
#include "pc/console.h"

namespace control {

constexpr int64_t kDefaultTimeoutMs = 10000;
constexpr int64_t kDefaultReadyQuietMs = 100;

struct Wait {
    enum class Kind { Text, Cursor, Quiet, Change, Field, Regex, Carrier, Printer, LineQuiet, Ready };
    Kind kind = Kind::Text;
    std::string text;      // the text, or the pattern as given
    bool at = false;       // the text at row, col; the pattern in the area
    int row = 0, col = 0;  // of the text, the cursor, the field's cell or the area
    int rows = 0, cols = 0;  // of the area
    std::shared_ptr<const std::regex> pattern;
    int field = -1;        // the field's index, when one is named by it
    bool fieldAt = false;  // the field named by a cell in it (row, col)
    bool fieldLabel = false;  // the field named by its label (text)
    uint64_t since = 0;    // the generation a change wait is past
    bool up = false;       // the carrier waited for
    int port = 0;          // of the carrier; 0 for the program's line
    pc::Micros quiet = 0;  // how long the quiet lasts
    pc::Micros stable = 0; // how long the condition must hold
    pc::Micros deadline = 0;
    pc::Micros heldSince = -1;  // since when the condition has held (-1: it does not)
};

// A wait or quiet request, read at now. Throws std::invalid_argument that
// says what is wrong with it.
Wait ParseWait(const Request& request, pc::Micros now);

// When the screen or the line last changed, which quiet and stability are
// measured from, and the screen's generation, which goes up with every
// change of a cell, an attribute, the cursor or the row count.
class Activity {
public:
    // A change of the cells, the cursor or the rows counts from now. True
    // when there was one.
    bool NoteScreen(const pc::VideoBuffer& video, pc::Micros now);
    void NoteLine(pc::Micros now) { line_ = now; }
    pc::Micros Last() const { return std::max(screen_, line_); }
    pc::Micros ScreenLast() const { return screen_; }
    pc::Micros LineLast() const { return line_; }
    uint64_t Generation() const { return generation_; }

private:
    std::vector<pc::VideoCell> cells_;
    int cursorX_ = 0, cursorY_ = 0;
    bool cursorVisible_ = false;
    pc::Micros screen_ = 0, line_ = 0;
    uint64_t generation_ = 0;
};

// What a wait looks at beside the video buffer; a null program has no
// protected cells and an idle printer.
struct WaitScene {
    const pc::VideoBuffer& video;
    const Activity& activity;
    pc::Micros now = 0;
    const ProgramSnapshot* program = nullptr;
    const LineStates* lines = nullptr;
    int linePort = 0;  // the program's line
};

// Whether the condition is true now (not whether it has held), with why
// not in failed, and for a pattern its match.
bool ConditionTrue(const Wait& wait, const WaitScene& scene, std::string* failed = nullptr,
                   nlohmann::json* match = nullptr);
// Whether the wait is met: its condition true and, with stable, held that
// long with the screen unchanged. Keeps in wait since when it has held.
bool WaitMet(Wait& wait, const WaitScene& scene, std::string* failed = nullptr, nlohmann::json* match = nullptr);
bool WaitMet(const Wait& wait, const pc::VideoBuffer& video, pc::Micros now, const Activity& activity);
// When the wait is to be looked at again although nothing changes: its
// deadline, or sooner the moment a quiet or a hold would have lasted long
// enough (a moment not after now does not count).
pc::Micros WaitDue(const Wait& wait, const Activity& activity, pc::Micros now = -1);
// Whether the wait depends on the line, so that a line that goes away ends
// it: every wait but one for the carrier or the printer.
bool EndsWithTheLine(const Wait& wait);

// The input field (a maximal run of unprotected cells in reading order) that
// holds the cell at index (row-major over the window's rows): its first and
// one past its last index; false when the cell is protected or outside.
bool FieldAround(const ProgramSnapshot& program, size_t index, size_t& first, size_t& end);

}  // namespace control
