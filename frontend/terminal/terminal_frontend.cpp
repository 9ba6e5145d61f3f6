#include "frontend/terminal/terminal_frontend.h"

#include "frontend/terminal/colour_detection.h"
#include "frontend/terminal/line_title.h"
#include "frontend/terminal/multiplexer.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <termios.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "frontend/terminal/terminfo.h"
#include "frontend/terminal/terminal_signals.h"

namespace frontend {

static void ReclaimForeground();

// The user's terminal has hung up (its far side closed).
static bool TerminalHungUp() {
    pollfd p{0, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

namespace {

// The kitty keyboard protocol flags we ask for: disambiguated keys, press,
// repeat and release events, alternate keys, every key (the modifier keys
// too) as a report, and the text of each key.
constexpr const char* kKittyPush = "\x1b[>31u\x1b[?1004h";
constexpr const char* kKittyPop = "\x1b[<u\x1b[?1004l";
// Asks for the protocol's flags and for the meta-sends-escape mode, then
// for the device attributes, which every terminal answers: an answer to the
// last without one to the others means the terminal has neither.
constexpr const char* kStartQuery = "\x1b[?u\x1b[?1036$p\x1b[c";
// Inside a multiplexer the meta-sends-escape mode that matters is the
// terminal's outside it, asked through the multiplexer; one that TERM alone
// names is asked who it is (secondary device attributes) first.
constexpr const char* kKittyQuery = "\x1b[?u";
constexpr const char* kMetaEscapeQuery = "\x1b[?1036$p";
constexpr const char* kIdentityQuery = "\x1b[>c";
// The device attributes alone: what the terminal sends before its answer
// was sent before the question.
constexpr const char* kAttributesQuery = "\x1b[c";
// xterm's meta-sends-escape: Alt with a key comes as ESC and the key, not as
// the key's character with its eighth bit set.
constexpr int kMetaSendsEscape = 1036;
constexpr const char* kMetaEscapeOn = "\x1b[?1036h";
constexpr const char* kMetaEscapeOff = "\x1b[?1036l";
// xterm's title stack: ours is pushed on taking the terminal and popped on
// giving it back, so the user's own title returns.
constexpr const char* kTitlePush = "\x1b[22;2t";
constexpr const char* kTitlePop = "\x1b[23;2t";

TerminalFrontEnd* g_instance = nullptr;

void WriteRaw(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(1, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{1, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n <= 0) return;  // the terminal is gone
        data += n;
        size -= size_t(n);
    }
}

void WriteAll(const std::string& s) { WriteRaw(s.data(), s.size()); }

// An eight-bit Alt with a letter or a digit, as xterm sends it when its
// meta-sends-escape mode is off: the key's character plus 128. Through a
// multiplexer it cannot be told from the accented letter typed.
bool LooksLikeEightBitAlt(const TermKeyEvent& e) {
    if (e.key != TermKey::Text || (e.mods & (termmod::kCtrl | termmod::kAlt))) return false;
    const char32_t c = e.text;
    return c >= 0x80 && c <= 0xFF && std::isalnum(int(c - 0x80));
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A terminfo string without its padding ("$<5>"), which only tputs honours.
std::string Capability(const char* name, std::string_view otherwise) {
    std::string s = terminfo::String(name);
    if (s.empty()) return std::string(otherwise);
    for (size_t p; (p = s.find("$<")) != std::string::npos;) {
        size_t e = s.find('>', p);
        if (e == std::string::npos) break;
        s.erase(p, e - p + 1);
    }
    return s;
}

void AtExitRestore() {
    if (g_instance) g_instance->Restore();
}

// xterm's window operation that asks for a size: a terminal that has it
// changes its size (and so reports the new one); the others ignore it.
std::string ResizeRequest(int columns, int rows) {
    return "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(columns) + "t";
}

}  // namespace

TerminalFrontEnd::TerminalFrontEnd() {
    g_instance = this;
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(AtExitRestore);
    }
}

TerminalFrontEnd::~TerminalFrontEnd() {
    Restore();
    if (g_instance == this) g_instance = nullptr;
}

void TerminalFrontEnd::Activate() {
    if (active_) return;
    if (!isatty(0) || !isatty(1) || tcgetattr(0, &saved_) != 0)
        throw TerminalUnusable{"standard input and output must be a terminal to show the PC's screen"};
    // Every frame places the cursor: a terminal that cannot is refused
    // before anything is written to it.
    const char* term = std::getenv("TERM");
    const bool described = terminfo::Setup(1);
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0 ||
        (described && terminfo::String("cup").empty())) {
        throw TerminalUnusable{"the terminal (TERM=" + std::string(term ? term : "") +
                               ") cannot move the cursor; run BRANTEL in one that can, such as xterm"};
    }
    // Raw input: every key as it comes, no signals from Ctrl-C, Ctrl-Z or
    // Ctrl-\ (they are keys for the host), no flow control by Ctrl-S and
    // Ctrl-Q; reads never wait.
    raw_ = saved_;
    raw_.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw_.c_oflag &= ~tcflag_t(OPOST);
    raw_.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw_.c_cflag = (raw_.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8;
    raw_.c_cc[VMIN] = 0;
    raw_.c_cc[VTIME] = 0;

    enterCa_ = Capability("smcup", "\x1b[?1049h");
    leaveCa_ = Capability("rmcup", "\x1b[?1049l");
    hideCursor_ = Capability("civis", ScreenPainter::kHideCursor);
    showCursor_ = Capability("cnorm", ScreenPainter::kShowCursor);
    painter_.SetCursorControls(hideCursor_, showCursor_);
    resetAttr_ = Capability("sgr0", "\x1b[0m");
    clear_ = Capability("clear", "\x1b[H\x1b[2J");
    bell_ = Capability("bel", "\a");
    noWrap_ = Capability("rmam", "\x1b[?7l");
    wrap_ = Capability("smam", "\x1b[?7h");
    painter_.SetDepth(TerminalColourDepth(described));
    // tmux erases in the background colour although its description says not.
    painter_.SetBackColourErase(terminfo::Flag("bce") || std::getenv("TMUX") != nullptr);
    // Inside a multiplexer Alt is taken as unseen until the terminal
    // outside says it sends ESC with it (or is made to).
    mux_ = MultiplexerFromEnvironment(std::getenv("TMUX"), std::getenv("STY"), term);
    altSeen_ = mux_ == Multiplexer::None;

    // The terminal's own names for its keys, where they are escape sequences.
    struct Named {
        const char* cap;
        TermKey key;
        uint8_t mods;
    };
    static const Named kKeys[] = {
        {"kf1", TermKey::F1, 0},   {"kf2", TermKey::F2, 0},     {"kf3", TermKey::F3, 0},
        {"kf4", TermKey::F4, 0},   {"kf5", TermKey::F5, 0},     {"kf6", TermKey::F6, 0},
        {"kf7", TermKey::F7, 0},   {"kf8", TermKey::F8, 0},     {"kf9", TermKey::F9, 0},
        {"kf10", TermKey::F10, 0}, {"kf11", TermKey::F11, 0},   {"kf12", TermKey::F12, 0},
        {"khome", TermKey::Home, 0}, {"kend", TermKey::End, 0}, {"kpp", TermKey::PageUp, 0},
        {"knp", TermKey::PageDown, 0}, {"kich1", TermKey::Insert, 0}, {"kdch1", TermKey::Delete, 0},
        {"kcuu1", TermKey::Up, 0}, {"kcud1", TermKey::Down, 0}, {"kcub1", TermKey::Left, 0},
        {"kcuf1", TermKey::Right, 0}, {"kb2", TermKey::Begin, 0}, {"kcbt", TermKey::Tab, termmod::kShift},
    };
    if (described)
        for (const Named& k : kKeys) decoder_.AddSequence(terminfo::String(k.cap), k.key, k.mods);

    ReadTerminalSize();
    foundColumns_ = painter_.Columns();
    foundRows_ = painter_.Rows();
    SetSignalTerminalModes(saved_);
    InstallTerminalSignals();
    tcsetattr(0, TCSANOW, &raw_);
    active_ = true;
    SetSignalScreenOwned(true);
    out_.Open(1);
    // The questions go first: tmux drops what it is to pass on to the
    // terminal outside while it has the pane to redraw, as it has after a
    // switch to the alternate screen.
    out_.Write(StartQuery());
    queryPending_ = true;
    EnterScreen();
    UpdateSignalStrings();
}

void TerminalFrontEnd::ReadTerminalSize() {
    winsize ws{};
    int cols = 0, rows = 0;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0) cols = ws.ws_col, rows = ws.ws_row;
    if (cols <= 0) cols = terminfo::Number("cols");
    if (rows <= 0) rows = terminfo::Number("lines");
    painter_.Resize(cols > 0 ? cols : 80, rows > 0 ? rows : 25);
}

std::string TerminalFrontEnd::StartQuery() {
    switch (mux_) {
        case Multiplexer::None: return kStartQuery;
        case Multiplexer::Unknown: return std::string(kKittyQuery) + kIdentityQuery + kAttributesQuery;
        default: return kKittyQuery + AskOuterTerminal() + kAttributesQuery;
    }
}

std::string TerminalFrontEnd::AskOuterTerminal() {
    outerAsked_ = true;
    return ThroughMultiplexer(mux_, kMetaEscapeQuery);
}

std::string TerminalFrontEnd::OuterMetaEscape(bool on) const {
    return outerMeta_ ? ThroughMultiplexer(mux_, on ? kMetaEscapeOn : kMetaEscapeOff) : std::string();
}

// What takes the terminal (the alternate screen, our keyboard modes), and
// what gives it back as it was.
std::string TerminalFrontEnd::EnterSequence() const {
    // What passes through a multiplexer to the terminal outside it comes
    // before the switch of screens (StartQuery).
    return OuterMetaEscape(true) + enterCa_ + hideCursor_ + noWrap_ + (kitty_ ? kKittyPush : "") +
           (metaEscape_ ? kMetaEscapeOn : "") + kTitlePush;
}

std::string TerminalFrontEnd::LeaveSequence() const {
    // The keyboard flags were pushed on the alternate screen's stack: pop
    // them before leaving it. The painter leaves scroll margins set between
    // frames: the whole screen is the region again. The screen is cleared
    // first: a terminal without an alternate screen (GNU screen's default)
    // would show the shell over the last frame.
    return OuterMetaEscape(false) + resetAttr_ + std::string(ScreenPainter::kRelease) + clear_ +
           (kitty_ ? kKittyPop : "") + (metaEscape_ ? kMetaEscapeOff : "") + kTitlePop + wrap_ + showCursor_ +
           leaveCa_;
}

void TerminalFrontEnd::EnterScreen() {
    // The painter's next frame clears the screen in the same write as it
    // paints it, so that no empty screen is shown first.
    out_.Write(EnterSequence() + resetAttr_);
    painter_.Invalidate();
    ShowTitle();
}

std::string TerminalFrontEnd::LineTitle(int port, const std::string& wiring, const std::string& state,
                                        const std::string& settings) {
    return frontend::LineTitle(port, wiring, settings, state, " - Alt or F12: menu, Alt-X: leave", kTitleWidth);
}

void TerminalFrontEnd::ShowTitle() {
    if (title_.empty()) title_ = LineTitle(0, "", "");
    if (!active_ || lent_) return;
    out_.Write("\x1b]2;" + title_ + "\x07");  // plain text (LineTitle)
}

void TerminalFrontEnd::LineStatusChanged(int port, const std::string& wiring, const pc::LineStatus& status) {
    title_ = LineTitle(port, wiring, status.text, LineSettings(status));
    ShowTitle();
    lineFailures_ += lineReport_.Note(port, wiring, status);
}

void TerminalFrontEnd::LeaveScreen() {
    out_.Write(LeaveSequence());
    out_.Drain(kDrainMs);
}

void TerminalFrontEnd::UpdateSignalStrings() { SetSignalSequence(LeaveSequence()); }

void TerminalFrontEnd::Draw(const pc::VideoBuffer& video) {
    video_ = &video;
    if (!active_ || lent_) return;
    // A terminal that has not taken the last frame gets no new one: the
    // screen as it is then is drawn once it has.
    out_.Flush();
    frameOwed_ = out_.Kept() > 0;
    if (frameOwed_) return;
    const int columns = painter_.Columns(), rows = painter_.Rows();
    if (!firstNotice_.empty()) {
        fit_.Tell(std::move(firstNotice_), NowMs());
        firstNotice_.clear();
    }
    if (std::optional<ScreenFit::Size> ask = fit_.Fit(columns, rows, video.Rows(), NowMs())) {
        sizeAsked_ = true;
        out_.Write(ResizeRequest(ask->columns, ask->rows));
    }
    frame_.clear();
    painter_.Render(fit_.Shown(video, columns, rows), frame_);
    out_.Write(frame_);
}

int TerminalFrontEnd::OutputFd() const { return active_ && !lent_ ? out_.WaitFd() : -1; }

void TerminalFrontEnd::OutputReady() {
    if (!active_ || lent_) return;
    out_.Flush();
    if (frameOwed_ && out_.Kept() == 0 && video_) Draw(*video_);
}

void TerminalFrontEnd::GiveSizeBack() {
    if (!sizeAsked_) return;
    sizeAsked_ = false;
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) != 0 || (ws.ws_col == foundColumns_ && ws.ws_row == foundRows_)) return;
    out_.Write(ResizeRequest(foundColumns_, foundRows_));
    out_.Drain(kDrainMs);
}

