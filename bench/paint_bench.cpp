// What drawing the PC's screen costs on the user's terminal: the bytes the
// painter writes for one changed cell, for a whole repaint in each colour
// depth, and for a host's listing that scrolls the window (beside the
// host's own bytes), and how many frames a second it renders while every
// frame changes. The painter renders into a string; no terminal is
// involved.
#include <benchmark/benchmark.h>

#include <string>

#include "pc/pc.h"

#include "pc/console.h"
#include "frontend/terminal/screen_painter.h"

namespace {

using frontend::ColourDepth;
using frontend::ScreenPainter;
using pc::VideoBuffer;

const ColourDepth kDepths[] = {ColourDepth::None, ColourDepth::Ansi8, ColourDepth::Ansi16, ColourDepth::Palette256,
                               ColourDepth::TrueColour};
const char* const kDepthNames[] = {"mono", "ansi8", "ansi16", "palette256", "truecolour"};

// A forms screen as a host paints it: bright cyan protected labels, bright
// green fields, a title row, and the status line in black on light grey.
VideoBuffer FormScreen() {
    VideoBuffer v;
    v.Reset(25, 0x0B);
    auto put = [&](int x, int y, const std::string& text, uint8_t attr) {
        for (size_t i = 0; i < text.size() && x + int(i) <= 80; ++i) v.At(x + int(i), y) = {uint8_t(text[i]), attr};
    };
    put(3, 1, "BRANTEL DEMO STORES                                            ORDER ENTRY", 0x0F);
    put(3, 2, std::string(76, '='), 0x0B);
    for (int y = 4; y <= 22; y += 2) {
        put(3, y, "Label " + std::to_string(y) + ":", 0x0B);
        put(17, y, std::string(20, 'x'), 0x0A);
        put(40, y, "Other:", 0x0B);
        put(48, y, std::string(30, 'y'), 0x2A);
    }
    for (int x = 1; x <= 80; ++x) v.At(x, 25) = {' ', 0x70};
    put(2, 25, "Brantel v3.9n - BT44 terminal emulator", 0x70);
    v.cursorX = 17;
    v.cursorY = 4;
    return v;
}

// A painter for an 80x25 terminal that has drawn the form screen once, so
// that what it renders next is only what changes.
struct PaintedForm {
    explicit PaintedForm(ColourDepth depth) : painter(depth) {
        painter.Resize(80, 25);
        painter.Render(v, out);
    }
    VideoBuffer v = FormScreen();
    ScreenPainter painter;
    std::string out;
};

// One cell changes. Typing into a field (mode 0): the cell takes a new
// character and the cursor moves on. The host writing a cell (mode 1): it
// addresses a cell of the form and writes one character there, and the
// cursor stands after it. The host updating a cell elsewhere (mode 2): a
// clock on the title row while the cursor stays in its field. Reported as
// the bytes written per change.
void BM_PaintOneCell(benchmark::State& state) {
    const ColourDepth depth = kDepths[state.range(0)];
    const int mode = int(state.range(1));
    PaintedForm form(depth);
    VideoBuffer& v = form.v;
    ScreenPainter& painter = form.painter;
    std::string& out = form.out;
    size_t bytes = 0;
    int x = 17, step = 0;
    for (auto _ : state) {
        if (mode == 0) {
            v.At(x, 4).ch = v.At(x, 4).ch == 'a' ? 'b' : 'a';
            x = x == 36 ? 17 : x + 1;
            v.cursorX = x;
        } else if (mode == 1) {
            // Cells of the fields, all over the form.
            ++step;
            const int y = 4 + 2 * (step % 10), cx = 17 + (step * 7) % 20;
            v.At(cx, y).ch = v.At(cx, y).ch == 'x' ? 'z' : 'x';
            v.cursorX = cx + 1;
            v.cursorY = y;
        } else {
            v.At(70, 1).ch = v.At(70, 1).ch == '1' ? '2' : '1';
        }
        out.clear();
        painter.Render(v, out);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_per_change"] = double(bytes) / double(state.iterations());
    static const char* const kModes[] = {" typing", " host write", " elsewhere"};
    state.SetLabel(std::string(kDepthNames[state.range(0)]) + kModes[mode]);
}
BENCHMARK(BM_PaintOneCell)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}});

