// The window on a display of the test's own (Xvfb): what it shows read back
// as pixels and compared with the font's glyphs and the PC's colours; keys
// pressed, held and released, the mouse and the close button driven with
// xdotool and Xlib, and the speaker heard through SDL's file audio driver.
// Waits are bounded by real time; nothing asserts how long anything took.
// Xlib first: its macros that clash with ordinary names go at once.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frontend/pc_palette.h"
#include "frontend/window/console_font.h"
#include "frontend/window/text_image.h"
#include "frontend/window/window_frontend.h"
#include "tests/support/file_helpers.h"
#include "tests/support/test_machine.h"
#include "tests/support/xvfb_session.h"

namespace {

using namespace pc;
using namespace frontend;
using namespace frontend::window;
using namespace std::chrono_literals;

// Xvfb has no graphics card: SDL's own renderer draws on one core where
// the software OpenGL would take them all from the tests beside these.
constexpr const char* kRenderer = "software";

const std::string kMenu = " Capture  Dial  dEbug  Feed  Hangup  Image  Lines  dOs  Print  Run  Setpr  eXit";
const std::string kDemoLabels = " Help   Next   Stock  Print    Tone";

// Generous: the machine running the tests may be busy with many others.
bool Until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

uint32_t Packed(Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

// Where the PC's picture sits in a screenshot of the window: the largest
// whole scale that fits, centred.
struct Placement {
    TextGeometry g;
    int scale = 0, x0 = 0, y0 = 0;
    Placement(const TextGeometry& geometry, const Screenshot& shot) : g(geometry) {
        scale = std::min(shot.width / g.Width(), shot.height / g.Height());
        x0 = (shot.width - g.Width() * scale) / 2;
        y0 = (shot.height - g.Height() * scale) / 2;
    }
    // A dot of the picture; false when the scaled dot is not one colour.
    bool Dot(const Screenshot& shot, int px, int py, uint32_t& colour) const {
        colour = shot.At(x0 + px * scale, y0 + py * scale);
        for (int dy = 0; dy < scale; ++dy)
            for (int dx = 0; dx < scale; ++dx)
                if (shot.At(x0 + px * scale + dx, y0 + py * scale + dy) != colour) return false;
        return true;
    }
};

// Whether a dot of a glyph is lit, the ninth repeating the eighth for the
// line-drawing characters.
bool Lit(const CharacterSet& font, int cellWidth, uint8_t ch, int dx, int dy) {
    const uint8_t bits = font.glyph[ch][size_t(dy)];
    if (dx < 8) return bits & (0x80 >> dx);
    return cellWidth == 9 && ch >= 0xC0 && ch <= 0xDF && (bits & 1);
}

// Reads the text back from a screenshot: each cell's two colours and the
// code whose glyph they draw; '?' where no glyph fits.
class ScreenReader {
public:
    ScreenReader(const PcFonts& fonts, DisplayAdapter adapter, int rows) : fonts_(fonts) {
        g_ = GeometryFor(adapter, rows, fonts_);
        auto add = [&](int code) {
            std::string bits;
            for (int dy = 0; dy < g_.cellHeight; ++dy)
                for (int dx = 0; dx < g_.cellWidth; ++dx)
                    bits += Lit(*g_.font, g_.cellWidth, uint8_t(code), dx, dy) ? '1' : '0';
            byBits_.emplace(bits, char(code));
        };
        for (int code = 32; code < 127; ++code) add(code);
        for (int code = 0; code < 256; ++code) add(code);
    }
    std::string Row(const Screenshot& shot, int y) const {
        const Placement at(g_, shot);
        std::string row;
        if (at.scale < 1) return row;
        for (int x = 0; x < VideoBuffer::kColumns; ++x) {
            std::vector<uint32_t> dots;
            std::vector<uint32_t> colours;
            for (int dy = 0; dy < g_.cellHeight; ++dy)
                for (int dx = 0; dx < g_.cellWidth; ++dx) {
                    uint32_t c;
                    at.Dot(shot, x * g_.cellWidth + dx, (y - 1) * g_.cellHeight + dy, c);
                    dots.push_back(c);
                    if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
                }
            char ch = colours.size() == 1 ? ' ' : '?';
            for (size_t k = 0; colours.size() == 2 && k < 2 && ch == '?'; ++k) {
                std::string bits;
                for (uint32_t d : dots) bits += d == colours[k] ? '1' : '0';
                if (auto it = byBits_.find(bits); it != byBits_.end()) ch = it->second;
            }
            row += ch;
        }
        while (!row.empty() && row.back() == ' ') row.pop_back();
        return row;
    }
    // Whether a row from 1 to lastRow holds text.
    bool Has(const Screenshot& shot, const std::string& text, int lastRow) const {
        for (int y = 1; y <= lastRow; ++y)
            if (Row(shot, y).find(text) != std::string::npos) return true;
        return false;
    }

private:
    PcFonts fonts_;
    TextGeometry g_;
    std::map<std::string, char> byBits_;
};

#define REQUIRE_DISPLAY(x)                                                        \
    if (!XvfbSession::Available()) GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed"; \
    ASSERT_TRUE((x).Ready()) << "Xvfb did not start"

PcFonts Fonts() {
    PcFonts fonts;
    std::string why;
    EXPECT_TRUE(FindPcFonts(ConsoleFontDirs(), fonts, why)) << why;
    return fonts;
}

// The window front end of this process on the test's display.
struct WindowUnderTest {
    XvfbSession& x;
    std::unique_ptr<FrontEnd> fe;
    std::string id;
    explicit WindowUnderTest(XvfbSession& display, DisplayAdapter adapter = DisplayAdapter::Vga) : x(display) {
        setenv("DISPLAY", x.Display().c_str(), 1);
        setenv("SDL_RENDER_DRIVER", kRenderer, 1);
        std::string why;
        fe = MakeWindowFrontEnd(adapter, {{"BRANTEL_SOUND", "off"}}, why);
        EXPECT_NE(fe, nullptr) << why;
        if (!fe) return;
        fe->Activate();
        id = x.FindWindow("BRANTEL");
        EXPECT_FALSE(id.empty());
        x.Run("xdotool windowfocus --sync " + id + " >/dev/null 2>&1");
    }
    ~WindowUnderTest() {
        if (fe) fe->Restore();
    }
    Screenshot Shot() { return x.Capture(id); }
};

// The top-level windows made and destroyed on a display from the watch's
// start (Xlib, at the end of this file).
class TopLevelWatch {
public:
    explicit TopLevelWatch(const std::string& display);
    ~TopLevelWatch();
    TopLevelWatch(const TopLevelWatch&) = delete;
    TopLevelWatch& operator=(const TopLevelWatch&) = delete;
    bool Ready() const { return display_ != nullptr; }
    // Takes in what the server has reported so far.
    void Update();
    int made = 0, destroyed = 0;

private:
    Display* display_ = nullptr;
};

// The window is made once: a program that finds it by its title must not
// be able to take one that is about to be destroyed and made again.
TEST(WindowDisplay, TheWindowIsMadeOnceAndStays) {
    XvfbSession x;
    REQUIRE_DISPLAY(x);
    TopLevelWatch watch(x.Display());
    ASSERT_TRUE(watch.Ready());
    WindowUnderTest w(x);
    ASSERT_FALSE(w.id.empty());
    VideoBuffer v;
    v.Reset(25, 0x07);
    w.fe->Draw(v);
    EXPECT_FALSE(w.Shot().pixels.empty()) << "the window found by its title is there";
    watch.Update();
    EXPECT_EQ(watch.made, 1);
    EXPECT_EQ(watch.destroyed, 0);
}

// ---- the picture ------------------------------------------------------------------------

// Every code in every colour pair but the blinking ones, on every cell.
void FillKnownScreen(VideoBuffer& v, int rows) {
    v.Reset(rows, 0x07);
    v.cursorVisible = false;
    for (int y = 1; y <= rows; ++y)
        for (int x = 1; x <= VideoBuffer::kColumns; ++x)
            v.At(x, y) = {uint8_t((y - 1) * 80 + x - 1), uint8_t(((y - 1) * 80 + x - 1) * 7 / 3 & 0x7F)};
}

// The cells whose pixels differ from the glyph in the attribute's colours.
std::vector<std::string> Mismatches(const Screenshot& shot, const VideoBuffer& v, const TextGeometry& g) {
    std::vector<std::string> bad;
    const Placement at(g, shot);
    if (at.scale < 1) return {"the window is smaller than the picture"};
    for (int y = 1; y <= v.Rows(); ++y) {
        for (int x = 1; x <= VideoBuffer::kColumns; ++x) {
            const VideoCell cell = v.At(x, y);
            const uint32_t fg = Packed(PcColour(cell.attr & 15)), bg = Packed(PcColour(cell.attr >> 4 & 7));
            for (int dy = 0; dy < g.cellHeight && bad.size() < 10; ++dy) {
                for (int dx = 0; dx < g.cellWidth; ++dx) {
                    uint32_t c;
                    bool even = at.Dot(shot, (x - 1) * g.cellWidth + dx, (y - 1) * g.cellHeight + dy, c);
                    uint32_t want = Lit(*g.font, g.cellWidth, cell.ch, dx, dy) ? fg : bg;
                    if (!even || c != want) {
                        char s[120];
                        snprintf(s, sizeof s, "cell %d,%d (%02X/%02X) dot %d,%d: %06X, not %06X", x, y, cell.ch,
                                 cell.attr, dx, dy, c, want);
                        bad.push_back(s);
                        break;
                    }
                }
            }
        }
    }
    return bad;
}

TEST(WindowDisplay, DrawsEveryCellAsTheFontAndThePcColours) {
    XvfbSession x;
    REQUIRE_DISPLAY(x);
    const PcFonts fonts = Fonts();
    WindowUnderTest w(x);
    ASSERT_NE(w.fe, nullptr);
    struct Case {
        int rows, width, height;
    };
    for (Case c : {Case{25, 720, 400}, Case{50, 640, 400}}) {
        VideoBuffer v;
        FillKnownScreen(v, c.rows);
        const TextGeometry g = GeometryFor(DisplayAdapter::Vga, c.rows, fonts);
        ASSERT_EQ(g.Width(), c.width);
        ASSERT_EQ(g.Height(), c.height);
        std::vector<std::string> bad;
        ASSERT_TRUE(Until([&] {
            w.fe->Draw(v);
            bad = Mismatches(w.Shot(), v, g);
            return bad.empty();
        })) << c.rows << " rows: " << testing::PrintToString(bad);
        const Screenshot shot = w.Shot();
        EXPECT_GE(Placement(g, shot).scale, 1);
    }
}

// ---- the window's size ------------------------------------------------------------------------

// A cell of every colour but black and white, each a full block, so that
// the picture shrunk and smoothed still has each cell's colour at its
// centre, and none of it is black or white.
void FillBlocks(VideoBuffer& v) {
    v.Reset(25, 0x07);
    v.cursorVisible = false;
    for (int y = 1; y <= v.Rows(); ++y)
        for (int x = 1; x <= VideoBuffer::kColumns; ++x) v.At(x, y) = {0xDB, uint8_t(1 + (x + 3 * y) % 14)};
}

// What is wrong with a screenshot of the blocks: the picture is not all
// there, its aspect kept, centred, scaled by whole numbers where it fits
// and shrunk where it does not; or the rest of the window is not black.
std::vector<std::string> BlocksMisshown(const Screenshot& shot, const VideoBuffer& v, const TextGeometry& g) {
    std::vector<std::string> bad;
    if (shot.width == 0) return {"no screenshot"};
    double scale = std::min(double(shot.width) / g.Width(), double(shot.height) / g.Height());
    if (scale >= 1) scale = std::floor(scale);
    const double width = g.Width() * scale, height = g.Height() * scale;
    const double x0 = (shot.width - width) / 2, y0 = (shot.height - height) / 2;
    for (int y = 1; y <= v.Rows() && bad.size() < 10; ++y) {
        for (int x = 1; x <= VideoBuffer::kColumns && bad.size() < 10; ++x) {
            const int px = int(x0 + ((x - 1) + 0.5) * g.cellWidth * scale);
            const int py = int(y0 + ((y - 1) + 0.5) * g.cellHeight * scale);
            const uint32_t want = Packed(PcColour(v.At(x, y).attr & 15));
            if (shot.At(px, py) != want) {
                char s[100];
                snprintf(s, sizeof s, "cell %d,%d at %d,%d: %06X, not %06X", x, y, px, py, shot.At(px, py), want);
                bad.push_back(s);
            }
        }
    }
    // Around the picture, a dot's width off for the smoothing.
    const double margin = std::max(1.0, scale) + 1;
    for (int py = 0; py < shot.height && bad.size() < 20; ++py) {
        for (int px = 0; px < shot.width; ++px) {
            const bool outside = px < x0 - margin || px >= x0 + width + margin || py < y0 - margin ||
                                 py >= y0 + height + margin;
            if (outside && shot.At(px, py) != 0) {
                bad.push_back("dot " + std::to_string(px) + "," + std::to_string(py) + " outside the picture is " +
                              std::to_string(shot.At(px, py)) + ", not black");
                break;
            }
        }
    }
    return bad;
}

// The blocks in the window under test, its events taken in as they come.
struct BlocksInWindow {
    WindowUnderTest& w;
    TestMachine input;
    VideoBuffer v;
    TextGeometry g;
    explicit BlocksInWindow(WindowUnderTest& window) : w(window), g(GeometryFor(DisplayAdapter::Vga, 25, Fonts())) {
        FillBlocks(v);
    }
    // Waits until the window, of a size sizeOk takes, shows all the blocks;
    // what is still wrong when it does not.
    std::vector<std::string> Shown(const std::function<bool(int width, int height)>& sizeOk) {
        std::vector<std::string> bad;
        Until([&] {
            w.fe->Poll(input.M(), true);
            w.fe->Draw(v);
            const Screenshot shot = w.Shot();
            bad = sizeOk(shot.width, shot.height) ? BlocksMisshown(shot, v, g)
                                                  : std::vector<std::string>{"the window is " +
                                                                             std::to_string(shot.width) + "x" +
                                                                             std::to_string(shot.height)};
            return bad.empty();
        });
        return bad;
    }
};

// However the window is sized, the PC's whole picture shows in it: shrunk to
// fit a window smaller than it, by whole numbers in a larger one, always
// centred with black around.
TEST(WindowDisplay, ThePictureFitsAWindowOfAnySize) {
    XvfbSession x;
    REQUIRE_DISPLAY(x);
    WindowUnderTest w(x);
    ASSERT_NE(w.fe, nullptr);
    BlocksInWindow blocks(w);
    struct Case {
        const char* what;
        int width, height;
    };
    const Case cases[] = {
        {"narrower and lower than the picture", 500, 300},
        {"lower only", 900, 200},
        {"narrower only", 400, 600},
        {"the picture's own size", 720, 400},
        {"larger, by no whole number", 1500, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        x.Run("xdotool windowsize " + w.id + " " + std::to_string(c.width) + " " + std::to_string(c.height));
        EXPECT_EQ(blocks.Shown([&](int width, int height) { return width == c.width && height == c.height; }),
                  std::vector<std::string>{});
    }
}

// On a desktop smaller than the PC's picture the window is made to fit it,
// and a window asked larger than the desktop is made as large as it: all
// of the picture shows either way.
TEST(WindowDisplay, TheWindowFitsASmallDesktop) {
    XvfbSession x("640x480x24");
    REQUIRE_DISPLAY(x);
    WindowUnderTest w(x);
    ASSERT_NE(w.fe, nullptr);
    BlocksInWindow blocks(w);
    auto onTheDesktop = [](int width, int height) { return width > 0 && width <= 640 && height <= 480; };
    EXPECT_EQ(blocks.Shown(onTheDesktop), std::vector<std::string>{}) << "as made";
    x.Run("xdotool windowsize " + w.id + " 3000 2000");
    EXPECT_EQ(blocks.Shown(onTheDesktop), std::vector<std::string>{}) << "asked 3000x2000";
}

// ---- keys and the mouse, into a PC on the test machine ---------------------------------------

// BRANTEL on the test machine, shown in the window; the window's input goes
// to the machine as the real program's would.
struct WindowedTerminal {
    TestMachine tm;
    ScriptedHost& host = tm.Host(1);
    WindowUnderTest& w;
    explicit WindowedTerminal(WindowUnderTest& window) : w(window) { tm.Start(); }
    // Hands the window's events to the PC and runs it until pred holds.
    bool PollUntil(const std::function<bool()>& pred) {
        return Until([&] {
            w.fe->Poll(tm.M(), true);
            tm.RunUntilIdle();
            w.fe->Draw(tm.M().GetConsole().Video());
            return pred();
        });
    }
};

TEST(WindowDisplay, CtrlPauseSendsABreakAndHeldAltShowsTheMenu) {
    XvfbSession x;
    REQUIRE_DISPLAY(x);
    WindowUnderTest w(x);
    ASSERT_NE(w.fe, nullptr);
    WindowedTerminal t(w);
    x.Run("xdotool keydown ctrl key Pause keyup ctrl");
    ASSERT_TRUE(t.PollUntil([&] { return t.host.Breaks().size() == 1 && !t.host.InBreak(); }));
    auto [start, end] = t.host.Breaks()[0];
    EXPECT_EQ((end - start) / 1000, 400);

    const ScreenReader reader(Fonts(), DisplayAdapter::Vga, 25);
    x.Run("xdotool keydown alt");
    EXPECT_TRUE(t.PollUntil([&] { return reader.Row(w.Shot(), 25) == kMenu; })) << reader.Row(w.Shot(), 25);
    x.Run("xdotool keyup alt");
    EXPECT_TRUE(t.PollUntil([&] { return reader.Row(w.Shot(), 25) != kMenu && t.tm.RowText(25) != kMenu; }));
}

TEST(WindowDisplay, ASelectionCopiedAndPastedReachesTheHostComplete) {
    XvfbSession x;
    REQUIRE_DISPLAY(x);
    WindowUnderTest w(x);
    ASSERT_NE(w.fe, nullptr);
    WindowedTerminal t(w);
    // Four rows of fifty characters.
    std::vector<std::string> rows;
    std::string shown;
    for (int r = 0; r < 4; ++r) {
        std::string row;
        for (int i = 0; i < 50; ++i) row += char('A' + (r * 50 + i) % 26 + (i % 3 == 0 ? 32 : 0));
        rows.push_back(row);
        shown += row + (r < 3 ? "\r\n" : "");
    }
    t.host.Send(shown);
    ASSERT_TRUE(t.PollUntil([&] { return t.tm.RowText(4) == rows[3]; })) << t.tm.Screen();
    const Screenshot shot = w.Shot();
    const Placement at(GeometryFor(DisplayAdapter::Vga, 25, Fonts()), shot);
    auto point = [&](int column, int row) {
        return std::to_string(at.x0 + ((column - 1) * 9 + 4) * at.scale) + " " +
               std::to_string(at.y0 + ((row - 1) * 16 + 8) * at.scale);
    };
    x.Run("xdotool mousemove --window " + w.id + " " + point(1, 1) + " mousedown 1 mousemove --window " + w.id +
          " " + point(30, 3) + " mousemove --window " + w.id + " " + point(50, 4) + " mouseup 1");
    t.host.TakeReceived();
    x.Run("xdotool click 2");
    const std::string expected = rows[0] + "\r" + rows[1] + "\r" + rows[2] + "\r" + rows[3];
    EXPECT_TRUE(t.PollUntil([&] { return t.host.Received().size() >= expected.size(); }));
    EXPECT_EQ(t.host.Received(), expected);
}

// ---- the real program ------------------------------------------------------------------------

// brantel in the window, in a directory of its own with a scripted host.
struct Session {
    TempDir dir{TempDir::kStayOutside};
    pid_t pid = -1;
    int status = -1;
    Session(XvfbSession& x, const std::string& line, std::map<std::string, std::string> env = {}) {
        if (!line.empty()) Start(x, line, env);
    }
    void Start(XvfbSession& x, const std::string& line, std::map<std::string, std::string> env) {
        pid = fork();
        if (pid == 0) {
            // Should the test die without its destructors, brantel goes too.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (chdir(dir.path.c_str()) != 0) _exit(126);
            if (!env.count("DISPLAY")) env["DISPLAY"] = x.Display();
            env["BRANTEL_FRONTEND"] = "window";
            env["BRANTEL_COM1"] = line;
            if (!env.count("SDL_AUDIODRIVER")) env["SDL_AUDIODRIVER"] = "dummy";
            env["SDL_RENDER_DRIVER"] = kRenderer;
            for (auto& [k, v] : env) v.empty() ? unsetenv(k.c_str()) : setenv(k.c_str(), v.c_str(), 1);
            for (const char* v : {"BRANTEL_DISPLAY", "BRANTEL_LPT1", "BRANTEL_COM2"})
                if (!env.count(v)) unsetenv(v);
            freopen("stdout.txt", "w", stdout);
            freopen("stderr.txt", "w", stderr);
            execl(BRANTEL_BINARY, BRANTEL_BINARY, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Session() {
        if (pid > 0 && !Ended()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool Ended() {
        if (status >= 0) return true;
        int s;
        if (waitpid(pid, &s, WNOHANG) != pid) return false;
        status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
        return true;
    }
    std::string File(const std::string& name) const { return ReadFile(dir.path + "/" + name); }
    std::string Path(const std::string& name) const { return dir.path + "/" + name; }
};

// The window manager's close button (Xlib, at the end of this file).
// False when the window is not there (X's BadWindow).
bool PressCloseButton(const std::string& display, const std::string& id);

std::string Demo() { return std::string("exec:") + BRANTEL_DEMO_HOST; }

TEST(WindowSession, TheDemoFormWithHeldAltAndShift) {
    XvfbSession x;
    REQUIRE_DISPLAY(x);
    Session s(x, Demo());
    const std::string id = x.FindWindow("BRANTEL");
    ASSERT_FALSE(id.empty()) << s.File("stderr.txt");
    x.Run("xdotool windowfocus --sync " + id);
    const ScreenReader reader(Fonts(), DisplayAdapter::Vga, 25);
    auto row = [&](int y) { return reader.Row(x.Capture(id), y); };
    ASSERT_TRUE(Until([&] { return row(25).rfind(kDemoLabels, 0) == 0; })) << row(25);
    ASSERT_TRUE(Until([&] {
        const std::string top = row(1);
        return top.find("BRANTEL DEMO STORES") != std::string::npos && top.find("ORDER ENTRY") != std::string::npos;
    })) << row(1);
    auto screenHas = [&](const std::string& text) { return reader.Has(x.Capture(id), text, 24); };
    ASSERT_TRUE(Until([&] { return screenHas("Fill in the order."); }));
    // The picture for the README, once the form stands still.
    if (const char* path = getenv("BRANTEL_SCREENSHOT")) {
        std::this_thread::sleep_for(500ms);
        XvfbSession::WritePng(path, x.Capture(id));
    }

    x.Run("xdotool keydown alt");
    EXPECT_TRUE(Until([&] { return row(25) == kMenu; })) << row(25);
    x.Run("xdotool keyup alt");
    EXPECT_TRUE(Until([&] { return row(25).rfind(kDemoLabels, 0) == 0; })) << row(25);
    x.Run("xdotool keydown shift");
    EXPECT_TRUE(Until([&] { return row(25).find("Clear") != std::string::npos; })) << row(25);
    x.Run("xdotool keyup shift");
    EXPECT_TRUE(Until([&] { return row(25).rfind(kDemoLabels, 0) == 0; })) << row(25);

    ASSERT_TRUE(PressCloseButton(x.Display(), id)) << "no window " << id;
    ASSERT_TRUE(Until([&] { return s.Ended(); }));
    EXPECT_EQ(s.status, 0);
}

// Something that takes every connection on a local socket and closes it at
// once, as an X server does a client it does not let in.
class ShutDoor {
public:
    // path: a leading '@' names the abstract namespace.
    explicit ShutDoor(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, path.data(), path.size());
        addr.sun_path[0] = path[0] == '@' ? '\0' : path[0];
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size());
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) != 0 || listen(fd_, 4) != 0) return;
        open_ = true;
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) > 0) close(accept(fd_, nullptr, nullptr));
            }
        });
    }
    ~ShutDoor() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    bool Open() const { return open_; }