int TerminalFrontEnd::InputFd() const { return active_ && !lent_ ? 0 : -1; }

void TerminalFrontEnd::HandleReplies(const TermInput& input) {
    if (input.kind == TermInput::SecondaryAttributes && mux_ == Multiplexer::Unknown) {
        mux_ = MultiplexerFromIdentity(input.value);
        if (mux_ == Multiplexer::None)
            altSeen_ = true;  // TERM says so, but the terminal is none
        else
            out_.Write(AskOuterTerminal());
    } else if (input.kind == TermInput::ModeReport && input.value == kMetaSendsEscape && mux_ != Multiplexer::None) {
        // The terminal outside the multiplexer answers (only where the
        // multiplexer passes the question on): a mode that is off is
        // switched on there while BRANTEL runs.
        if (!std::exchange(outerAsked_, false)) return;
        if (input.setting == 2) {
            outerMeta_ = true;
            out_.Write(OuterMetaEscape(true));
            UpdateSignalStrings();
        }
        if (input.setting >= 1 && input.setting <= 3) altSeen_ = true;
    } else if (input.kind == TermInput::KittyFlags && !kitty_ && queryPending_) {
        kitty_ = true;
        out_.Write(kKittyPush);
        UpdateSignalStrings();
    } else if (input.kind == TermInput::ModeReport && input.value == kMetaSendsEscape && input.setting == 2 &&
               !metaEscape_ && queryPending_) {
        // The terminal has the mode and it is off: on while BRANTEL runs.
        metaEscape_ = true;
        out_.Write(kMetaEscapeOn);
        UpdateSignalStrings();
    } else if (input.kind == TermInput::DeviceAttributes) {
        queryPending_ = false;
        answers_ = true;
    }
}

