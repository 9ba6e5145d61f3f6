// libvterm, an independent VT100 parser and screen, on the same screen work
// as the receive benchmarks: host bytes per second of processor time, in
// its own (VT100) bytes, and as work_bytes_per_second in the terminal's
// bytes for the same work.
#include <benchmark/benchmark.h>

#include <vterm.h>

#include <memory>
#include <string>

#include "bench/streams.h"

namespace {

struct VTermDeleter {
    void operator()(VTerm* vt) const { vterm_free(vt); }
};

void Parse(benchmark::State& state, const bench::Streams& streams) {
    std::unique_ptr<VTerm, VTermDeleter> vt(vterm_new(24, 80));
    vterm_set_utf8(vt.get(), 0);
    VTermScreen* screen = vterm_obtain_screen(vt.get());
    vterm_screen_reset(screen, 1);
    const std::string& stream = streams.vt100;
    for (auto _ : state) {
        vterm_input_write(vt.get(), stream.data(), stream.size());
        vterm_screen_flush_damage(screen);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["work_bytes_per_second"] =
        benchmark::Counter(double(state.iterations()) * double(streams.brantel.size()), benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}

void BM_VTermScrollingText(benchmark::State& state) {
    Parse(state, bench::ScrollingText(50));
}
BENCHMARK(BM_VTermScrollingText)->MeasureProcessCPUTime();

void BM_VTermFormPaint(benchmark::State& state) {
    Parse(state, bench::FormPage());
}
BENCHMARK(BM_VTermFormPaint)->MeasureProcessCPUTime();

void BM_VTermRandomBytes(benchmark::State& state) {
    Parse(state, bench::RandomBytes(4096));
}
BENCHMARK(BM_VTermRandomBytes)->MeasureProcessCPUTime();

}  // namespace
