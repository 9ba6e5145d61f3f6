// The painter's output played into an independent terminal (libvterm): after
// every frame of a session with the real program — a form in colours, a
// listing that scrolls, lines inserted and deleted, 25 and 50 rows, the
// terminal resized — the terminal shows every cell of the PC's screen, or
// on a smaller terminal of the view that fits it, colours included, and the
// cursor where the PC's is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/terminal/screen_fit.h"
#include "frontend/terminal/screen_painter.h"
#include "pc/bios_keys.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/test_machine.h"
#include "tests/support/vterm_screen.h"

namespace frontend {
namespace {

std::string Esc(char c) { return {ESC, c}; }

struct Case {
    ColourDepth depth;
    bool bce;
    pc::DisplayAdapter adapter;
    const char* name;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PainterRoundTrip : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        pc::MachineConfig config;
        config.adapter = GetParam().adapter;
        tm = std::make_unique<pc::TestMachine>(config);
        host = &tm->Host(1);
        painter.SetDepth(GetParam().depth);
        painter.SetBackColourErase(GetParam().bce);
        painter.Resize(80, 25);
        // Brown unprotected text on blue, light grey protected text.
        tm->Start({"1", "9600", "6", "1", "7"});
        Frame("start");
    }

    const pc::VideoBuffer& Video() { return tm->M().GetConsole().Video(); }

    // Draws a frame, as the terminal front end does, plays it and compares.
    void Frame(const std::string& what) {
        std::string out;
        const bool small = ComposeView(Video(), painter.Columns(), painter.Rows(), view);
        const pc::VideoBuffer& shown = small ? view : Video();
        painter.Render(shown, out);
        bytes += out.size();
        terminal.Play(out);
        SCOPED_TRACE(what);
        ExpectShows(terminal, shown, GetParam().depth);
        if (HasFatalFailure()) FAIL() << "after " << what;
    }

    // The host sends this in pieces, a frame after each; a piece does not
    // end inside an escape sequence, whose rest the program would stop
    // waiting for.
    void Send(const std::string& data, size_t piece = 64) {
        for (size_t i = 0; i < data.size();) {
            size_t end = std::min(i + piece, data.size());
            auto inside = [&](size_t e) {
                return data[e - 1] == ESC || (e >= 2 && data[e - 2] == ESC && data[e - 1] == '=') ||
                       (e >= 3 && data[e - 3] == ESC && data[e - 2] == '=');
            };
            while (end < data.size() && inside(end)) ++end;
            host->Send(data.substr(i, end - i));
            tm->RunUntilIdle();
            Frame(data.substr(i, end - i));
            if (HasFatalFailure()) return;
            i = end;
        }
    }

    void Resize(int columns, int rows) {
        painter.Resize(columns, rows);
        terminal.Resize(columns, rows);
        Frame("resized to " + std::to_string(columns) + "x" + std::to_string(rows));
    }

    // A listing of n lines that scrolls the window, a few lines a frame.
    std::string Listing(int n, int from) {
        std::string s;
        for (int i = from; i < from + n; ++i) {
            s += std::string(size_t(i % 7), ' ') + "line " + std::to_string(i);
            if (i % 3 == 0) s += Esc('&') + " stock " + std::to_string(i * 37) + Esc('\'');
            if (i % 5 == 0) s += Esc('N') + " new" + Esc('O');
            s += " end\r\n";
        }
        return s;
    }

    std::unique_ptr<pc::TestMachine> tm;
    pc::ScriptedHost* host = nullptr;
    ScreenPainter painter;
    pc::VideoBuffer view;  // what a smaller terminal shows
    VtermScreen terminal{80, 25};
    size_t bytes = 0;
};

TEST_P(PainterRoundTrip, EveryFrameShowsThePcScreen) {
    const bool mono = GetParam().adapter == pc::DisplayAdapter::Mono;
    // A form: protected labels, unprotected fields, reverse, blink, bright,
    // box drawing and the last column.
    Send(std::string("\fOrder:") + Esc('&') + "12345" + Esc('\'') + " Name:" + Esc('&') + "Brantel & Co" +
         Esc('\'') + At(1, 3) + Esc('2') + " REVERSE " + Esc('1') + Esc('N') + " blink " + Esc('O') + Esc('(') +
         " bright " + Esc(')') + At(75, 4) + "\xc9\xcd\xcd\xcd\xcd\xbb" + At(1, 6) + "\xb3 box \xb3");
    // A listing that scrolls the window, 2 lines a frame, then 7.
    Send(At(1, 24) + Listing(30, 1), 50);
    Send(Listing(30, 31), 180);
    // Lines inserted and deleted in the middle of the window.
    Send(At(1, 8) + Esc('E') + "inserted at 8" + At(1, 3) + Esc('R') + Esc('R') + At(1, 12) + Esc('E') + Esc('E') +
         Esc('E') + "three in" + At(1, 20) + Esc('R'), 8);
    // Cursor addressing and writing elsewhere, then more scrolling.
    Send(At(40, 10) + "x" + At(2, 2) + "y" + At(79, 20) + "zz" + At(1, 24) + Listing(12, 61), 40);
    // The screen cleared and a new form.
    Send(std::string("\f") + Esc('&') + "fresh" + At(10, 10) + Esc('\'') + "form", 200);

    if (!mono) {
        // 50 rows: scrolling, insert and delete there, and back to 25.
        tm->AltKey('l');
        Frame("50 rows");
        ASSERT_EQ(Video().Rows(), 50);
        terminal.Resize(80, 50);
        painter.Resize(80, 50);
        Frame("terminal of 50 lines");
        Send(At(1, 49) + Listing(70, 100), 120);
        Send(At(1, 30) + Esc('E') + Esc('E') + At(1, 10) + Esc('R') + "after delete", 6);
        tm->AltKey('l');
        Frame("25 rows on a terminal of 50 lines");
        ASSERT_EQ(Video().Rows(), 25);
    }
    // Resized terminals: larger, then smaller than the PC's screen, where
    // the view follows the cursor.
    Resize(100, 30);
    Send(At(1, 24) + Listing(8, 200), 40);
    Resize(132, 43);
    Send(std::string("\f") + Esc('2') + "reversed to the end of the row" + At(1, 24) + Listing(8, 250), 40);
    Resize(60, 16);
    Send(At(1, 24) + Listing(10, 300) + At(70, 2) + "top right" + At(5, 20) + "low left", 30);
    Resize(80, 25);
    Send(Listing(5, 400), 60);
    EXPECT_GT(bytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, PainterRoundTrip,
    ::testing::Values(Case{ColourDepth::TrueColour, true, pc::DisplayAdapter::Vga, "TrueColour"},
                      Case{ColourDepth::Palette256, true, pc::DisplayAdapter::Vga, "Palette256"},
                      Case{ColourDepth::Palette256, false, pc::DisplayAdapter::Vga, "Palette256NoBce"},
                      Case{ColourDepth::Ansi16, true, pc::DisplayAdapter::Vga, "Ansi16"},
                      Case{ColourDepth::Ansi8, true, pc::DisplayAdapter::Vga, "Ansi8"},
                      Case{ColourDepth::None, false, pc::DisplayAdapter::Vga, "NoColourNoBce"},
                      Case{ColourDepth::TrueColour, true, pc::DisplayAdapter::Mono, "Monochrome"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace frontend
