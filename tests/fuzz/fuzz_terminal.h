// The program on a test machine for one fuzz input: module state as at
// load, DOS services in memory, a scripted host on COM1, and the checks
// that must hold at every point where the program is idle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/memory_dos.h"
#include "tests/support/test_machine.h"

namespace fuzz {

// Takes the copy of the program's module state that every input starts
// from. Call once, before the first input (LLVMFuzzerInitialize).
void KeepInitialState();

// How the machine and the program start, and how DOS behaves.
struct Setup {
    pc::DisplayAdapter adapter = pc::DisplayAdapter::Vga;
    bool font8x8 = false;             // 43 or 50 rows
    bool monoMode = false;            // start in mode 7
    std::vector<std::string> args;    // BRANTEL's command line
    DosBehaviour dos;
};

// Setup chosen by one byte of an input.
Setup SetupFromByte(uint8_t b);

class FuzzTerminal {
public:
    explicit FuzzTerminal(const Setup& setup = {});
    ~FuzzTerminal();

    // The host sends bytes; runs until it has sent them all and the
    // program has read its receive ring, or a while of virtual time if
    // the program holds them up (a prompt, a printer that fails).
    void Send(std::string_view bytes);
    // The user: a typed character, an extended key, Alt with a letter,
    // shift flags held from now on, Print Screen, Ctrl-Break.
    void Type(uint8_t ch);
    void Key(uint8_t scan);
    void AltKey(char letter);
    void Hold(uint8_t shiftFlags);
    void PrintScreenKey();
    void CtrlBreak();
    // A termination signal (SIGTERM, SIGHUP, ...).
    void Terminate();
    // Virtual time passes.
    void Pass(unsigned ms);

    bool Exited() const { return tm_->Exited(); }
    // Aborts with a description when an invariant does not hold.
    void Check() const;

private:
    void Run(unsigned ms);
    std::unique_ptr<pc::TestMachine> tm_;
    pc::ScriptedHost* host_ = nullptr;
    const MemoryDos* dos_ = nullptr;  // the machine's
};

}  // namespace fuzz
