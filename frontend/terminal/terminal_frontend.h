// The front end in the user's terminal: draws the video buffer with
// terminfo and UTF-8, and turns the terminal's key reports into BIOS keys.
//
// Keys in the user's terminal
// ---------------------------
// Typed characters, Enter, Backspace, Tab, Esc, the Ctrl letters, F1 to F10
// (with Shift, Ctrl and Alt), Home, End, PgUp, PgDn, Ins, Del and the arrows
// (with Ctrl) reach BRANTEL as the PC keyboard's keys. Alt with a letter or
// a digit works as on the PC.
//
// Where the terminal speaks the kitty keyboard protocol (kitty, foot,
// WezTerm, Ghostty, ...), holding Alt shows the command menu on the status
// line for as long as it is held, as on a PC, and the PrintScreen and Pause
// keys work (Ctrl-Pause is Ctrl-Break).
//
// Elsewhere (xterm, tmux, screen, the linux console, ...) an Alt combination
// is recognised from the ESC the terminal puts in front of the key (xterm's
// meta-sends-escape mode is switched on for it while BRANTEL runs, inside
// tmux and screen through their passthrough to the terminal outside): Esc
// followed by another key within 30 ms counts as Alt with that key, and a
// lone Esc is the Esc key. These keys stand in for what such a terminal
// cannot report:
//
//   F12            the command menu: holds Alt (the status line shows the
//                  menu) until the next key, which is then taken with Alt
//                  (F12 then X is Alt-X); F12 again or Esc closes it
//   F11            the Print Screen key
//   Shift-F11 or
//   Ctrl-F11       Ctrl-Break
//
// They work in every terminal. Where a multiplexer hides Alt (tmux without
// allow-passthrough, in front of a terminal that sends Alt as an eight-bit
// character) the status line's title names F12.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "frontend/line_report.h"
#include "pc/frontend.h"
#include "frontend/terminal/input_decoder.h"
#include "frontend/terminal/key_router.h"
#include "frontend/terminal/multiplexer.h"
#include "frontend/terminal/screen_fit.h"
#include "frontend/terminal/screen_painter.h"
#include "frontend/terminal/terminal_output.h"

namespace frontend {

// The user's terminal cannot show the PC's screen (not a terminal, or one
// that cannot place the cursor). Activate throws it before anything is
// written to the terminal; the caller reports the reason and ends with 1.
struct TerminalUnusable {
    std::string reason;
};

class TerminalFrontEnd : public pc::FrontEnd {
public:
    TerminalFrontEnd();
    ~TerminalFrontEnd() override;
    TerminalFrontEnd(const TerminalFrontEnd&) = delete;
    TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

    void Activate() override;
    void Draw(const pc::VideoBuffer& video) override;
    void Poll(pc::FrontEndInput& input, bool inputWaiting) override;
    int InputFd() const override;
    int OutputFd() const override;
    void OutputReady() override;
    pc::Micros NextTurnIn() const override;
    void Signalled(pc::HostSignal s) override;
    void Bell() override;
    void Suspend() override;
    void Resume() override;
    void Restore() override;
    void WriteStdout(std::string_view text) override;
    void LineStatusChanged(int port, const std::string& wiring, const pc::LineStatus& status) override;
    // Tells the user notice over the status line's row from the first
    // frame on, for a while or until a key is typed.
    void TellAtFirstFrame(std::string notice) { firstNotice_ = std::move(notice); }
    bool AltSeen() const override { return altSeen_; }

    // The window title for a port's line, at most kTitleWidth characters:
    // the program, the port, its wiring, the line's settings ("9600 8N1",
    // LineSettings) and state, and how to reach the menu and leave.
    static std::string LineTitle(int port, const std::string& wiring, const std::string& state,
                                 const std::string& settings = "");
    static constexpr size_t kTitleWidth = 80;

private:
    void ReadTerminalSize();
    void EnterScreen();
    void LeaveScreen();
    void UpdateSignalStrings();
    void HandleReplies(const TermInput& input);
    void ArmWakeUp();
    void DropTyped();
    void GiveSizeBack();
    std::string StartQuery();
    std::string AskOuterTerminal();
    std::string OuterMetaEscape(bool on) const;
    std::string EnterSequence() const;
    std::string LeaveSequence() const;

    termios saved_{};  // the user's terminal modes, as found
    termios raw_{};    // ours
    bool active_ = false;
    bool lent_ = false;
    bool kitty_ = false;         // the terminal took our keyboard flags
    bool queryPending_ = false;  // the start-up query is not answered yet
    bool answers_ = false;       // the terminal answers the device attributes query
    bool metaEscape_ = false;    // we switched meta-sends-escape on
    bool stopped_ = false;       // gave the terminal back for a stop
    Multiplexer mux_ = Multiplexer::None;  // between us and the user's terminal
    bool altSeen_ = true;        // Alt reaches us (as ESC with the key, or reported)
    bool outerAsked_ = false;    // the terminal outside the multiplexer was asked about meta-sends-escape
    bool outerMeta_ = false;     // we switched its meta-sends-escape on
    bool altTold_ = false;       // the user was told how to reach the menu without Alt
    int64_t wakeDue_ = -1;       // when Poll must next look without input (NowMs)
    ScreenPainter painter_;
    std::string frame_;  // a frame's bytes, kept so that drawing allocates nothing
    TerminalOutput out_;
    bool frameOwed_ = false;  // a frame was left undrawn while the terminal had not taken the last
    // How long giving the terminal back (or to a child) waits for it to
    // take what is written: one that reads nothing by then has stopped.
    static constexpr int kDrainMs = 5000;
    TermInputDecoder decoder_;
    KeyRouter router_;
    std::string laterStdout_;  // standard output kept while the screen is ours
    std::string title_;        // the window title while the screen is ours
    LineReport lineReport_;
    std::string lineFailures_;  // told on standard error once the terminal is back
    void ShowTitle();
    // Capabilities, from terminfo or the ANSI defaults.
    std::string enterCa_, leaveCa_, hideCursor_, showCursor_, resetAttr_, clear_, bell_;
    std::string noWrap_, wrap_;
    bool hungUp_ = false;  // the terminal has gone: shutdown requested once
    const pc::VideoBuffer* video_ = nullptr;  // the PC's screen, as last drawn
    ScreenFit fit_;                           // the screen on a smaller terminal
    std::string firstNotice_;                 // told when the first frame is drawn
    int foundColumns_ = 0, foundRows_ = 0;    // the terminal's size, as found
    bool sizeAsked_ = false;                  // it was asked to change: given back at the end
};

}  // namespace frontend