private:
    int fd_ = -1;
    bool open_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A display number from from on that no X server on this machine has taken.
int FreeDisplayNumber(int from) {
    for (int n = from;; ++n) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        if (access(path.c_str(), F_OK) == 0) continue;
        ShutDoor probe("@" + path);  // taken if it cannot be had
        if (probe.Open()) return n;
    }
}

// Without a display, or with one nothing answers at, BRANTEL says which and
// why, and ends with exit code 1.
TEST(WindowSession, WithoutADisplayItSaysSoAndEndsWithOne) {
    XvfbSession x;
    const int number = FreeDisplayNumber(700);
    const std::string free = ":" + std::to_string(number);
    const std::string refusing = ":" + std::to_string(FreeDisplayNumber(number + 1));
    ShutDoor door("@/tmp/.X11-unix/X" + refusing.substr(1));
    ASSERT_TRUE(door.Open());
    struct Case {
        std::string display, wayland, said;
    };
    const Case cases[] = {
        {"", "", "no display to open a window on (DISPLAY is not set)"},
        {free, "", "cannot open display " + free + " (no X server answers there)"},
        {refusing, "", "cannot open display " + refusing + " (the X server there does not let us in: see XAUTHORITY)"},
        {"", "/nowhere/wayland-7", "cannot open Wayland display /nowhere/wayland-7 (no compositor answers there)"},
        {free, "/nowhere/wayland-7",
         "cannot open display " + free +
             " (no X server answers there), nor Wayland display /nowhere/wayland-7 (no compositor answers there)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("DISPLAY=" + c.display + " WAYLAND_DISPLAY=" + c.wayland);
        Session s(x, "", {});
        s.Start(x, "loopback", {{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland}});
        ASSERT_TRUE(Until([&] { return s.Ended(); }));
        EXPECT_EQ(s.status, 1);
        // (SDL's display libraries may say something of their own first.)
        EXPECT_NE(("\n" + s.File("stderr.txt")).find("\nbrantel: BRANTEL_FRONTEND=window: " + c.said + "\n"),
                  std::string::npos)
            << s.File("stderr.txt");
    }
}

// The title names the port the program uses, its wiring and what the line
// does (here a refused connection, told on standard error too); the
// terminal BRANTEL was started from hanging up ends it in order.
TEST(WindowSession, TheTitleNamesThePortAndAHangUpEndsItInOrder) {
    XvfbSession x;
    REQUIRE_DISPLAY(x);
    Session s(x, "tcp:127.0.0.1:1");
    const std::string id = x.FindWindow("BRANTEL");
    ASSERT_FALSE(id.empty()) << s.File("stderr.txt");
    std::string title;
    EXPECT_TRUE(Until([&] {
        title = x.Output("xdotool getwindowname " + id);
        return title.rfind("BRANTEL 3.9 COM1 tcp:127.0.0.1:1 9600 8N1: refused", 0) == 0;
    })) << title;
    EXPECT_TRUE(Until([&] {
        return s.File("stderr.txt").find("brantel: COM1 (tcp:127.0.0.1:1): refused") != std::string::npos;
    })) << s.File("stderr.txt");
    EXPECT_NE(title.find(" - hold Alt for the menu, Alt-X leaves"), std::string::npos) << title;
    const ScreenReader reader(Fonts(), DisplayAdapter::Vga, 25);
    ASSERT_TRUE(Until([&] { return reader.Has(x.Capture(id), "Brantel v3.9n", 25); })) << s.File("stderr.txt");
    kill(s.pid, SIGHUP);
    ASSERT_TRUE(Until([&] { return s.Ended(); }));
    EXPECT_EQ(s.status, 0);
}

// Print Screen prints the screen; with a capture file open, the close
// button ends the program in order: the file is complete.
TEST(WindowSession, PrintScreenAndTheCloseButtonLeaveCompleteFiles) {
    XvfbSession x;
    REQUIRE_DISPLAY(x);
    const std::string data = "CAPTURED \x1b=!!TEXT\r\nDATA-END";
    Session s(x, "", {});
    WriteFile(s.Path("host.sh"),
              "stty raw -echo\nprintf 'READY'\ndd bs=1 count=1 of=/dev/null 2>/dev/null\n"
              "printf 'CAPTURED \\033=!!TEXT\\r\\nDATA-END'\nexec cat > received.txt\n");
    s.Start(x, "exec:sh " + s.Path("host.sh"), {{"BRANTEL_LPT1", "printer.txt"}});
    const std::string id = x.FindWindow("BRANTEL");
    ASSERT_FALSE(id.empty()) << s.File("stderr.txt");
    x.Run("xdotool windowfocus --sync " + id);
    const ScreenReader reader(Fonts(), DisplayAdapter::Vga, 25);
    auto row = [&](int y) { return reader.Row(x.Capture(id), y); };
    ASSERT_TRUE(Until([&] { return row(1).rfind("READY", 0) == 0; })) << row(1) << "\n" << s.File("stderr.txt");

    x.Run("xdotool key Print");
    EXPECT_TRUE(Until([&] { return s.File("printer.txt").rfind("READY", 0) == 0; })) << s.File("printer.txt");

    x.Run("xdotool key alt+c");
    ASSERT_TRUE(Until([&] { return row(25).rfind(" Capture file name ...", 0) == 0; })) << row(25);
    x.Run("xdotool type cap.txt");
    x.Run("xdotool key Return");
    ASSERT_TRUE(Until([&] { return row(25).find("Brantel v3.9n") != std::string::npos; })) << row(25);
    x.Run("xdotool type k");  // the host sends the rest
    ASSERT_TRUE(Until([&] { return row(3).rfind("DATA-END", 0) == 0; })) << row(3);

    ASSERT_TRUE(PressCloseButton(x.Display(), id)) << "no window " << id;
    ASSERT_TRUE(Until([&] { return s.Ended(); }));
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.File("cap.txt"), data);
}

