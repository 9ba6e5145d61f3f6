// The receive benchmarks' work a fixed number of turns, for counting
// instructions under callgrind (scripts/bench --callgrind): the same
// machine, batched as on the real clock, and the same streams as
// bench/receive_bench.cpp and bench/vterm_bench.cpp. Two runs with
// different turn counts give the instructions of one host byte, start-up
// apart.
//
//   brantel_receive_count brantel|vterm scroll|form|random TURNS
//
// Prints the host bytes it took in and, for libvterm, the terminal's own
// bytes for the same screen work beside its VT100 ones.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#ifdef BRANTEL_COUNT_VTERM
#include <vterm.h>
#endif

#include "bench/streams.h"
#include "tests/support/test_machine.h"

namespace {

bench::Streams Stream(std::string_view name) {
    if (name == "scroll") return bench::ScrollingText(50);
    if (name == "form") return bench::FormPage();
    if (name == "random") return bench::RandomBytes(4096);
    std::fprintf(stderr, "unknown stream %.*s\n", int(name.size()), name.data());
    std::exit(2);
}

// Some 32 KB a turn, as the benchmark hands them over: so many copies of
// the stream.
long Copies(const bench::Streams& streams) { return long(32768 / streams.brantel.size()) + 1; }

size_t RunBrantel(const bench::Streams& streams, long turns) {
    pc::MachineConfig config;
    config.receive.kind = pc::ReceivePacing::Batched;
    pc::TestMachine m(config);
    m.Host(1);
    m.Start({"1", "57600"});
    std::string turn;
    for (long i = Copies(streams); i > 0; --i) turn += streams.brantel;
    for (long i = 0; i < turns; ++i) {
        m.Host(1).Send(turn);
        m.RunUntilIdle();
    }
    return turn.size() * size_t(turns);
}

#ifdef BRANTEL_COUNT_VTERM
size_t RunVTerm(const bench::Streams& streams, long turns) {
    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    std::string turn;
    for (long i = Copies(streams); i > 0; --i) turn += streams.vt100;
    for (long i = 0; i < turns; ++i) {
        vterm_input_write(vt, turn.data(), turn.size());
        vterm_screen_flush_damage(screen);
    }
    vterm_free(vt);
    return turn.size() * size_t(turns);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s brantel|vterm scroll|form|random TURNS\n", argv[0]);
        return 2;
    }
    const std::string_view who = argv[1];
    const bench::Streams streams = Stream(argv[2]);
    const long turns = std::strtol(argv[3], nullptr, 10);
    if (who == "brantel") {
        std::printf("%zu\n", RunBrantel(streams, turns));
#ifdef BRANTEL_COUNT_VTERM
    } else if (who == "vterm") {
        const size_t bytes = RunVTerm(streams, turns);
        std::printf("%zu %zu\n", bytes, size_t(Copies(streams)) * streams.brantel.size() * size_t(turns));
#endif
    } else {
        std::fprintf(stderr, "unknown program %.*s\n", int(who.size()), who.data());
        return 2;
    }
    return 0;
}