void TerminalFrontEnd::ArmWakeUp() {
    // The host's loop waits on the terminal while idle, and gives the
    // front end a turn by then to settle a lone Esc or end an Alt pulse.
    int64_t due = decoder_.Deadline();
    for (int64_t other : {router_.Deadline(), fit_.Deadline()})
        if (other >= 0 && (due < 0 || other < due)) due = other;
    wakeDue_ = due;
}

pc::Micros TerminalFrontEnd::NextTurnIn() const {
    if (wakeDue_ < 0 || !active_ || lent_) return pc::kNever;
    return std::max<int64_t>(wakeDue_ - NowMs(), 1) * 1000;
}

void TerminalFrontEnd::Signalled(pc::HostSignal s) {
    if (!active_) return;
    switch (s) {
        case pc::HostSignal::Stopping:
            // The shell gets its terminal back while we are stopped.
            if (lent_) return;
            LeaveScreen();
            tcsetattr(0, TCSADRAIN, &saved_);
            stopped_ = true;
            return;
        case pc::HostSignal::Continued:
            if (lent_) return;
            tcsetattr(0, TCSADRAIN, &raw_);
            if (std::exchange(stopped_, false)) EnterScreen();
            break;
        case pc::HostSignal::Resized:
            if (lent_) return;  // the size is read afresh when the terminal comes back
            break;
    }
    ReadTerminalSize();
    painter_.Invalidate();
    if (video_) Draw(*video_);
}

