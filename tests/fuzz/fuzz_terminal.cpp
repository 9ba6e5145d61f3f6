#include "tests/fuzz/fuzz_terminal.h"

#include <cstdio>
#include <cstdlib>

#include "main/mainloop.h"
#include "main/startup.h"
#include "pc/bios_keys.h"
#include "screen/escape.h"
#include "screen/hostfunc.h"
#include "screen/received.h"
#include "screen/store.h"
#include "serial/com.h"
#include "tools/capture.h"
#include "tools/printer.h"

// The program's (and the test machine's) module state, laid in two ranges
// by module_state.ld.
extern "C" unsigned char brantel_module_data_begin[], brantel_module_data_end[];
extern "C" unsigned char brantel_module_bss_begin[], brantel_module_bss_end[];

// The name of the screen image file, module state out of reach (and the
// only other heap memory the state owns), is dropped with the state: not a
// leak of the program's.
extern "C" const char* __lsan_default_suppressions() { return "leak:SaveScreenImage\n"; }

namespace fuzz {
namespace {

using Word = uintptr_t;

struct Range {
    unsigned char* begin;
    unsigned char* end;
    std::vector<Word> initial;
    Word* Words() const { return reinterpret_cast<Word*>(begin); }
    size_t Count() const { return size_t(end - begin) / sizeof(Word); }
    bool Holds(const void* p) const { return p >= begin && p < end; }
};
Range ranges[] = {{brantel_module_data_begin, brantel_module_data_end, {}},
                  {brantel_module_bss_begin, brantel_module_bss_end, {}}};
bool kept = false;

// The ranges hold the sanitizer's red zones between the variables: copy
// word by word, unchecked, never through memcpy.
__attribute__((no_sanitize("address"))) void CopyWords(volatile Word* to, const volatile Word* from, size_t n) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

// Heap memory the module state owns: given back before the state is put
// back, which would otherwise drop the pointers to it.
void ReleaseHeld() {
    std::string().swap(PrinterFile.name);
    std::string().swap(CaptureFile.name);
}

void RestoreInitialState() {
    ReleaseHeld();
    for (Range& r : ranges) CopyWords(r.Words(), r.initial.data(), r.Count());
}

[[noreturn]] void Fail(const char* what, long value) {
    fprintf(stderr, "invariant broken: %s (%ld)\n", what, value);
    abort();
}

}  // namespace

void KeepInitialState() {
    const void* samples[] = {&RingTop, &ScreenStore, &KeyStrings, const_cast<int16_t*>(&RxCount), &PortOpen,
                             &PrinterFile, &CaptureFile, &ExitRequested, &PrintBuffer, &PrinterName};
    for (const void* p : samples) {
        if (!ranges[0].Holds(p) && !ranges[1].Holds(p)) {
            fprintf(stderr, "The program's module state is not where module_state.ld puts it.\n");
            abort();
        }
    }
    for (Range& r : ranges) {
        r.initial.resize(r.Count());
        CopyWords(r.initial.data(), r.Words(), r.Count());
    }
    kept = true;
}

Setup SetupFromByte(uint8_t b) {
    Setup s;
    static const char* const kSpeeds[] = {"9600", "57600", "1200", "110"};
    s.args = {"1", kSpeeds[b & 3]};
    switch ((b >> 2) & 3) {
        case 1: s.font8x8 = true; break;                                          // 50 rows
        case 2: s.adapter = pc::DisplayAdapter::Ega, s.font8x8 = true; break;    // 43 rows
        case 3: s.adapter = pc::DisplayAdapter::Mono, s.monoMode = true; break;  // 25 rows, mono
    }
    s.dos.printerWriteFails = b & 0x10;
    s.dos.printerOpenFails = b & 0x20;
    s.dos.filesExist = b & 0x40;
    s.dos.execFails = b & 0x80;
    return s;
}

FuzzTerminal::FuzzTerminal(const Setup& setup) {
    if (!kept) KeepInitialState();
    RestoreInitialState();
    pc::MachineConfig config;
    config.adapter = setup.adapter;
    config.startMode = setup.monoMode ? pc::kModeMono : pc::kModeCO80 + (setup.font8x8 ? pc::kFont8x8 : 0);
    auto dos = std::make_unique<MemoryDos>(setup.dos);
    dos_ = dos.get();
    tm_ = std::make_unique<pc::TestMachine>(config, std::move(dos));
    host_ = &tm_->Host(1);
    tm_->Start(setup.args);
}

// BRANTEL_FUZZ_SHOW set: each input ends by showing the screen and what
// the host received, for reading what an input in a corpus does.
FuzzTerminal::~FuzzTerminal() {
    if (!getenv("BRANTEL_FUZZ_SHOW")) return;
    fprintf(stderr, "---- screen%s\n%s\n---- host received %zu bytes\n", Exited() ? " (program ended)" : "",
            tm_->Screen().c_str(), host_->Received().size());
}

void FuzzTerminal::Run(unsigned ms) { tm_->Advance(ms); }

void FuzzTerminal::Send(std::string_view bytes) {
    host_->Send(bytes);
    // Runs while the host still sends or the program still reads; a
    // program that holds its input up (a prompt, a printer that fails, a
    // key being waited for) is given six seconds, past its longest wait
    // for a character, and then the input goes on.
    constexpr unsigned kStep = 50, kStalled = 6000;
    unsigned stalled = 0;
    long last = -1;
    while (!Exited() && stalled < kStalled) {
        const long left = long(host_->Pending()) + RxCount;
        if (left == 0) break;
        stalled = left == last ? stalled + kStep : 0;
        last = left;
        Run(kStep);
    }
    Run(1);
}

void FuzzTerminal::Type(uint8_t ch) {
    uint8_t sc = pc::CharacterKeyScan(ch);
    if (ch == 13) sc = pc::scan::kEnter;
    if (ch == 27) sc = pc::scan::kEsc;
    if (ch == 8) sc = pc::scan::kBackspace;
    tm_->M().KeyStroke({ch, sc});
    Run(5);
}

void FuzzTerminal::Key(uint8_t scan) {
    tm_->M().KeyStroke({0, scan});
    Run(5);
}

void FuzzTerminal::AltKey(char letter) {
    const uint8_t flags = tm_->M().GetKeyboard().shiftFlags;
    tm_->M().SetShiftFlags(uint8_t(flags | pc::shift::kAlt));
    tm_->M().KeyStroke({0, pc::AltLetterScan(letter)});
    Run(5);
    tm_->M().SetShiftFlags(flags);
    Run(5);
}

void FuzzTerminal::Hold(uint8_t shiftFlags) {
    tm_->M().SetShiftFlags(shiftFlags);
    Run(5);
}

void FuzzTerminal::PrintScreenKey() {
    tm_->M().PrintScreenKey();
    Run(5);
}

void FuzzTerminal::CtrlBreak() {
    tm_->M().CtrlBreakKey();
    Run(5);
}

void FuzzTerminal::Terminate() {
    tm_->M().RequestShutdown();
    Run(5);
}

void FuzzTerminal::Pass(unsigned ms) { Run(ms); }

// Read while the program is parked between two of its calls.
void FuzzTerminal::Check() const {
    // Ended, the program has closed what it opened: printer, capture file.
    if (Exited()) {
        if (dos_->OpenFiles() != 0) Fail("files left open at the end", long(dos_->OpenFiles()));
        return;
    }
    const pc::VideoBuffer& video = tm_->M().GetConsole().Video();
    const int rows = video.Rows();
    if (rows != 25 && rows != 43 && rows != 50) Fail("screen rows", rows);
    if (ScreenRows != rows - 1) Fail("ScreenRows one less than the screen's rows", ScreenRows);
    if (video.cursorX < 1 || video.cursorX > pc::VideoBuffer::kColumns) Fail("cursor column", video.cursorX);
    if (video.cursorY < 1 || video.cursorY > rows) Fail("cursor row", video.cursorY);

    if (RingTop >= RingLines) Fail("RingTop", RingTop);
    for (int line = 0; line < RingLines; ++line) {
        if (!LineInUse(line)) continue;
        for (int c = 0; c < StoreColumns; ++c) {
            const int ch = CellCharacter(ScreenStore[c][line]);
            if (ch < 32 || ch > 126) {
                fprintf(stderr, "ring line %d (RingTop %d, ScreenRows %d), column %d:\n", line, RingTop, ScreenRows,
                        c + 1);
                Fail("character of a store cell in use", ch);
            }
        }
    }

    auto checkRing = [](const char* name, uint16_t last, uint16_t in, uint16_t out, int16_t count) {
        const int size = last + 1;
        if (in > last || out > last) Fail(name, in > last ? in : out);
        if (count < 0 || count > last) Fail(name, count);
        if ((in - out + size) % size != count) Fail(name, count);
    };
    if (ReceiveRing) checkRing("receive ring", RxLast, RxIn, RxOut, RxCount);
    if (TransmitRing) checkRing("transmit ring", TxLast, TxIn, TxOut, TxCount);

    for (int k = 1; k <= KeyCount; ++k) {
        if (KeyStrings[k].size() > 80) Fail("key string length", long(KeyStrings[k].size()));
        for (char c : KeyStrings[k].view())
            if (uint8_t(c) > 127) Fail("key string character", uint8_t(c));
    }
    if (PrintCount > PrintBufferSize) Fail("PrintCount", PrintCount);
    const uint8_t flags[] = {TerminalView, ProtectMode, PendingLineFeed, LocalEcho,
                             KeyLabelsShown, PrinterEscapeMode, PrinterOpen, CaptureOpen};
    for (uint8_t f : flags)
        if (f > 1) Fail("a flag that is 0 or 1", f);
}

}  // namespace fuzz
