// A terminal in the window for a child program (Alt-O, Alt-R): a
// pseudo-terminal of 80 columns by the PC's rows that becomes this
// process's standard input and output while the child runs (so the child
// inherits it), read and drawn by libvterm into a video buffer the window
// shows as it shows the PC's.
#pragma once

#include <SDL.h>

#include <string>
#include <string_view>

#include "pc/console.h"

struct VTerm;
struct VTermScreen;

namespace frontend::window {

class ChildTerminal {
public:
    ChildTerminal() = default;
    ~ChildTerminal() { Close(); }
    ChildTerminal(const ChildTerminal&) = delete;
    ChildTerminal& operator=(const ChildTerminal&) = delete;

    // Makes the pseudo-terminal and puts it on standard input, output and
    // error; false when there is none to be had.
    bool Open(int rows);
    // Gives the standard streams back and drops the terminal.
    void Close();
    bool IsOpen() const { return master_ >= 0; }

    // Text (UTF-8) on the terminal as if the child had written it.
    void Show(std::string_view text);
    // Takes what the child wrote; true when the screen changed.
    bool Pump();
    // A key or text event from the window, sent to the child as a
    // terminal sends it.
    void Key(const SDL_Event& event);
    // The terminal's screen in the PC's characters and colours.
    void Fill(pc::VideoBuffer& video) const;

private:
    static void Output(const char* bytes, size_t length, void* self);
    int master_ = -1, slave_ = -1;
    int saved_[3] = {-1, -1, -1};
    int rows_ = 25;
    std::string savedTerm_;  // this process's TERM while the child has its own
    bool hadTerm_ = false;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
};

}  // namespace frontend::window
