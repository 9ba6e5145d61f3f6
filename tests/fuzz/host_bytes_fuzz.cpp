// Fuzz target: the bytes a host sends, into a terminal freshly started with
// its defaults. The checks run after every block the host sends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/fuzz_terminal.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::KeepInitialState();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kBlock = 512;
    fuzz::FuzzTerminal terminal;
    terminal.Check();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0; at < bytes.size() && !terminal.Exited(); at += kBlock) {
        terminal.Send(bytes.substr(at, kBlock));
        terminal.Check();
    }
    return 0;
}
