#include "frontend/window/window_frontend.h"

#include "frontend/line_report.h"
#include "frontend/terminal/line_title.h"

#include <SDL.h>

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <utility>
#include <vector>

#include "pc/cp437.h"
#include "frontend/window/child_terminal.h"
#include "frontend/window/console_font.h"
#include "frontend/window/display_fd.h"
#include "frontend/window/display_reason.h"
#include "frontend/window/speaker.h"
#include "frontend/window/text_image.h"
#include "frontend/window/window_keys.h"

namespace frontend::window {

namespace {

// While nothing blinks the window is still looked at this often.
constexpr int64_t kQuietPollMs = 500;
// At most this many frames a second.
constexpr int64_t kFrameMs = 16;
// Drawing can take the display's pending events in: look again soon.
constexpr int64_t kAfterDrawPollMs = 2;

class WindowFrontEnd : public pc::FrontEnd {
public:
    WindowFrontEnd(pc::DisplayAdapter adapter, PcFonts fonts, bool sound)
        : adapter_(adapter), fonts_(std::move(fonts)), sound_(sound), title_(WindowTitle(0, "", "")) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        Watch(timer_);
    }
    ~WindowFrontEnd() override {
        Restore();
        if (timer_ >= 0) close(timer_);
        if (epoll_ >= 0) close(epoll_);
    }

    void Activate() override {
        if (window_) return;
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
        SDL_SetHint(SDL_HINT_GRAB_KEYBOARD, "1");
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        // Where the software renderer draws, the window's surface is the
        // display's own: SDL would otherwise make the window again for
        // OpenGL to carry the surface, and start the GL driver's threads.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        const TextGeometry g = GeometryFor(adapter_, 25, fonts_);
        SDL_Rect usable{0, 0, 0, 0};
        if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 0, 0};
        const WindowSize size = InitialWindowSize(g.Width(), g.Height(), usable.w, usable.h);
        window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width, size.height,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!window_) {
            fprintf(stderr, "brantel: cannot open a window: %s\n", SDL_GetError());
            return;
        }
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
        if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        displayFd_ = DisplayFd(window_);
        if (displayFd_ >= 0) Watch(displayFd_);
        if (sound_ && !speaker_.Open())
            fprintf(stderr, "brantel: no sound (%s); BRANTEL_SOUND=off leaves it out without this line\n",
                    SDL_GetError());
        SDL_StartTextInput();
        ArmTimer(1);
    }

    // The machine draws whenever it goes idle, which a line at speed does
    // between every two characters: frames are kept to the display's rate.
    void Draw(const pc::VideoBuffer& video) override {
        video_ = &video;
        framePending_ = true;
        const int64_t wait = lastFrame_ + kFrameMs - Ms();
        if (wait <= 0)
            Render();
        else
            ArmTimer(wait);
    }

    void Poll(pc::FrontEndInput& input, bool) override {
        if (!window_) return;
        uint64_t expirations;
        while (read(timer_, &expirations, sizeof expirations) > 0) {
        }
        if (keysLost_) {
            keysLost_ = false;
            keys_.FocusLost(input);
        }
        if (quitAsked_) {
            quitAsked_ = false;
            input.RequestShutdown();
        }
        SDL_Event e;
        while (SDL_PollEvent(&e)) Handle(e, input);
        if (video_ && (framePending_ || BlinkAt(Ms(), geometry_.refreshHz) != shownPhase_)) {
            const int64_t wait = lastFrame_ + kFrameMs - Ms();
            if (wait > 0) {
                ArmTimer(wait);
                return;
            }
            Render();
        }
        ArmTimer(video_ ? std::min(MsToNextBlink(Ms(), geometry_.refreshHz), kQuietPollMs) : kQuietPollMs);
    }

    int InputFd() const override { return epoll_; }

    // The child runs on a terminal drawn in the window.
    void Suspend() override {
        if (window_ && video_ && child_.Open(video_->Rows())) {
            // What the PC shows as the child starts ("Shelling to DOS, ...")
            // stands above the child's first output.
            std::string text, rows;
            for (int y = 1; y <= video_->Rows(); ++y) {
                for (char c : video_->RowText(y)) pc::AppendUtf8(rows, pc::Cp437ToUnicode(uint8_t(c)));
                rows += "\r\n";
                if (!video_->RowText(y).empty()) text += std::exchange(rows, "");
            }
            child_.Show(text);
            child_.Fill(childVideo_);
            Render();
        }
    }
    void Resume() override {
        if (!child_.IsOpen()) return;
        child_.Close();
        keysLost_ = true;  // what was held went to the child
        Render();
    }
    void WhileSuspended() override {
        if (!child_.IsOpen()) return;
        bool changed = child_.Pump();
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
                quitAsked_ = true;  // once the child is done
            else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED)
                changed = true;
            else
                child_.Key(e);
        }
        if (changed) child_.Fill(childVideo_);
        if ((changed || BlinkAt(Ms(), geometry_.refreshHz) != shownPhase_) && Ms() - lastFrame_ >= kFrameMs) Render();
    }

    void Tone(unsigned hz) override { speaker_.Tone(hz); }
    void ToneOff() override { speaker_.Off(); }

    void Restore() override {
        speaker_.Close();
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        // Destroying the renderer has freed its textures, so the pointer is just cleared; Render
        // makes a new texture after another Activate.
        texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
        // The display connection outlives the window, so its descriptor would stay in the set, and
        // adding it again in Activate would fail.
        if (displayFd_ >= 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, displayFd_, nullptr);
        displayFd_ = -1;
        // SDL itself stays up until the process ends: quitting unloads the
        // display's libraries, whose own allocations then look leaked.
    }

    void LineStatusChanged(int port, const std::string& wiring, const pc::LineStatus& status) override {
        title_ = WindowTitle(port, wiring, status.text, LineSettings(status));
        if (window_) SDL_SetWindowTitle(window_, title_.c_str());
        const std::string report = lineReport_.Note(port, wiring, status);
        if (!report.empty()) fputs(report.c_str(), stderr);
    }

    void WriteStdout(std::string_view text) override {
        fwrite(text.data(), 1, text.size(), stdout);
        fflush(stdout);
    }