void TerminalFrontEnd::Poll(pc::FrontEndInput& machine, bool inputWaiting) {
    if (!active_ || lent_) return;
    if (fit_.Due(NowMs()) && video_) Draw(*video_);

    std::vector<TermInput> inputs;
    int64_t now = NowMs();
    char buffer[1024];
    while (inputWaiting) {
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EIO && tcgetpgrp(0) >= 0 && tcgetpgrp(0) != getpgrp()) {
            ReclaimForeground();  // still there, but left to another process group
            break;
        }
        // In raw mode with VMIN 0 a read gives 0 when nothing is waiting; the
        // terminal has gone only when it also reports a hang-up.
        if (n == 0 && !TerminalHungUp()) break;
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            // The terminal has gone (end of file, or EIO once it is hung up):
            // shut down in order, as on SIGHUP.
            if (!hungUp_) {
                hungUp_ = true;
                machine.InputGone();
            }
            break;
        }
        if (n < 0) break;
        decoder_.Feed(std::string_view(buffer, size_t(n)), now, inputs);
        if (n < ssize_t(sizeof buffer)) break;
    }
    decoder_.Expire(now, inputs);
    for (const TermInput& in : inputs) {
        // A key ends the notice: the status line may have news.
        if (in.kind == TermInput::Key && fit_.EndNotice() && video_) Draw(*video_);
        HandleReplies(in);
        router_.Handle(in, now, machine);
        // What Alt gives where the multiplexer hides it: the key goes as
        // typed (it may be the letter meant), and the user is told once how
        // to reach the menu and how to have Alt.
        if (in.kind == TermInput::Key && !altSeen_ && !altTold_ && LooksLikeEightBitAlt(in.key)) {
            altTold_ = true;
            fit_.Tell(AltNotice(mux_, pc::VideoBuffer::kColumns), now);
            if (video_) Draw(*video_);
        }
    }
    router_.Expire(now, machine);
    router_.Sync(machine);
    ArmWakeUp();
}

