// The user's terminal as a place to write to: nothing written to it ever
// waits for it. A terminal that stops reading (a stopped tmux server, a
// slow ssh link) keeps what it has not taken here, in order, until it reads
// again; the front end draws no new frame meanwhile, and the PC runs on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace frontend {

class TerminalOutput {
public:
    TerminalOutput() = default;
    ~TerminalOutput();
    TerminalOutput(const TerminalOutput&) = delete;
    TerminalOutput& operator=(const TerminalOutput&) = delete;

    // Writes to the terminal on descriptor fd from now on: through a
    // descriptor of its own that never blocks, so that the file flags the
    // shell shares with us stay as they are.
    void Open(int fd);
    // Gives the descriptor up (what is still kept is dropped: Drain first).
    void Close();

    // Writes text after whatever is kept, as much as the terminal takes now.
    void Write(std::string_view text);
    // Writes what is kept, as much as the terminal takes now.
    void Flush();
    // Waits up to ms for the terminal to take everything kept; what it has
    // not taken by then is dropped (it has stopped reading, or gone), and
    // the next drain does not wait until the terminal has taken all it was
    // given again. True when everything was written.
    bool Drain(int ms);

    // Bytes the terminal has not taken yet.
    std::size_t Kept() const { return kept_.size() - sent_; }
    // The descriptor to wait on for writing while something is kept, or -1.
    int WaitFd() const { return Kept() > 0 ? fd_ : -1; }

private:
    // One write of what is kept; false when the terminal took nothing.
    bool WriteSome();

    int fd_ = 1;
    bool own_ = false;        // fd_ is ours (a second open of the terminal)
    bool toggle_ = false;     // no open of our own: fd_ is made non-blocking for each write
    bool gone_ = false;       // the terminal failed a write: nothing more is kept
    bool stopped_ = false;    // a drain ran out: the terminal is not reading
    std::string kept_;
    std::size_t sent_ = 0;    // how much of kept_ is written
};

}  // namespace frontend