private:
    static int64_t Ms() { return int64_t(SDL_GetTicks64()); }

    void Watch(int fd) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }

    void ArmTimer(int64_t ms) {
        itimerspec spec{};
        spec.it_value.tv_sec = time_t(ms / 1000);
        // A time of zero would disarm the timer, so one nanosecond is added: 0 ms fires at once,
        // and 1500 ms is 1 s and 500000001 ns. The interval stays zero, so it fires once, and
        // arming it again replaces the earlier deadline.
        spec.it_value.tv_nsec = long(ms % 1000) * 1000000 + 1;
        timerfd_settime(timer_, 0, &spec, nullptr);
    }

    void Render() {
        if (!renderer_ || !video_) return;
        const pc::VideoBuffer& shown = child_.IsOpen() ? childVideo_ : *video_;
        const TextGeometry g = GeometryFor(adapter_, shown.Rows(), fonts_);
        if (!texture_ || g.Width() != geometry_.Width() || g.Height() != geometry_.Height()) {
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, g.Width(),
                                         g.Height());
            SDL_RenderSetLogicalSize(renderer_, g.Width(), g.Height());
            shrunk_ = -1;
        }
        // Where the picture fits it is scaled by whole numbers, every dot
        // the same size; in a window smaller than it, it is shrunk to fit,
        // smoothed, so that all of it shows. Either way the aspect is kept
        // and the rest of the window is black.
        int width = 0, height = 0;
        SDL_GetRendererOutputSize(renderer_, &width, &height);
        const int shrunk = width < g.Width() || height < g.Height();
        if (shrunk != shrunk_) {
            shrunk_ = shrunk;
            SDL_RenderSetIntegerScale(renderer_, shrunk ? SDL_FALSE : SDL_TRUE);
            SDL_SetTextureScaleMode(texture_, shrunk ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
        }
        geometry_ = g;
        framePending_ = false;
        lastFrame_ = Ms();
        shownPhase_ = BlinkAt(Ms(), g.refreshHz);
        RenderText(shown, g, shownPhase_, child_.IsOpen() ? Highlight{} : highlight_, pixels_);
        SDL_UpdateTexture(texture_, nullptr, pixels_.data(), g.Width() * int(sizeof(uint32_t)));
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
        ArmTimer(kAfterDrawPollMs);
    }

    void Handle(const SDL_Event& e, pc::FrontEndInput& input) {
        switch (e.type) {
            case SDL_QUIT:
                input.RequestShutdown();
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) input.RequestShutdown();
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                    keys_.FocusLost(input);
                    SDL_SetWindowKeyboardGrab(window_, SDL_FALSE);
                }
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) SDL_SetWindowKeyboardGrab(window_, SDL_TRUE);
                if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) FitToDesktop(e.window.data1, e.window.data2);
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    Render();
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
            case SDL_TEXTINPUT:
                if (e.type == SDL_KEYDOWN && highlight_.first >= 0) {
                    highlight_ = {};
                    Render();
                }
                if (keys_.Handle(e, input) == WindowKeys::Action::Paste) Paste(false, input);
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button == SDL_BUTTON_LEFT) {
                    anchor_ = CellAt(e.button.x, e.button.y);
                    selecting_ = true;
                    if (highlight_.first >= 0) {
                        highlight_ = {};
                        Render();
                    }
                }
                break;
            case SDL_MOUSEMOTION:
                if (selecting_ && (e.motion.state & SDL_BUTTON_LMASK)) {
                    const int cell = CellAt(e.motion.x, e.motion.y);
                    highlight_ = {std::min(anchor_, cell), std::max(anchor_, cell)};
                    Render();
                }
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_LEFT && selecting_) {
                    selecting_ = false;
                    if (highlight_.first >= 0) Copy();
                } else if (e.button.button == SDL_BUTTON_MIDDLE) {
                    Paste(true, input);
                }
                break;
            default:
                break;
        }
    }

    // A window asked larger than the desktop it is on would be cut off
    // there: it is made as large as the desktop instead, and moved onto it.
    void FitToDesktop(int width, int height) {
        SDL_Rect usable;
        if (SDL_GetDisplayUsableBounds(std::max(SDL_GetWindowDisplayIndex(window_), 0), &usable) != 0) return;
        int top = 0, left = 0, bottom = 0, right = 0;
        SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right);
        const int most = std::max(1, usable.w - left - right), mostHigh = std::max(1, usable.h - top - bottom);
        if (width <= most && height <= mostHigh) return;
        width = std::min(width, most);
        height = std::min(height, mostHigh);
        SDL_SetWindowSize(window_, width, height);
        int x = 0, y = 0;
        SDL_GetWindowPosition(window_, &x, &y);
        SDL_SetWindowPosition(window_, std::clamp(x, usable.x + left, usable.x + usable.w - right - width),
                              std::clamp(y, usable.y + top, usable.y + usable.h - bottom - height));
    }

    int CellAt(int x, int y) const {
        const int column = std::clamp(x / geometry_.cellWidth, 0, pc::VideoBuffer::kColumns - 1);
        const int row = std::clamp(y / geometry_.cellHeight, 0, geometry_.rows - 1);
        return row * pc::VideoBuffer::kColumns + column;
    }

    // The selected cells as text: each row's part without its trailing
    // blanks, rows ended by a new line.
    void Copy() {
        if (!video_) return;
        std::string text;
        const int firstRow = highlight_.first / pc::VideoBuffer::kColumns;
        const int lastRow = highlight_.last / pc::VideoBuffer::kColumns;
        for (int row = firstRow; row <= lastRow && row < video_->Rows(); ++row) {
            const int from = row == firstRow ? highlight_.first % pc::VideoBuffer::kColumns : 0;
            const int to = row == lastRow ? highlight_.last % pc::VideoBuffer::kColumns : pc::VideoBuffer::kColumns - 1;
            std::string line;
            size_t kept = 0;
            for (int x = from; x <= to; ++x) {
                const uint8_t ch = video_->At(x + 1, row + 1).ch;
                pc::AppendUtf8(line, ch == 0 ? U' ' : pc::Cp437ToUnicode(ch));
                if (ch != ' ' && ch != 0) kept = line.size();
            }
            line.resize(kept);
            if (row > firstRow) text += '\n';
            text += line;
        }
        SDL_SetClipboardText(text.c_str());
        SDL_SetPrimarySelectionText(text.c_str());
    }

    void Paste(bool primary, pc::FrontEndInput& input) {
        char* text = primary && SDL_HasPrimarySelectionText() ? SDL_GetPrimarySelectionText() : SDL_GetClipboardText();
        if (!text) return;
        WindowKeys::Type(text, input);
        SDL_free(text);
    }

    pc::DisplayAdapter adapter_;
    PcFonts fonts_;
    bool sound_;
    std::string title_;
    LineReport lineReport_;  // what standard error is told of the line
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    TextGeometry geometry_;
    BlinkPhase shownPhase_;
    int shrunk_ = -1;  // whether the picture is shrunk to fit, -1 before the first frame
    bool framePending_ = false;
    int64_t lastFrame_ = -kFrameMs;
    std::vector<uint32_t> pixels_;
    const pc::VideoBuffer* video_ = nullptr;
    WindowKeys keys_;
    ChildTerminal child_;
    pc::VideoBuffer childVideo_;
    bool keysLost_ = false, quitAsked_ = false;
    Speaker speaker_;
    Highlight highlight_;
    int anchor_ = 0;
    bool selecting_ = false;
    int epoll_ = -1, timer_ = -1, displayFd_ = -1;
};

}  // namespace