void TerminalFrontEnd::Bell() {
    // Behind a backlog the bell would ring late: it waits behind one frame
    // at most.
    if (active_ && !lent_ && out_.Kept() <= frame_.size()) out_.Write(bell_);
}

void TerminalFrontEnd::Suspend() {
    if (!active_ || lent_) return;
    wakeDue_ = -1;
    LeaveScreen();
    DropTyped();
    tcsetattr(0, TCSADRAIN, &saved_);
    // What the PC shows as the child starts ("Shelling to DOS, ...") is
    // written into the terminal's own screen as plain text, above the
    // child's first output.
    if (video_) {
        int last = 0;
        std::vector<std::string> rows;
        for (int y = 1; y <= video_->Rows(); ++y) {
            std::string row;
            for (char c : video_->RowText(y)) pc::AppendUtf8(row, pc::Cp437ToUnicode(uint8_t(c)));
            if (!row.empty()) last = y;
            rows.push_back(row);
        }
        std::string text;
        for (int y = 0; y < last; ++y) text += rows[size_t(y)] + "\r\n";
        out_.Write(text);
        out_.Drain(kDrainMs);
    }
    lent_ = true;
    SetSignalScreenLent(true);
    decoder_.Reset();
    router_.Reset();
}

// An interactive shell may leave the terminal's foreground process group
// at its own when it ends; take the terminal back for this process.
static void ReclaimForeground() {
    pid_t group = getpgrp();
    pid_t fg = tcgetpgrp(0);
    if (fg < 0 || fg == group) return;
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &ignore, &old);
    tcsetpgrp(0, group);
    sigaction(SIGTTOU, &old, nullptr);
}

