/*
 * Runs a child program's terminal inside the window by putting a pseudo-terminal in place of
 * descriptors 0 to 2. What the child writes is read by Pump and interpreted by libvterm, whose
 * cells Fill turns into PC text and attributes. Keys go the other way: Key hands them to libvterm,
 * which calls Output with the bytes for the child to read. Open must succeed before any of this
 * has an effect, and Close gives the process back its own descriptors and TERM.
 */
#include "frontend/window/child_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <climits>
#include <cstdlib>

#include "frontend/pc_palette.h"
#include "pc/cp437.h"
#include "frontend/window/window_keys.h"

namespace frontend::window {

namespace {

constexpr int kDefaultFg = 7, kDefaultBg = 0;

// The PC colour nearest to a terminal colour.
int PcColourOf(VTermScreen* screen, VTermColor c, bool foreground) {
    // Tested first, because a colour flagged as default also carries an index or RGB value that
    // would otherwise be matched below.
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
        return foreground ? kDefaultFg : kDefaultBg;
    if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx < 16) {
        for (int colour = 0; colour < 16; ++colour)
            if (PcToAnsi16(colour) == c.indexed.idx) return colour;
    }
    vterm_screen_convert_color_to_rgb(screen, &c);
    int best = 0;
    long bestDistance = LONG_MAX;
    for (int colour = 0; colour < 16; ++colour) {
        Rgb p = PcColour(colour);
        long dr = long(p.r) - c.rgb.red, dg = long(p.g) - c.rgb.green, db = long(p.b) - c.rgb.blue;
        long d = dr * dr + dg * dg + db * db;
        // A tie keeps the lower colour number, since only a strictly smaller distance replaces the
        // best.
        if (d < bestDistance) bestDistance = d, best = colour;
    }
    return best;
}

VTermKey TerminalKey(SDL_Scancode s) {
    switch (s) {
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER: return VTERM_KEY_ENTER;
        case SDL_SCANCODE_TAB: return VTERM_KEY_TAB;
        case SDL_SCANCODE_BACKSPACE: return VTERM_KEY_BACKSPACE;
        case SDL_SCANCODE_ESCAPE: return VTERM_KEY_ESCAPE;
        case SDL_SCANCODE_UP: return VTERM_KEY_UP;
        case SDL_SCANCODE_DOWN: return VTERM_KEY_DOWN;
        case SDL_SCANCODE_LEFT: return VTERM_KEY_LEFT;
        case SDL_SCANCODE_RIGHT: return VTERM_KEY_RIGHT;
        case SDL_SCANCODE_INSERT: return VTERM_KEY_INS;
        case SDL_SCANCODE_DELETE: return VTERM_KEY_DEL;
        case SDL_SCANCODE_HOME: return VTERM_KEY_HOME;
        case SDL_SCANCODE_END: return VTERM_KEY_END;
        case SDL_SCANCODE_PAGEUP: return VTERM_KEY_PAGEUP;
        case SDL_SCANCODE_PAGEDOWN: return VTERM_KEY_PAGEDOWN;
        default: break;
    }
    // The function keys' scancodes are consecutive: F3 is two past F1, giving function key 3.
    if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12) return VTermKey(VTERM_KEY_FUNCTION(1 + (s - SDL_SCANCODE_F1)));
    return VTERM_KEY_NONE;
}

}  // namespace

bool ChildTerminal::Open(int rows) {
    // Reopening must restore the old descriptors first, or the previous slave would be saved as if
    // it were the process's own.
    Close();
    rows_ = rows;
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        Close();
        return false;
    }
    const char* name = ptsname(master_);
    slave_ = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave_ < 0) {
        Close();
        return false;
    }
    winsize size{};
    size.ws_row = uint16_t(rows);
    size.ws_col = pc::VideoBuffer::kColumns;
    ioctl(master_, TIOCSWINSZ, &size);
    // Pump reads until nothing is left, so a blocking master would stall it there.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    for (int fd = 0; fd < 3; ++fd) {
        // The copies start at 3 to stay clear of the descriptors being replaced, and close on
        // exec. dup2 leaves that flag off its target, so a child does inherit the slave as 0 to 2.
        saved_[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        dup2(slave_, fd);
    }
    // The child talks to libvterm, which answers as an xterm does.
    if (const char* term = getenv("TERM")) savedTerm_ = term;
    hadTerm_ = getenv("TERM") != nullptr;
    setenv("TERM", "xterm-256color", 1);
    vt_ = vterm_new(rows, pc::VideoBuffer::kColumns);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, Output, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    return true;
}

