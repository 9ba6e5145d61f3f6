// How fast the terminal core takes in host data: the whole road from the
// UART through the driver's ring to the screen store and the video buffer,
// on the test machine. Reported as host bytes per second of processor time
// (the virtual line itself is not the limit here: it runs at 57600 bps).
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/test_machine.h"

namespace {

pc::TestMachine& Terminal() {
    static pc::TestMachine* m = [] {
        auto* tm = new pc::TestMachine();
        tm->Host(1);
        tm->Start({"1", "57600"});
        return tm;
    }();
    return *m;
}

// A page of a forms application: addressing, protected labels, fields.
std::string FormPage() {
    std::string page = "\x1b+";
    for (int row = 1; row <= 24; ++row) {
        page += "\x1b=";
        page += char(31 + row);
        page += char(32);
        page += "\x1b'Label " + std::to_string(row) + ": \x1b&";
        page += std::string(40, 'x');
    }
    return page;
}

void BM_ScrollingText(benchmark::State& state) {
    pc::TestMachine& m = Terminal();
    std::string text;
    for (int i = 0; i < 50; ++i) text += "The quick brown fox jumps over the lazy dog " + std::to_string(i) + "\r\n";
    for (auto _ : state) {
        m.Host(1).Send(text);
        m.RunUntilIdle();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ScrollingText)->MeasureProcessCPUTime();

void BM_FormPaint(benchmark::State& state) {
    pc::TestMachine& m = Terminal();
    const std::string page = FormPage();
    for (auto _ : state) {
        m.Host(1).Send(page);
        m.RunUntilIdle();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_FormPaint)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
