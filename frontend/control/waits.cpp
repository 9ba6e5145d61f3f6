/*
 * Reads wait and quiet requests into Wait records and tests them against the screen, the activity
 * times and the program's state. ParseWait fills a Wait once and throws on bad input. WaitMet asks
 * ConditionTrue for the truth at this moment and adds the hold time kept in the Wait, while
 * WaitDue gives the next moment at which time alone could change the answer. Activity supplies the
 * times and the generation, so NoteScreen must have seen the current buffer before a wait is
 * tested. Requests give milliseconds; what is stored is in microseconds.
 */
#include "frontend/control/waits.h"

#include <algorithm>
#include <stdexcept>

#include "frontend/control/fields.h"
#include "pc/cp437.h"

namespace control {

using nlohmann::json;
using pc::Micros;
using pc::VideoBuffer;

namespace {

// The names of the conditions a wait request may give, one of them.
constexpr const char* kConditions[] = {"text", "cursor", "change", "field", "regex", "carrier", "printer", "line", "ready"};

// Without an area w.at stays false, which RegexTrue takes as the whole screen.
void ParseArea(const json& req, Wait& w) {
    auto area = req.find("area");
    if (area == req.end()) return;
    if (!area->is_object()) throw std::invalid_argument("area is not an object");
    w.at = true;
    w.row = IntField(*area, "row");
    w.col = IntField(*area, "col");
    w.rows = IntField(*area, "rows");
    w.cols = IntField(*area, "cols");
    // The width is fixed, so the right edge is checked here. The row count can change while the
    // wait stands, so RegexTrue clips the bottom when it tests.
    if (w.row < 1 || w.col < 1 || w.rows < 1 || w.cols < 1 || w.col + w.cols - 1 > VideoBuffer::kColumns)
        throw std::invalid_argument("area is not on the screen");
}

// name must be present in req, since [] on a const json needs an existing key. The last branch
// takes whatever is left as "ready", so a new name in kConditions needs a branch of its own before
// it.
void ParseCondition(const json& req, const std::string& name, Wait& w) {
    const json& value = req[name];
    if (name == "text") {
        w.kind = Wait::Kind::Text;
        w.text = StringField(req, "text");
        if (req.contains("row") != req.contains("col")) throw std::invalid_argument("row and col go together");
        // The assignment is intended: it records whether a place was given. The place is not
        // checked for range here; ConditionTrue finds it false when it lies off the screen.
        if ((w.at = req.contains("row"))) {
            w.row = IntField(req, "row");
            w.col = IntField(req, "col");
        }
    } else if (name == "cursor") {
        w.kind = Wait::Kind::Cursor;
        w.row = IntField(value, "row");
        w.col = IntField(value, "col");
    } else if (name == "change") {
        w.kind = Wait::Kind::Change;
        // The JSON parser stores whole numbers from 0 up as unsigned, so a negative number or a
        // fraction is refused.
        if (!value.is_number_unsigned()) throw std::invalid_argument("change is not a generation");
        w.since = value.get<uint64_t>();
    } else if (name == "field") {
        w.kind = Wait::Kind::Field;
        // A JSON true is not an integer, so it passes down to the last test and leaves field at
        // -1, meaning any field.
        if (value.is_number_integer()) {
            w.field = value.get<int>();
            if (w.field < 0) throw std::invalid_argument("field is not an index");
        } else if (value.is_object() && value.contains("label")) {
            w.fieldLabel = true;
            w.text = StringField(value, "label");
        } else if (value.is_object()) {
            w.fieldAt = true;
            w.row = IntField(value, "row");
            w.col = IntField(value, "col");
        } else if (value != true) {
            throw std::invalid_argument("field is not true, an index, a row and col or a label");
        }
    } else if (name == "regex") {
        w.kind = Wait::Kind::Regex;
        w.text = StringField(req, "regex");
        try {
            // Compiled here once, so a bad pattern fails the request at once and copies of the
            // Wait share the compiled one.
            w.pattern = std::make_shared<const std::regex>(w.text, std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            throw std::invalid_argument("regex is not a pattern: " + std::string(e.what()));
        }
        ParseArea(req, w);
    } else if (name == "carrier") {
        w.kind = Wait::Kind::Carrier;
        std::string s = StringField(req, "carrier");
        if (s != "up" && s != "down") throw std::invalid_argument("carrier is not up or down");
        w.up = s == "up";
        if (req.contains("port")) w.port = IntField(req, "port");
    } else if (name == "printer") {
        w.kind = Wait::Kind::Printer;
        if (StringField(req, "printer") != "idle") throw std::invalid_argument("printer is not idle");
    } else if (name == "line") {
        w.kind = Wait::Kind::LineQuiet;
        if (StringField(req, "line") != "quiet") throw std::invalid_argument("line is not quiet");
        // The default of -1 marks a missing ms, which is refused, while an explicit 0 is accepted.
        int64_t ms = MillisField(req, "ms", -1);
        if (ms < 0) throw std::invalid_argument("line quiet needs ms");
        w.quiet = ms * 1000;
    } else {
        w.kind = Wait::Kind::Ready;
        if (value != true) throw std::invalid_argument("ready is not true");
        w.quiet = MillisField(req, "ms", kDefaultReadyQuietMs) * 1000;
    }
}

// The cells of a row from x, count of them, as UTF-8.
std::string CellsUtf8(const VideoBuffer& v, int y, int x, int count) {
    std::string text;
    // Clipped at the right edge: from column kColumns - 1 a count of 5 gives two cells.
    for (int end = std::min(VideoBuffer::kColumns + 1, x + count); x < end; ++x)
        pc::AppendUtf8(text, pc::Cp437ToUnicode(v.At(x, y).ch));
    return text;
}

// Characters (not bytes) of UTF-8 text.
int Characters(const std::string& text, size_t bytes) {
    int n = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted: of the two bytes C3 A9
    // only the first adds one.
    for (size_t i = 0; i < bytes && i < text.size(); ++i) n += (uint8_t(text[i]) & 0xC0) != 0x80;
    return n;
}

// A null program or an index past the cells counts as unprotected, so a caller that needs a real
// open cell must check the program and the row first.
bool Protected(const ProgramSnapshot* p, size_t index) {
    return p && index < p->protectedCells.size() && p->protectedCells[index];
}

bool RegexTrue(const Wait& w, const VideoBuffer& v, json* match) {
    const int top = w.at ? w.row : 1, left = w.at ? w.col : 1;
    // An area that starts below the last row leaves the loop nothing to do, which is no match.
    const int bottom = w.at ? std::min(v.Rows(), w.row + w.rows - 1) : v.Rows();
    const int width = w.at ? w.cols : VideoBuffer::kColumns;
    // Row by row, so that a match never runs from one row's end into the next.
    for (int y = top; y <= bottom; ++y) {
        const std::string text = CellsUtf8(v, y, left, width);
        std::smatch m;
        if (!std::regex_search(text, m, *w.pattern)) continue;
        // The match position is in bytes, so col goes through Characters. With left at 10 and two
        // two-byte characters before the match, the position is 4 but the column is 12.
        if (match) {
            json groups = json::array();
            // Entry 0 is the whole match, so the groups begin at 1. A group that took no part
            // gives an empty string and keeps its place.
            for (size_t i = 1; i < m.size(); ++i) groups.push_back(m[i].str());
            *match = {{"text", m[0].str()}, {"row", y}, {"col", left + Characters(text, size_t(m.position(0)))},
                      {"groups", std::move(groups)}};
        }
        return true;
    }
    return false;
}

bool HasLabel(const std::vector<Field>& fields, const std::string& label) {
    return std::any_of(fields.begin(), fields.end(), [&label](const Field& f) { return f.label == label; });
}

// Finds the run of unprotected cells around the cursor first, then tests the cell, label or index
// the wait names against that run.
bool FieldTrue(const Wait& w, const WaitScene& s) {
    const VideoBuffer& v = s.video;
    if (!s.program || v.cursorY < 1 || v.cursorY > s.program->windowRows) return false;
    const size_t cursor = size_t((v.cursorY - 1) * VideoBuffer::kColumns + (v.cursorX - 1));
    size_t first, end;
    if (!FieldAround(*s.program, cursor, first, end)) return false;
    if (w.fieldAt) {
        // A column past the edge would name a cell of the next row, so it is refused. A row too
        // far down needs no test, as its index is not below end.
        if (w.row < 1 || w.col < 1 || w.col > VideoBuffer::kColumns) return false;
        size_t named = size_t((w.row - 1) * VideoBuffer::kColumns + (w.col - 1));
        return named >= first && named < end;
    }
    // When several fields share the label only the first counts, so the cursor in a later one does
    // not meet the wait.
    if (w.fieldLabel) {
        // The first field with the label, as fill and read name one.
        for (const Field& f : FindFields(v, *s.program))
            if (f.label == w.text) return f.Start() == int(first);
        return false;
    }
    if (w.field < 0) return true;
    // The index of the cursor's field: the runs that begin before it.
    int index = 0;
    // A run begins at an unprotected cell that is the first of all or follows a protected one. For
    // cells P U U P U with the cursor on the last, first is 4 and one run begins before it, so the
    // index is 1.
    for (size_t i = 0; i < first; ++i)
        index += !s.program->protectedCells[i] && (i == 0 || s.program->protectedCells[i - 1]);
    return index == w.field;
}

// Takes the port the wait names, else the program's line, else the lowest port in the map. Null
// makes the carrier test false for "down" as well as for "up".
const LineState* CarrierLine(const Wait& w, const WaitScene& s) {
    if (!s.lines) return nullptr;
    const int port = w.port ? w.port : s.linePort;
    // On an empty map begin() equals end(), so the next line covers that case too.
    auto it = port ? s.lines->find(port) : s.lines->begin();
    return it == s.lines->end() ? nullptr : &it->second;
}

}  // namespace

Wait ParseWait(const Request& request, Micros now) {
    const json& req = request.body;
    Wait w;
    // Any other request name is read as quiet, so the caller must pass only these two kinds.
    if (request.name == "wait") {
        const char* given = nullptr;
        // Goes on after the first name found, so that two conditions are refused instead of one
        // being silently ignored.
        for (const char* name : kConditions) {
            if (!req.contains(name)) continue;
            if (given) throw std::invalid_argument(std::string("wait takes one condition, not ") + given + " and " + name);
            given = name;
        }
        if (!given)
            throw std::invalid_argument("wait needs a condition: text, cursor, change, field, regex, carrier, printer, line or ready");
        ParseCondition(req, given, w);
        w.stable = MillisField(req, "stable", 0) * 1000;
    } else {
        w.kind = Wait::Kind::Quiet;
        int64_t ms = MillisField(req, "ms", -1);
        if (ms < 0) throw std::invalid_argument("quiet needs ms");
        w.quiet = ms * 1000;
    }
    // An absolute time: read at 5000000 with a timeout of 2000 ms, the deadline is 7000000.
    w.deadline = now + MillisField(req, "timeout", kDefaultTimeoutMs) * 1000;
    return w;
}

bool Activity::NoteScreen(const VideoBuffer& v, Micros now) {
    // The size test guards the loop below, which indexes cells_ by the new row count. It also
    // makes the first call a change, as cells_ is still empty.
    bool changed = v.cursorX != cursorX_ || v.cursorY != cursorY_ || v.cursorVisible != cursorVisible_ ||
                   int(cells_.size()) != v.Rows() * VideoBuffer::kColumns;
    for (int y = 1; y <= v.Rows() && !changed; ++y)
        for (int x = 1; x <= VideoBuffer::kColumns && !changed; ++x)
            changed = !(v.At(x, y) == cells_[size_t((y - 1) * VideoBuffer::kColumns + (x - 1))]);
    // Leaves screen_ alone, so that redrawing the same screen does not restart a quiet or a hold.
    if (!changed) return false;
    cells_.clear();
    for (int y = 1; y <= v.Rows(); ++y)
        for (int x = 1; x <= VideoBuffer::kColumns; ++x) cells_.push_back(v.At(x, y));
    cursorX_ = v.cursorX;
    cursorY_ = v.cursorY;
    cursorVisible_ = v.cursorVisible;
    screen_ = now;
    ++generation_;
    return true;
}

bool FieldAround(const ProgramSnapshot& p, size_t index, size_t& first, size_t& end) {
    const std::vector<bool>& prot = p.protectedCells;
    // first and end are set only when the result is true.
    if (index >= prot.size() || prot[index]) return false;
    first = index;
    while (first > 0 && !prot[first - 1]) --first;
    // A run is not cut at the end of a row: the cells are one sequence, so a field may go on into
    // the next row.
    end = index + 1;
    while (end < prot.size() && !prot[end]) ++end;
    return true;
}

bool ConditionTrue(const Wait& w, const WaitScene& s, std::string* failed, json* match) {
    const VideoBuffer& v = s.video;
    // Gives false every time, so that "test || fail(...)" yields the test's result and records a
    // reason only when it is false.
    auto fail = [failed](std::string why) {
        if (failed) *failed = std::move(why);
        return false;
    };
    switch (w.kind) {
    case Wait::Kind::Quiet:
        // Last() is the later of the screen and line times, so either one restarts the quiet.
        return s.now - s.activity.Last() >= w.quiet || fail("the screen or the line was not quiet");
    case Wait::Kind::LineQuiet:
        return s.now - s.activity.LineLast() >= w.quiet || fail("the line was not quiet");
    case Wait::Kind::Cursor:
        return (v.cursorY == w.row && v.cursorX == w.col) || fail("the cursor was not there");
    // Strictly greater: a client that passes the generation it last saw, say 7, is answered at 8.
    case Wait::Kind::Change:
        return s.activity.Generation() > w.since || fail("the screen did not change");
    case Wait::Kind::Field:
        if (FieldTrue(w, s)) return true;
        // Tells a label that is not on the screen from a cursor that is elsewhere. The fields are
        // searched again only when a reason is wanted.
        if (failed && w.fieldLabel && s.program && !HasLabel(FindFields(v, *s.program), w.text))
            return fail("no field has the label \"" + w.text + "\"");
        return fail(w.field >= 0 || w.fieldAt || w.fieldLabel ? "the cursor was not in that field"
                                                                  : "the cursor was not in an input field");
    case Wait::Kind::Regex:
        return RegexTrue(w, v, match) || fail("the pattern did not match");
    case Wait::Kind::Carrier: {
        const LineState* line = CarrierLine(w, s);
        return (line && line->carrier == w.up) || fail(w.up ? "the carrier was not up" : "the carrier was not down");
    }
    case Wait::Kind::Printer:
        return !(s.program && (s.program->printerOn || s.program->printQueued)) || fail("the printer was not idle");
    case Wait::Kind::Ready: {
        if (s.now - s.activity.LineLast() < w.quiet) return fail("the line was not quiet");
        const size_t cursor = size_t((v.cursorY - 1) * VideoBuffer::kColumns + (v.cursorX - 1));
        // The program and row tests come before Protected, which would call a missing program or a
        // cell outside the window unprotected.
        const bool open = s.program && v.cursorY >= 1 && v.cursorY <= s.program->windowRows && !Protected(s.program, cursor);
        return open || fail("the cursor was not on an unprotected cell");
    }
    case Wait::Kind::Text:
        break;
    }
    if (w.at) {
        // Keeps RowUtf8 from being asked for a cell outside the buffer.
        if (w.row < 1 || w.row > v.Rows() || w.col < 1 || w.col > VideoBuffer::kColumns) return fail("the text was not there");
        // The row from col on must begin with the text. Text longer than the rest of the row
        // fails, as it does not run on into the next.
        return RowUtf8(v, w.row, w.col).compare(0, w.text.size(), w.text) == 0 || fail("the text was not there");
    }
    for (int y = 1; y <= v.Rows(); ++y)
        if (RowUtf8(v, y).find(w.text) != std::string::npos) return true;
    return fail("the text was not on the screen");
}

bool WaitMet(Wait& w, const WaitScene& s, std::string* failed, json* match) {
    if (!ConditionTrue(w, s, failed, match)) {
        // One look that finds the condition false loses the whole hold, and the next true look
        // starts it again.
        w.heldSince = -1;
        return false;
    }
    if (w.heldSince < 0) w.heldSince = s.now;
    // Held since it was first seen true and since the screen last changed.
    const Micros held = s.now - std::max(w.heldSince, s.activity.ScreenLast());
    // First true at 1000000, a screen change at 1200000 and stable at 300000: met from 1500000 on.
    // With stable at 0 the first true look is enough.
    if (held >= w.stable) return true;
    // match may be filled already at this point, so the return value decides, not the match.
    if (failed) *failed = "the screen was not stable for " + std::to_string(w.stable / 1000) + " ms";
    return false;
}

// Works on a copy, so heldSince is not kept: a fresh wait with stable above 0 is not met through
// this form. The scene has no program or lines, so field, ready and carrier waits are false here.
bool WaitMet(const Wait& wait, const VideoBuffer& video, Micros now, const Activity& activity) {
    Wait w = wait;
    return WaitMet(w, WaitScene{video, activity, now});
}

// The result holds only until the next activity or look at the wait, since both can move the
// moments it is made from.
Micros WaitDue(const Wait& w, const Activity& activity, Micros now) {
    Micros due = w.deadline;
    // A moment already past changes nothing: the wait was looked at then.
    auto soonest = [&due, now](Micros t) {
        if (t > now) due = std::min(due, t);
    };
    if (w.kind == Wait::Kind::Quiet) soonest(activity.Last() + w.quiet);
    // With the line last active at 4000000, a quiet of 100000 and now at 4020000, this gives
    // 4100000 if the deadline is later.
    if (w.kind == Wait::Kind::LineQuiet || w.kind == Wait::Kind::Ready) soonest(activity.LineLast() + w.quiet);
    // Counts only once WaitMet has seen the condition true; before that there is no hold to run
    // out.
    if (w.heldSince >= 0) soonest(std::max(w.heldSince, activity.ScreenLast()) + w.stable);
    return due;
}

// A wait for the carrier to go down may be met by the very loss of the line, and the printer test
// reads nothing from it. A new Kind ends with the line unless it is named here.
bool EndsWithTheLine(const Wait& w) { return w.kind != Wait::Kind::Carrier && w.kind != Wait::Kind::Printer; }

}  // namespace control
