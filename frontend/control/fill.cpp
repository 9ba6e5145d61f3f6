/*
 * Runs a fill request as a small state machine that says what to do next but sends no keys itself.
 * StartFill checks the request and sets the limits; StepFill is then called with the current
 * screen and returns a step to wait, press the key, type the text or stop; FillDue says when to
 * call it again if nothing changes. A fill starts in Settling, goes to Moving after each press and
 * back to Settling once the cursor has moved, and enters Typing when the cursor rests in the
 * target. All progress lives in the Fill that the caller keeps.
 */
#include "frontend/control/fill.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "frontend/key_lookup.h"

namespace control {

using nlohmann::json;
using pc::Micros;
using pc::VideoBuffer;

namespace {

std::string Named(const Field& f, int index) {
    return "field " + std::to_string(index) + (f.label.empty() ? "" : " (\"" + f.label + "\")");
}

// Times here are in microseconds; a quiet of 100 ms is held as 100000.
bool Settled(const Fill& fill, Micros now, const Activity& activity) { return now - activity.Last() >= fill.quiet; }

// The field asked for is still on the screen: the same cells under its
// label (a host may mark the field it is in beside it: "> Name:"), not
// another form's field that lies where it was.
bool StillThere(const Field& target, const std::vector<Field>& fields) {
    const int at = FieldAt(fields, target.row, target.col);
    if (at < 0) return false;
    const Field& f = fields[size_t(at)];
    // A target with an empty label matches any label, so then only the place and length decide.
    return f.Start() == target.Start() && f.length == target.length &&
           f.label.find(target.label) != std::string::npos;
}

}  // namespace

// Everything that can be refused is checked here, before any key is pressed.
Fill StartFill(const Request& request, const std::vector<Field>& fields, Micros now) {
    const json& body = request.body;
    Fill fill;
    fill.targetIndex = NamedField(fields, body);
    fill.target = fields[size_t(fill.targetIndex)];
    const std::string text = StringField(body, "text");
    if (!frontend::KeysForText(text, fill.text))
        throw std::invalid_argument("the text has a character the PC keyboard cannot type");
    // A text exactly as long as the field is accepted.
    if (int(fill.text.size()) > fill.target.length)
        throw std::invalid_argument("the text is " + std::to_string(fill.text.size()) + " characters and " +
                                    Named(fill.target, fill.targetIndex) + " holds " +
                                    std::to_string(fill.target.length));
    fill.keyName = body.contains("key") ? StringField(body, "key") : "Tab";
    if (!frontend::KeyForName(fill.keyName, fill.key)) throw std::invalid_argument("unknown key '" + fill.keyName + "'");
    // Milliseconds become microseconds; MillisField caps its result at 2^40, so the product still
    // fits in 64 bits.
    fill.quiet = MillisField(body, "quiet", kDefaultFillQuietMs) * 1000;
    fill.deadline = now + MillisField(body, "timeout", kDefaultTimeoutMs) * 1000;
    return fill;
}

FillStep StepFill(Fill& fill, const VideoBuffer& v, const std::vector<Field>& fields, Micros now,
                  const Activity& activity) {
    const bool late = now >= fill.deadline;
    switch (fill.stage) {
    case Fill::Stage::Moving:
        // Only the cursor leaving the cell where the key was pressed counts as the host's answer;
        // other screen changes do not end the wait.
        if (v.cursorY == fill.fromRow && v.cursorX == fill.fromCol) {
            if (!late) return {};
            return {FillStep::Kind::Failed, "the host did not move the cursor after " + fill.keyName};
        }
        // The move may be only the first of several, so the same call goes on to ask for a still
        // screen before the cursor's place is used.
        fill.stage = Fill::Stage::Settling;
        [[fallthrough]];
    case Fill::Stage::Settling: {
        if (!Settled(fill, now, activity)) {
            if (!late) return {};
            return {FillStep::Kind::Failed, "the screen did not stay still for the cursor to be read"};
        }
        // Checked before each press and before typing, so that keys do not go into another form.
        if (!StillThere(fill.target, fields))
            return {FillStep::Kind::Failed, "the screen changed: " + Named(fill.target, fill.targetIndex) +
                                                " is no longer on it, and nothing was typed"};
        if (fill.target.Holds(v.cursorY, v.cursorX)) {
            fill.stage = Fill::Stage::Typing;
            // Noted before the text is typed, so that a later generation shows that the screen has
            // changed since.
            fill.typedAt = activity.Generation();
            return {FillStep::Kind::Type, ""};
        }
        // Each place the cursor comes to is left once: back at one, the
        // key goes round without reaching the field.
        const int at = FieldAt(fields, v.cursorY, v.cursorX);
        // Any cell of a field counts as the field's first cell, so coming back to another column
        // of it is still recognised as a return. Outside the fields the cursor's own cell is used.
        const int cell = at >= 0 ? fields[size_t(at)].Start() : (v.cursorY - 1) * VideoBuffer::kColumns + v.cursorX - 1;
        // The count of presses bounds the fill even when the cursor keeps landing on new cells:
        // with 3 fields it gives up after 4 presses.
        if (std::find(fill.visited.begin(), fill.visited.end(), cell) != fill.visited.end() ||
            fill.presses > int(fields.size()))
            return {FillStep::Kind::Failed, fill.keyName + " did not bring the cursor to " +
                                                Named(fill.target, fill.targetIndex) + ": after " +
                                                std::to_string(fill.presses) + " presses it came back to row " +
                                                std::to_string(v.cursorY) + ", column " + std::to_string(v.cursorX)};
        // Tested only after the target check, so a cursor resting in the field at the deadline
        // still gets its text.
        if (late)
            return {FillStep::Kind::Failed, "timed out before the cursor reached " + Named(fill.target, fill.targetIndex)};
        // With the cursor in field 0 and the target field 2, fields 0 and 1 are noted here, the
        // key is pressed twice, and the third visit types.
        fill.visited.push_back(cell);
        ++fill.presses;
        fill.fromRow = v.cursorY;
        fill.fromCol = v.cursorX;
        fill.stage = Fill::Stage::Moving;
        return {FillStep::Kind::Press, ""};
    }
    case Fill::Stage::Typing:
        // Done once what was typed has shown and the screen is still
        // again; a text that shows nothing is done at the deadline.
        if (fill.text.empty() || late || (activity.Generation() != fill.typedAt && Settled(fill, now, activity)))
            return {FillStep::Kind::Done, ""};
        return {};
    }
    return {};
}

// While only a change can move the fill on, the deadline is the next time that matters. Otherwise
// it is when the quiet time runs out: a last change at 5000000 with a quiet of 100000 gives
// 5100000, or the deadline if that is sooner.
Micros FillDue(const Fill& fill, const VideoBuffer& v, const Activity& activity) {
    const bool waitingForChange =
        (fill.stage == Fill::Stage::Moving && v.cursorY == fill.fromRow && v.cursorX == fill.fromCol) ||
        (fill.stage == Fill::Stage::Typing && activity.Generation() == fill.typedAt && !fill.text.empty());
    if (waitingForChange) return fill.deadline;
    return std::min(fill.deadline, activity.Last() + fill.quiet);
}

void FillReport(const Fill& fill, const VideoBuffer& v, const std::vector<Field>& fields, json& reply) {
    // Looked up again by the target's first cell, so the reply shows the text as it is now, or
    // null when no field covers that cell any more.
    const int at = FieldAt(fields, fill.target.row, fill.target.col);
    reply["field"] = at >= 0 ? FieldJson(fields, at) : json(nullptr);
    reply["presses"] = fill.presses;
    reply["cursor"] = {{"row", v.cursorY}, {"col", v.cursorX}};
    const int cursorAt = FieldAt(fields, v.cursorY, v.cursorX);
    reply["cursorField"] = cursorAt < 0 ? json(nullptr) : json(cursorAt);
}

}  // namespace control