// Alt-O: the shell runs on a terminal drawn in the window and takes the
// window's keys; when it ends the PC's screen is back.
TEST(WindowSession, AShellRunsInTheWindow) {
    XvfbSession x;
    REQUIRE_DISPLAY(x);
    Session s(x, "loopback", {{"SHELL", "/bin/sh"}, {"COMSPEC", ""}});
    const std::string id = x.FindWindow("BRANTEL");
    ASSERT_FALSE(id.empty()) << s.File("stderr.txt");
    x.Run("xdotool windowfocus --sync " + id);
    const ScreenReader reader(Fonts(), DisplayAdapter::Vga, 25);
    auto screenHas = [&](const std::string& text) { return reader.Has(x.Capture(id), text, 25); };
    ASSERT_TRUE(Until([&] { return screenHas("Brantel v3.9n"); }));
    x.Run("xdotool key alt+o");
    ASSERT_TRUE(Until([&] { return !screenHas("Brantel v3.9n"); }));
    EXPECT_TRUE(screenHas("Shelling to DOS, type EXIT to return..."));
    x.Run("xdotool type 'echo IN THE $((6*7)) WINDOW $TERM'");
    x.Run("xdotool key Return");
    EXPECT_TRUE(Until([&] { return screenHas("IN THE 42 WINDOW xterm-256color"); }));
    // The window's terminal is the shell's own: Ctrl-C stops what it runs.
    x.Run("xdotool type 'sleep 60'");
    x.Run("xdotool key Return");
    x.Run("xdotool key ctrl+c");
    x.Run("xdotool type 'echo AWAKE $((2+3))'");
    x.Run("xdotool key Return");
    EXPECT_TRUE(Until([&] { return screenHas("AWAKE 5"); }, 20s));
    x.Run("xdotool type exit");
    x.Run("xdotool key Return");
    EXPECT_TRUE(Until([&] { return screenHas("Brantel v3.9n"); }));
    x.Run("xdotool key alt+x");
    ASSERT_TRUE(Until([&] { return s.Ended(); }));
    EXPECT_EQ(s.status, 0);
}