void TerminalFrontEnd::Resume() {
    if (!active_ || !lent_) return;
    ReclaimForeground();
    tcsetattr(0, TCSADRAIN, &raw_);
    lent_ = false;
    SetSignalScreenLent(false);
    ReadTerminalSize();
    EnterScreen();
}

void TerminalFrontEnd::DropTyped() {
    // With our keyboard modes gone, what the terminal sends before its
    // answer to a new question was typed (or is a key release, or the answer
    // to an earlier question) while BRANTEL had the terminal: it is dropped,
    // so that none of it reaches the shell or the child. A terminal that has
    // not answered yet gets a short wait only.
    if (hungUp_) return;
    int answers = queryPending_ ? 1 : 0;
    if (answers_) {
        out_.Write(kAttributesQuery);
        out_.Drain(kDrainMs);
        ++answers;
    }
    TermInputDecoder decoder;
    std::vector<TermInput> inputs;
    const int64_t end = NowMs() + (answers_ ? 1000 : 200);
    for (int64_t now = NowMs(); answers > 0 && now < end; now = NowMs()) {
        pollfd p{0, POLLIN, 0};
        if (::poll(&p, 1, int(end - now)) <= 0) continue;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
        // A byte at a time: what follows the answer is not ours to take.
        char byte;
        ssize_t n = ::read(0, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        decoder.Feed(std::string_view(&byte, 1), now, inputs);
        for (const TermInput& in : inputs)
            if (in.kind == TermInput::DeviceAttributes) --answers;
        inputs.clear();
    }
    queryPending_ = false;
}

void TerminalFrontEnd::Restore() {
    if (active_) {
        wakeDue_ = -1;
        if (!lent_) {
            LeaveScreen();
            GiveSizeBack();
            DropTyped();
            tcsetattr(0, TCSADRAIN, &saved_);
        }
        out_.Close();
        SetSignalScreenOwned(false);
        SetSignalScreenLent(false);
        RemoveTerminalSignals();
        active_ = false;
        lent_ = false;
    }
    if (!laterStdout_.empty()) {
        WriteAll(laterStdout_);
        laterStdout_.clear();
    }
    if (!lineFailures_.empty()) {
        if (::write(2, lineFailures_.data(), lineFailures_.size()) < 0) {
            // no way left to say it
        }
        lineFailures_.clear();
    }
}

void TerminalFrontEnd::WriteStdout(std::string_view text) {
    // DOS ends lines with CR LF; on this system a line ends with LF alone,
    // so that the text is right in a file or a pipe as well.
    std::string unix;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        unix += text[i];
    }
    // While the screen is ours the text would be painted over: it follows
    // when the terminal is given back.
    if (active_)
        laterStdout_.append(unix);
    else
        WriteRaw(unix.data(), unix.size());
}

}  // namespace frontend
