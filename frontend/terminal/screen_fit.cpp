/*
 * Cuts the PC's screen to a smaller terminal and runs the notice laid over its last row. In
 * ScreenFit, Fit first hands back a size to ask for, waits for the answer, then sets the notice
 * through Tell; Shown builds the picture from both. Fit goes before Shown, so that a new notice is
 * in the same frame. A time of -1 means nothing is pending.
 */
#include "frontend/terminal/screen_fit.h"

#include <algorithm>
#include <utility>

namespace frontend {

constexpr uint8_t kNoticeAttribute = 0x70;  // the status line's

bool ComposeView(const pc::VideoBuffer& screen, int columns, int rows, pc::VideoBuffer& view) {
    const int screenRows = screen.Rows();
    if (columns >= pc::VideoBuffer::kColumns && rows >= screenRows) return false;
    const int width = std::clamp(columns, 1, pc::VideoBuffer::kColumns);
    const int height = std::clamp(rows, 1, screenRows);
    const int cx = screen.cursorX - 1, cy = screen.cursorY - 1;  // 0-based
    // With 40 columns and cursorX 60, cx is 59 and left 20, so columns 21 to 60 show.
    const int left = std::clamp(cx - width + 1, 0, pc::VideoBuffer::kColumns - width);
    const int body = height - 1;            // terminal rows above the status line
    const int bodyRows = screenRows - 1;    // screen rows above it
    // With 10 rows of a 25-row screen and cursorY 20, body is 9 and top 11: rows 12 to 20 show. A
    // cursor on the status line leaves the view at the top.
    const int top = cy < bodyRows ? std::clamp(cy - body + 1, 0, bodyRows - body) : 0;
    view.Reset(height, 0);
    view.mono = screen.mono;
    for (int line = 1; line <= height; ++line) {
        const int y = line == height ? screenRows : top + line;
        for (int x = 1; x <= width; ++x) view.At(x, line) = screen.At(left + x, y);
    }
    int line = 0;
    if (cy == screenRows - 1) line = height;
    else if (cy >= top && cy < top + body) line = cy - top + 1;
    const bool inView = line > 0 && cx >= left && cx < left + width;
    view.cursorVisible = screen.cursorVisible && inView;
    // Out of view the cursor is parked in a corner, hidden.
    view.cursorX = inView ? cx - left + 1 : 1;
    view.cursorY = inView ? line : height;
    return true;
}

std::string SizeNotice(int columns, int rows, int screenRows, int width) {
    const std::string window = std::to_string(columns) + "x" + std::to_string(rows);
    const std::string screen = "80x" + std::to_string(screenRows);
    const std::string forms[] = {
        " Window " + window + " is smaller than the PC screen (" + screen + "): enlarge it to see all",
        " Window " + window + " < PC screen " + screen + ": enlarge it",
    };
    for (const std::string& f : forms)
        if (int(f.size()) <= width) return f;
    return forms[1].substr(0, size_t(std::max(width, 0)));
}

std::optional<ScreenFit::Size> ScreenFit::Fit(int columns, int rows, int screenRows, int64_t nowMs) {
    // askedRows_ and toldRows_ stay, so shrinking again at the same screen height neither asks nor
    // tells again.
    if (columns >= pc::VideoBuffer::kColumns && rows >= screenRows) {
        answerDue_ = -1;
        return std::nullopt;
    }
    if (askedRows_ != screenRows) {
        askedRows_ = screenRows;
        answerDue_ = nowMs + kResizeAnswerMs;
        // Only the short side grows: 100x20 for a 25-row screen asks for 100x25.
        return Size{std::max(columns, int(pc::VideoBuffer::kColumns)), std::max(rows, screenRows)};
    }
    if (answerDue_ >= 0 && nowMs < answerDue_) return std::nullopt;
    answerDue_ = -1;
    if (toldRows_ != screenRows) {
        toldRows_ = screenRows;
        Tell(SizeNotice(columns, rows, screenRows, std::min(columns, int(pc::VideoBuffer::kColumns))), nowMs);
    }
    return std::nullopt;
}

void ScreenFit::Tell(std::string notice, int64_t nowMs) {
    notice_ = std::move(notice);
    noticeUntil_ = nowMs + kNoticeMs;
}

const pc::VideoBuffer& ScreenFit::Shown(const pc::VideoBuffer& screen, int columns, int rows) {
    if (!ComposeView(screen, columns, rows, view_)) {
        if (notice_.empty()) return screen;
        // A copy, since the notice must not be written into the caller's screen.
        view_ = screen;
    }
    if (!notice_.empty()) {
        for (int x = 1; x <= pc::VideoBuffer::kColumns; ++x)
            view_.At(x, view_.Rows()) = {x <= int(notice_.size()) ? uint8_t(notice_[size_t(x - 1)]) : uint8_t(' '),
                                          kNoticeAttribute};
    }
    return view_;
}

bool ScreenFit::Due(int64_t nowMs) {
    // Stays true on further calls until Fit clears answerDue_; an expired notice is reported once.
    bool due = answerDue_ >= 0 && nowMs >= answerDue_;
    if (noticeUntil_ >= 0 && nowMs >= noticeUntil_) {
        noticeUntil_ = -1;
        notice_.clear();
        due = true;
    }
    return due;
}

bool ScreenFit::EndNotice() {
    if (notice_.empty()) return false;
    notice_.clear();
    noticeUntil_ = -1;
    return true;
}

int64_t ScreenFit::Deadline() const {
    // -1 has to be sorted out first, or min would pick it over a real time.
    if (answerDue_ < 0) return noticeUntil_;
    if (noticeUntil_ < 0) return answerDue_;
    return std::min(answerDue_, noticeUntil_);
}

}  // namespace frontend
