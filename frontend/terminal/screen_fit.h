// The PC's screen in a terminal smaller than it: which part of it shows,
// and what the user is told about the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pc/console.h"

namespace frontend {

// A terminal smaller than the PC's screen (80 columns by 25, 43 or 50
// rows) shows a part of it, by one rule that depends only on the screen and
// its cursor: the status line (the PC's last row) always on the terminal's
// last row; above it the first rows of the screen, or, when the cursor is
// below them, the rows that end with the cursor's; the first columns, or,
// when the cursor is right of them, the columns that end with the cursor's.
// False when the whole screen fits (view is then left alone); otherwise
// view holds what the terminal shows, at most columns wide and rows high,
// with the cursor hidden when it is out of view.
bool ComposeView(const pc::VideoBuffer& screen, int columns, int rows, pc::VideoBuffer& view);

// The line that tells the user why part of the screen is missing and what
// to do, as it fits in width columns.
std::string SizeNotice(int columns, int rows, int screenRows, int width);

// Fits the PC's screen to the user's terminal frame by frame. A terminal
// smaller than the screen is asked once per screen height to grow; what it
// does about it shows within a moment, or else the user is told on the
// status line's row, for a while or until a key is typed. Times are in ms;
// it writes nothing to the terminal.
class ScreenFit {
public:
    // A terminal that can change its size does so within this time of
    // being asked; the notice stays this long.
    static constexpr int64_t kResizeAnswerMs = 500;
    static constexpr int64_t kNoticeMs = 6000;

    struct Size {
        int columns, rows;
    };
    // Before a frame of a screen screenRows high on a terminal of columns
    // by rows: the size to ask the terminal for, when it is to be asked now.
    std::optional<Size> Fit(int columns, int rows, int screenRows, int64_t nowMs);
    // What the terminal shows of the screen: the screen itself when it
    // fits and nothing is told, otherwise its part that shows, with the
    // notice, if any, over the status line's row (the screen itself is not
    // written over).
    const pc::VideoBuffer& Shown(const pc::VideoBuffer& screen, int columns, int rows);
    // Whether a frame is due at nowMs for the fit's sake: the terminal's
    // answer is overdue (the user may have to be told), or the notice's
    // time is up (it is gone then).
    bool Due(int64_t nowMs);
    // Tells the user something on the status line's row from nowMs, for
    // a while or until a key is typed, whatever the terminal's size.
    void Tell(std::string notice, int64_t nowMs);
    // A key was typed: the notice ends. True when one was shown.
    bool EndNotice();
    // When Due next has something to say, or -1.
    int64_t Deadline() const;

private:
    pc::VideoBuffer view_;    // the part shown on a smaller terminal
    int askedRows_ = 0;       // the screen height the terminal was asked for
    int64_t answerDue_ = -1;  // when a resize should have come
    int toldRows_ = 0;        // the screen height the user was told about
    std::string notice_;
    int64_t noticeUntil_ = -1;
};

}  // namespace frontend
