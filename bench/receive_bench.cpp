// How fast the terminal core takes in host data: the whole road from the
// UART through the driver's ring to the screen store and the video buffer,
// on the test machine, which takes the line in batches as the real one does.
// Reported as host bytes per second of processor time (the virtual line
// itself is not the limit here: it runs at 57600 bps).
// vterm_bench.cpp times an independent VT100 parser on the same streams.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/streams.h"
#include "tests/support/test_machine.h"

namespace {

pc::TestMachine& Terminal() {
    static pc::TestMachine* m = [] {
        pc::MachineConfig config;
        config.receive.kind = pc::ReceivePacing::Batched;  // as the machine takes a line on the real clock
        auto* tm = new pc::TestMachine(config);
        tm->Host(1);
        tm->Start({"1", "57600"});
        return tm;
    }();
    return *m;
}

// The stream again and again, some 32 KB a turn: handing the turn between
// the test and the program's thread is the test machine's cost, not the
// receive path's, and is made rare.
void Receive(benchmark::State& state, const std::string& stream) {
    pc::TestMachine& m = Terminal();
    std::string turn;
    while (turn.size() < 32768) turn += stream;
    for (auto _ : state) {
        m.Host(1).Send(turn);
        m.RunUntilIdle();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(turn.size()));
}

void BM_ScrollingText(benchmark::State& state) {
    Receive(state, bench::ScrollingText(50).brantel);
    // Every character was taken in: the listing's last line is on the screen.
    if (Terminal().Screen().find("lazy dog 49") == std::string::npos) state.SkipWithError("the listing did not arrive");
}
BENCHMARK(BM_ScrollingText)->MeasureProcessCPUTime();

void BM_FormPaint(benchmark::State& state) {
    Receive(state, bench::FormPage().brantel);
    if (Terminal().RowText(24) != "Label 24: " + std::string(40, 'x')) state.SkipWithError("the form did not arrive");
}
BENCHMARK(BM_FormPaint)->MeasureProcessCPUTime();

void BM_RandomBytes(benchmark::State& state) {
    Receive(state, bench::RandomBytes(4096).brantel);
}
BENCHMARK(BM_RandomBytes)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
