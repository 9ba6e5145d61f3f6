// The front end with no terminal at all: the PC's screen lives only in its
// video buffer (and whatever reads it, such as the control socket), and
// keys come only from programs. Standard input and output may be anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pc/frontend.h"

namespace pc {

class HeadlessFrontEnd final : public FrontEnd {
public:
    // Standard output may be a pipe nobody reads any more: SIGPIPE is
    // ignored until Restore. (The host's loop takes the termination
    // signals.)
    HeadlessFrontEnd();
    ~HeadlessFrontEnd() override;
    HeadlessFrontEnd(const HeadlessFrontEnd&) = delete;
    HeadlessFrontEnd& operator=(const HeadlessFrontEnd&) = delete;

    void Draw(const VideoBuffer&) override {}
    void Poll(FrontEndInput&, bool) override {}
    void Restore() override;
    void WriteStdout(std::string_view text) override;

private:
    bool restored_ = false;
};

// Keys for programs that drive the PC, as a user at the terminal would
// type them.
// The BIOS key of a key name: Enter, Tab, Backspace, Esc, Space, F1..F12,
// Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del or one character,
// after any of Shift-, Ctrl- and Alt- (Shift-F1, Alt-X, Ctrl-Home). Case
// does not matter. False for a name the PC keyboard has no key for.
bool KeyForName(std::string_view name, KeyCode& key);
// The typed keys of a UTF-8 text; false (and nothing given) when one of
// its characters has no key on the PC.
bool KeysForText(std::string_view text, std::vector<KeyCode>& keys);

}  // namespace pc