WindowSize InitialWindowSize(int width, int height, int usableWidth, int usableHeight) {
    if (usableWidth <= 0 || usableHeight <= 0) return {width, height};
    for (int scale = 2; scale >= 1; --scale)
        if (width * scale <= usableWidth && height * scale <= usableHeight) return {width * scale, height * scale};
    // Smaller than the picture, its aspect kept.
    if (int64_t(usableWidth) * height <= int64_t(usableHeight) * width)
        return {usableWidth, std::max(1, int(int64_t(height) * usableWidth / width))};
    return {std::max(1, int(int64_t(width) * usableHeight / height)), usableHeight};
}

std::string WindowTitle(int port, const std::string& wiring, const std::string& state, const std::string& settings) {
    // A window's title has room for all of it.
    return LineTitle(port, wiring, settings, state, " - hold Alt for the menu, Alt-X leaves", std::string::npos);
}

// The leak checker of a sanitizer build reads this: D-Bus, which SDL opens,
// keeps a buffer for the life of the process that nothing points to. The
// checker reads it from the executable only, so a program that loads the
// module says it itself (host/boot.cpp).
#ifndef BRANTEL_WINDOW_MODULE
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

std::unique_ptr<pc::FrontEnd> MakeWindowFrontEnd(pc::DisplayAdapter adapter,
                                                 const std::map<std::string, std::string>& env, std::string& why) {
    PcFonts fonts;
    if (!FindPcFonts(ConsoleFontDirs(), fonts, why)) return nullptr;
    // The host's event loop takes the signals; SDL's own handlers stay out.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A display that closes its connection (one that refuses us, a server
    // that goes away) makes the display library's writes fail, not end
    // BRANTEL by SIGPIPE. Programs BRANTEL starts get the default back.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        why = std::string("cannot open a window: ") + SDL_GetError() + "; " + NoDisplayReason(env);
        return nullptr;
    }
    // Without a display SDL falls back to drivers that show nothing.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    auto asked = env.find("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy") && (asked == env.end() || asked->second != driver)) {
        SDL_Quit();
        why = NoDisplayReason(env);
        return nullptr;
    }
    auto sound = env.find("BRANTEL_SOUND");
    return std::make_unique<WindowFrontEnd>(adapter, std::move(fonts), sound == env.end() || sound->second != "off");
}

}  // namespace frontend::window

// The module's door, found by name when the program loads it.
extern "C" pc::FrontEnd* BrantelMakeWindowFrontEnd(pc::DisplayAdapter adapter,
                                                   const std::map<std::string, std::string>* env, std::string* why) {
    return frontend::window::MakeWindowFrontEnd(adapter, *env, *why).release();
}
