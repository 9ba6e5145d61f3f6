// A front end draws the video buffer somewhere and turns what a user (or a
// test) does into keys. The machine calls it; it never sees host bytes.
#pragma once

#include <string_view>

#include "pc/console.h"
#include "pc/keyboard.h"
#include "pc/line.h"

namespace pc {

// What a front end may do to the PC: press keys, change the shift state,
// press Print Screen and Ctrl-Break, and ask the program to end.
// The PC keyboard as a front end's key decoding sees it: keys, the shift
// state, Print Screen and Ctrl-Break.
class KeyboardInput {
public:
    virtual ~KeyboardInput() = default;
    virtual void KeyStroke(KeyCode key) = 0;
    virtual void SetShiftFlags(uint8_t flags) = 0;
    virtual void PrintScreenKey() = 0;
    virtual void CtrlBreakKey() = 0;
};

class FrontEndInput : public KeyboardInput {
public:
    // The user or the system asks the program to end: it shuts down in
    // order at its next check point.
    virtual void RequestShutdown() = 0;
    // The user's terminal has gone for good (hung up, end of its input):
    // nobody will type again. The program shuts down in order, and from now
    // on no read of the keyboard waits (pc/keyboard.h).
    virtual void InputGone() = 0;
};

// What the host's signals tell a front end (the loop takes every signal;
// a front end installs no handler for these).
enum class HostSignal {
    Resized,    // the user's terminal changed its size
    Stopping,   // the process is about to stop (job control): give the terminal back
    Continued,  // the process continues after a stop: take it again and repaint
};

class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // The program has first changed the display: take over the terminal.
    virtual void Activate() {}
    // Draw what changed in the video buffer.
    virtual void Draw(const VideoBuffer& video) = 0;
    // Read pending input and hand it to the machine (keys, shift state,
    // print screen, Ctrl-Break). inputWaiting is false when a wait has just
    // seen InputFd idle: then only what needs no reading (signals, timers)
    // is looked at.
    virtual void Poll(FrontEndInput& input, bool inputWaiting) = 0;
    // A descriptor that becomes readable when there is input, or -1.
    virtual int InputFd() const { return -1; }
    // Drawing never waits for the user's terminal: a front end whose
    // terminal has not taken all that was written gives a descriptor to
    // wait on for writing (else -1), and OutputReady when it may be written
    // again (or now and then while the program runs).
    virtual int OutputFd() const { return -1; }
    virtual void OutputReady() {}
    // How long from now until it needs a Poll with nothing to read (a lone
    // Esc to settle, a notice to take down); kNever when it needs none.
    virtual Micros NextTurnIn() const { return kNever; }
    // A signal the host took that this front end acts on.
    virtual void Signalled(HostSignal) {}
    // Whether the user can hold Alt here: false where the front end knows
    // that its keys come without it (F12 stands in), so that the program
    // can say so.
    virtual bool AltSeen() const { return true; }
    // A tone started.
    virtual void Bell() {}
    // The speaker sounds at hz until ToneOff or the next tone.
    virtual void Tone(unsigned /*hz*/) {}
    virtual void ToneOff() {}
    // Give the user's terminal to a child program, and take it back.
    virtual void Suspend() {}
    virtual void Resume() {}
    // Called every few milliseconds while the child runs: a front end that
    // gives the child a terminal of its own keeps it going here.
    virtual void WhileSuspended() {}
    // The program is ending: give the terminal back as it was.
    virtual void Restore() {}
    // Standard output of the program (usage text and start-up errors).
    virtual void WriteStdout(std::string_view text) = 0;
    // The line of the port the program uses changed its state: the front
    // end may tell the user (a window title, a note on leaving).
    virtual void LineStatusChanged(int port, const std::string& wiring, const LineStatus& status) {
        (void)port, (void)wiring, (void)status;
    }
};

}  // namespace pc
