#include "frontend/control/waits.h"

#include <algorithm>
#include <stdexcept>

#include "frontend/control/screen_report.h"

namespace control {

using pc::Micros;
using pc::VideoBuffer;

Wait ParseWait(const Request& request, Micros now) {
    const nlohmann::json& req = request.body;
    Wait w;
    if (request.name == "wait") {
        bool text = req.contains("text"), cursor = req.contains("cursor");
        if (text == cursor) throw std::invalid_argument("wait needs a text or a cursor position");
        if (text) {
            w.kind = Wait::Kind::Text;
            w.text = StringField(req, "text");
            if (req.contains("row") != req.contains("col")) throw std::invalid_argument("row and col go together");
            if ((w.at = req.contains("row"))) {
                w.row = IntField(req, "row");
                w.col = IntField(req, "col");
            }
        } else {
            w.kind = Wait::Kind::Cursor;
            w.row = IntField(req["cursor"], "row");
            w.col = IntField(req["cursor"], "col");
        }
    } else {
        w.kind = Wait::Kind::Quiet;
        int64_t ms = MillisField(req, "ms", -1);
        if (ms < 0) throw std::invalid_argument("quiet needs ms");
        w.quiet = ms * 1000;
    }
    w.deadline = now + MillisField(req, "timeout", kDefaultTimeoutMs) * 1000;
    return w;
}

void Activity::NoteScreen(const VideoBuffer& v, Micros now) {
    bool changed = v.cursorX != cursorX_ || v.cursorY != cursorY_ || v.cursorVisible != cursorVisible_ ||
                   int(cells_.size()) != v.Rows() * VideoBuffer::kColumns;
    for (int y = 1; y <= v.Rows() && !changed; ++y)
        for (int x = 1; x <= VideoBuffer::kColumns && !changed; ++x)
            changed = !(v.At(x, y) == cells_[size_t((y - 1) * VideoBuffer::kColumns + (x - 1))]);
    if (!changed) return;
    cells_.clear();
    for (int y = 1; y <= v.Rows(); ++y)
        for (int x = 1; x <= VideoBuffer::kColumns; ++x) cells_.push_back(v.At(x, y));
    cursorX_ = v.cursorX;
    cursorY_ = v.cursorY;
    cursorVisible_ = v.cursorVisible;
    screen_ = now;
    ++generation_;
}

bool WaitMet(const Wait& w, const VideoBuffer& v, Micros now, const Activity& activity) {
    switch (w.kind) {
    case Wait::Kind::Quiet:
        return now - activity.Last() >= w.quiet;
    case Wait::Kind::Cursor:
        return v.cursorY == w.row && v.cursorX == w.col;
    case Wait::Kind::Text:
        break;
    }
    if (w.at) {
        if (w.row < 1 || w.row > v.Rows() || w.col < 1 || w.col > VideoBuffer::kColumns) return false;
        return RowUtf8(v, w.row, w.col).compare(0, w.text.size(), w.text) == 0;
    }
    for (int y = 1; y <= v.Rows(); ++y)
        if (RowUtf8(v, y).find(w.text) != std::string::npos) return true;
    return false;
}

Micros WaitDue(const Wait& w, const Activity& activity) {
    if (w.kind != Wait::Kind::Quiet) return w.deadline;
    return std::min(w.deadline, activity.Last() + w.quiet);
}

}  // namespace control