void ChildTerminal::Close() {
    // Must come before the teardown, as Pump needs both the master and libvterm.
    if (master_ >= 0) Pump();
    for (int fd = 0; fd < 3; ++fd) {
        if (saved_[fd] < 0) continue;
        dup2(saved_[fd], fd);
        close(saved_[fd]);
        saved_[fd] = -1;
    }
    // Open changes TERM just before it creates vt_, so an Open that failed earlier has no TERM to
    // restore.
    if (vt_) {
        vterm_free(vt_);
        if (hadTerm_)
            setenv("TERM", savedTerm_.c_str(), 1);
        else
            unsetenv("TERM");
    }
    vt_ = nullptr;
    screen_ = nullptr;
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    slave_ = master_ = -1;
}

// Carries both encoded keys and libvterm's replies to queries. A write may take only part, hence
// the loop; on an error or a full master the rest is dropped.
void ChildTerminal::Output(const char* bytes, size_t length, void* self) {
    auto* t = static_cast<ChildTerminal*>(self);
    while (length > 0) {
        ssize_t n = write(t->master_, bytes, length);
        if (n <= 0) break;
        bytes += n;
        length -= size_t(n);
    }
}

// Goes straight to libvterm, past the pseudo-terminal, so no line feed gains a carriage return:
// text needs "\r\n" to start a new line at the left.
void ChildTerminal::Show(std::string_view text) {
    if (vt_) vterm_input_write(vt_, text.data(), text.size());
}

// True means that bytes arrived, not that any cell differs.
bool ChildTerminal::Pump() {
    bool changed = false;
    char buf[4096];
    ssize_t n;
    while (vt_ && (n = read(master_, buf, sizeof buf)) > 0) {
        vterm_input_write(vt_, buf, size_t(n));
        changed = true;
    }
    return changed;
}

void ChildTerminal::Key(const SDL_Event& e) {
    if (!vt_) return;
    if (e.type == SDL_TEXTINPUT) {
        if (SDL_GetModState() & (KMOD_CTRL | KMOD_ALT)) return;  // sent with its key
        const std::string_view text = e.text.text;
        for (size_t i = 0; i < text.size();) vterm_keyboard_unichar(vt_, uint32_t(NextUtf8(text, i)), VTERM_MOD_NONE);
        return;
    }
    if (e.type != SDL_KEYDOWN) return;
    const uint16_t mod = e.key.keysym.mod;
    const int vmod = (mod & KMOD_SHIFT ? VTERM_MOD_SHIFT : 0) | (mod & KMOD_ALT ? VTERM_MOD_ALT : 0) |
                     (mod & KMOD_CTRL ? VTERM_MOD_CTRL : 0);
    if (VTermKey key = TerminalKey(e.key.keysym.scancode); key != VTERM_KEY_NONE) {
        vterm_keyboard_key(vt_, key, VTermModifier(vmod));
    } else if ((mod & (KMOD_CTRL | KMOD_ALT)) && e.key.keysym.sym >= 32 && e.key.keysym.sym < 127) {
        // The key symbol ignores Shift, so Shift is dropped too: Ctrl+Shift+C is sent as Ctrl+C.
        // Without Ctrl or Alt, characters arrive as text input instead.
        vterm_keyboard_unichar(vt_, uint32_t(e.key.keysym.sym), VTermModifier(vmod & ~VTERM_MOD_SHIFT));
    }
}

void ChildTerminal::Fill(pc::VideoBuffer& video) const {
    video.Reset(rows_, 0x07);
    if (!screen_) return;
    for (int y = 0; y < rows_; ++y) {
        for (int x = 0; x < pc::VideoBuffer::kColumns; ++x) {
            VTermScreenCell cell;
            if (!vterm_screen_get_cell(screen_, {y, x}, &cell)) continue;
            int fg = PcColourOf(screen_, cell.fg, true), bg = PcColourOf(screen_, cell.bg, false);
            // Bold picks the bright half before any swap, so it belongs to the text colour. Bold 4
            // on 0 becomes 12 on 0; reversed, it is 0 on 12, and the mask below stores attribute
            // 0x40, keeping the blink bit clear.
            if (cell.attrs.bold && fg < 8) fg += 8;
            if (cell.attrs.reverse) std::swap(fg, bg);
            const int code = cell.chars[0] == 0 ? ' ' : pc::UnicodeToCp437(cell.chars[0]);
            video.At(x + 1, y + 1) = {uint8_t(code < 0 ? '?' : code), uint8_t((bg & 7) << 4 | fg)};
        }
    }
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
    // libvterm counts from 0 and the video buffer from 1.
    video.cursorX = cursor.col + 1;
    video.cursorY = cursor.row + 1;
    video.cursorVisible = true;
}

}  // namespace frontend::window