// The whole screen drawn afresh, as after a resize or a child program.
void BM_PaintFullRepaint(benchmark::State& state) {
    const ColourDepth depth = kDepths[state.range(0)];
    const VideoBuffer v = FormScreen();
    ScreenPainter painter(depth);
    painter.Resize(80, 25);
    std::string out;
    size_t bytes = 0;
    for (auto _ : state) {
        painter.Invalidate();
        out.clear();
        painter.Render(v, out);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_per_repaint"] = double(bytes) / double(state.iterations());
    state.SetLabel(kDepthNames[state.range(0)]);
}
BENCHMARK(BM_PaintFullRepaint)->DenseRange(0, 4);

// A host's listing scrolls the window: 1,000 lines of 20 to 78 characters
// written through the PC's console into the window above the status line,
// a frame after every line (range 0 = 1) or every few lines, at 256
// colours. Mode 1 switches between the protected and unprotected colour
// twice a line. Reported per 1,000 lines: the painter's bytes, the host's
// own bytes (the text, the line ends and its colour switches) and their
// ratio.
void BM_PaintScrollFlood(benchmark::State& state) {
    const int linesPerFrame = int(state.range(0));
    const bool colours = state.range(1) != 0;
    constexpr uint8_t kUnprotected = 0x0A, kProtected = 0x0B;
    constexpr int kLines = 1000;
    size_t bytes = 0, hostBytes = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pc::Console console(pc::DisplayAdapter::Vga, pc::kModeCO80);
        VideoBuffer& v = console.Video();
        for (int x = 1; x <= 80; ++x) v.At(x, 25) = {' ', 0x70};
        const std::string status = "Brantel v3.9n - BT44 terminal emulator";
        for (size_t i = 0; i < status.size(); ++i) v.At(2 + int(i), 25) = {uint8_t(status[i]), 0x70};
        console.Window(1, 1, 80, 24);
        console.SetTextAttr(kUnprotected);
        console.ClrScr();
        ScreenPainter painter(ColourDepth::Palette256);
        painter.Resize(80, 25);
        std::string out;
        painter.Render(v, out);
        state.ResumeTiming();
        for (int line = 1; line <= kLines; ++line) {
            auto write = [&](const std::string& text) {
                for (char c : text) console.Write(c);
                hostBytes += text.size();
            };
            const std::string number = std::to_string(line * 7919 % 100000);
            std::string text = "Stock " + number + "  STEEL BOLT M" + std::to_string(line % 60) + " ZINC";
            text += std::string(size_t(line * 37 % 59), '.').substr(0, 78 - text.size() - 9);
            if (colours) {
                console.SetTextAttr(kProtected);
                hostBytes += 2;  // ESC "'"
                write(text);
                console.SetTextAttr(kUnprotected);
                hostBytes += 2;  // ESC "&"
            } else {
                write(text);
            }
            write(" 1448 pcs\r\n");
            if (line % linesPerFrame == 0 || line == kLines) {
                out.clear();
                painter.Render(v, out);
                bytes += out.size();
                ++frames;
                benchmark::DoNotOptimize(out.data());
            }
        }
    }
    const double runs = double(state.iterations());
    state.SetItemsProcessed(frames);  // frames per second
    state.counters["bytes_per_1000_lines"] = double(bytes) / runs;
    state.counters["host_bytes_per_1000_lines"] = double(hostBytes) / runs;
    state.counters["vs_host"] = double(bytes) / double(hostBytes);
    state.SetLabel(std::to_string(linesPerFrame) + (linesPerFrame == 1 ? " line" : " lines") + " a frame" +
                   (colours ? ", two colours" : ""));
}
BENCHMARK(BM_PaintScrollFlood)->ArgsProduct({{1, 4}, {0, 1}})->Unit(benchmark::kMillisecond);

// Scattered changes: N cells in different rows change every frame, as a
// form being filled and a clock ticking.
void BM_PaintScatteredChanges(benchmark::State& state) {
    const int cells = int(state.range(0));
    PaintedForm form(ColourDepth::Palette256);
    VideoBuffer& v = form.v;
    ScreenPainter& painter = form.painter;
    std::string& out = form.out;
    unsigned seed = 1;
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < cells; ++i) {
            seed = seed * 1103515245u + 12345u;
            int x = 1 + int((seed >> 8) % 80), y = 1 + int((seed >> 16) % 24);
            pc::VideoCell& c = v.At(x, y);
            c.ch = uint8_t('A' + (seed >> 24) % 26);
            c.attr = (seed >> 4) & 1 ? 0x0A : 0x0B;
        }
        out.clear();
        painter.Render(v, out);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));  // frames per second
    state.counters["bytes_per_frame"] = double(bytes) / double(state.iterations());
}
BENCHMARK(BM_PaintScatteredChanges)->Arg(10)->Arg(200);

}  // namespace
