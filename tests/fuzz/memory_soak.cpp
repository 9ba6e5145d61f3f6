// A soak for a heap profiler: BRANTEL on a test machine, fed random host
// data (and a key now and then, for the states that wait for one) for the
// given seconds of real time. Memory that the program or the machine takes
// after start-up shows as growth between the profiler's snapshots:
//   valgrind --tool=massif build-soak/tests/fuzz/brantel_memory_soak 180
//   heaptrack build-soak/tests/fuzz/brantel_memory_soak 180
// build-soak/ being a build without sanitizers configured with
// -DBRANTEL_FUZZ=ON (the fuzz targets themselves need clang and ASan).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "serial/com.h"
#include "tests/support/memory_dos.h"
#include "tests/support/test_machine.h"

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 60;
    pc::TestMachine tm({}, std::make_unique<fuzz::MemoryDos>());
    pc::ScriptedHost& host = tm.Host(1);
    tm.Start({"1", "57600"});
    std::mt19937 random(1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long sent = 0, chunks = 0;
    while (std::chrono::steady_clock::now() < end && !tm.Exited()) {
        std::string chunk(4096, '\0');
        for (char& c : chunk) c = char(random() & 0xFF);
        host.Send(chunk);
        sent += long(chunk.size());
        // Until the host has sent it all and the ring is read, a minute of
        // virtual time at most.
        for (int i = 0; i < 600 && (host.Pending() > 0 || RxCount > 0); ++i) tm.Advance(100);
        tm.M().KeyStroke({' ', 0x39});
        tm.Advance(10);
        host.TakeReceived();
        ++chunks;
    }
    printf("%ld host bytes in %ld chunks, %lld s of machine time, %zu tones\n", sent, chunks,
           static_cast<long long>(tm.Now() / 1000000), tm.Tones().size());
    return 0;
}