// Without a sound device the window opens as ever and one line says the
// speaker is silent: none of the sound libraries' own complaints reach the
// terminal BRANTEL was started from.
TEST(WindowSession, WithoutASoundDeviceOneLineSaysSo) {
    XvfbSession x;
    REQUIRE_DISPLAY(x);
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
    };
    const Case cases[] = {
        // ALSA whose configuration names no device, as on a machine without
        // a sound card (ALSA says so in eight lines of its own).
        {"ALSA without a device", {{"SDL_AUDIODRIVER", "alsa"}, {"ALSA_CONFIG_PATH", "empty.conf"}}},
        {"no such driver", {{"SDL_AUDIODRIVER", "nowhere"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(x, "", {});
        WriteFile(s.Path("empty.conf"), "");
        std::map<std::string, std::string> env = c.env;
        if (env.count("ALSA_CONFIG_PATH")) env["ALSA_CONFIG_PATH"] = s.Path("empty.conf");
        // A sanitizer build's leak checker lists the suppressions it used
        // as the program ends: its own words, not the program's.
        const char* lsan = getenv("LSAN_OPTIONS");
        env["LSAN_OPTIONS"] = (lsan && *lsan ? std::string(lsan) + ":" : std::string()) + "print_suppressions=0";
        s.Start(x, "loopback", env);
        const std::string id = x.FindWindow("BRANTEL");
        ASSERT_FALSE(id.empty()) << s.File("stderr.txt");
        const ScreenReader reader(Fonts(), DisplayAdapter::Vga, 25);
        ASSERT_TRUE(Until([&] { return reader.Has(x.Capture(id), "Brantel v3.9n", 25); })) << s.File("stderr.txt");
        ASSERT_TRUE(PressCloseButton(x.Display(), id)) << "no window " << id;
        ASSERT_TRUE(Until([&] { return s.Ended(); }));
        EXPECT_EQ(s.status, 0);
        const std::string said = s.File("stderr.txt");
        EXPECT_EQ(said.rfind("brantel: no sound (", 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

// A bell from the host is the PC's 200 ms tone at 220 Hz, heard through
// SDL's audio written to a file.
// brantel against a host that rings once, its speaker written to
// speaker.raw; the window once the host's READY shows, "" if it does not.
std::string StartBellHost(XvfbSession& x, Session& s, std::map<std::string, std::string> env) {
    WriteFile(s.Path("host.sh"), "stty raw -echo\nprintf 'READY\\007'\nexec cat > /dev/null\n");
    env["SDL_AUDIODRIVER"] = "disk";
    env["SDL_DISKAUDIOFILE"] = s.Path("speaker.raw");
    s.Start(x, "exec:sh " + s.Path("host.sh"), env);
    const std::string id = x.FindWindow("BRANTEL");
    const ScreenReader reader(Fonts(), DisplayAdapter::Vga, 25);
    if (id.empty() || !Until([&] { return reader.Row(x.Capture(id), 1).rfind("READY", 0) == 0; })) return "";
    return id;
}

TEST(WindowSession, TheSpeakerSoundsTheToneForItsLength) {
    XvfbSession x;
    REQUIRE_DISPLAY(x);
    Session s(x, "", {});
    const std::string id = StartBellHost(x, s, {});
    ASSERT_FALSE(id.empty()) << s.File("stderr.txt");
    // The tone has ended and silence has followed it.
    constexpr int kRate = 48000;
    auto samples = [&] {
        const std::string raw = s.File("speaker.raw");
        return std::vector<int16_t>(reinterpret_cast<const int16_t*>(raw.data()),
                                    reinterpret_cast<const int16_t*>(raw.data() + raw.size() / 2 * 2));
    };
    auto lastSound = [](const std::vector<int16_t>& v) {
        size_t last = v.size();
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] != 0) last = i;
        return last;
    };
    ASSERT_TRUE(Until([&] {
        auto v = samples();
        size_t last = lastSound(v);
        return last < v.size() && v.size() - last > kRate / 2;
    }));
    ASSERT_TRUE(PressCloseButton(x.Display(), id)) << "no window " << id;
    ASSERT_TRUE(Until([&] { return s.Ended(); }));

    const std::vector<int16_t> v = samples();
    size_t first = 0;
    while (first < v.size() && v[first] == 0) ++first;
    const size_t last = lastSound(v);
    ASSERT_LT(first, v.size());
    int rises = 0;
    for (size_t i = first + 1; i <= last; ++i) rises += v[i - 1] < 0 && v[i] > 0;
    const double seconds = double(last - first + 1) / kRate;
    // At least the tone's 200 ms, less a buffer of the device's at each end;
    // more when the program was not let run at once after its delay.
    EXPECT_GE(seconds * 1000, 200 - 2 * 1000.0 * 512 / kRate);
    EXPECT_LE(seconds * 1000, 300);
    EXPECT_NEAR(rises / seconds, 220, 5);
    for (size_t i = first; i <= last; ++i) ASSERT_NE(v[i], 0) << "a gap in the tone at " << i;
}

TEST(WindowSession, SoundOffKeepsTheSpeakerSilent) {
    XvfbSession x;
    REQUIRE_DISPLAY(x);
    Session s(x, "", {});
    const std::string id = StartBellHost(x, s, {{"BRANTEL_SOUND", "off"}});
    ASSERT_FALSE(id.empty()) << s.File("stderr.txt");
    std::this_thread::sleep_for(500ms);  // longer than the tone
    ASSERT_TRUE(PressCloseButton(x.Display(), id)) << "no window " << id;
    ASSERT_TRUE(Until([&] { return s.Ended(); }));
    EXPECT_EQ(s.File("speaker.raw").find_first_not_of('\0'), std::string::npos);
}

}  // namespace

namespace {

TopLevelWatch::TopLevelWatch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
}

TopLevelWatch::~TopLevelWatch() {
    if (display_) XCloseDisplay(display_);
}

void TopLevelWatch::Update() {
    if (!display_) return;
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        made += e.type == CreateNotify;
        destroyed += e.type == DestroyNotify;
    }
}

int g_xError = 0;
int NoteXError(Display*, XErrorEvent* e) {
    g_xError = e->error_code;
    return 0;
}

// The window manager's close button: WM_DELETE_WINDOW to the window.
bool PressCloseButton(const std::string& display, const std::string& id) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = ::Window(std::stoul(id));
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // Xlib's own handler would end the test at an error.
    g_xError = 0;
    const XErrorHandler before = XSetErrorHandler(NoteXError);
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XSync(d, False);
    XSetErrorHandler(before);
    XCloseDisplay(d);
    return g_xError == 0;
}

}  // namespace
