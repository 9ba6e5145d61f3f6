// The program's calls into the PC: each is a check point of the machine.
#include "pc/pc.h"

#include "pc/machine.h"

namespace pc {

namespace {
Machine& M() { return Machine::Current(); }
Console& C() { return Machine::Current().GetConsole(); }

// A console operation that changes what is on the screen.
template <typename F>
void ChangeDisplay(F&& f) {
    Machine& m = M();
    m.CheckPoint();
    m.DisplayChanged();
    f(m.GetConsole());
}
}  // namespace

uint8_t inb(uint16_t port) { return M().In(port); }
void outb(uint16_t port, uint8_t value) { M().Out(port, value); }
void DisableInterrupts() { M().SetInterruptFlag(false); }
void EnableInterrupts() { M().SetInterruptFlag(true); }

InterruptHandler GetVector(uint8_t number) {
    M().CheckPoint();
    return M().GetVector(number);
}
void SetVector(uint8_t number, InterruptHandler handler) {
    M().CheckPoint();
    M().SetVector(number, handler);
}
void SwapVectors() { M().SwapVectors(); }

uint16_t PeekWord(uint16_t segment, uint16_t offset) { return M().PeekWord(segment, offset); }
void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) { M().PokeWord(segment, offset, value); }
void BiosSerialInit(uint8_t portIndex, uint8_t initByte) {
    M().CheckPoint();
    BiosInitSerialPort(M(), portIndex, initByte);
}
uint8_t BiosShiftFlags() { return M().BiosShiftFlags(); }
void BusyTurn() { M().BusyTurn(); }
void ReleaseTimeSlice() { M().ReleaseTimeSlice(); }

int LastMode() {
    M().CheckPoint();
    return C().LastMode();
}
void TextMode(int mode) {
    ChangeDisplay([&](Console& c) { c.TextMode(mode); });
}
int ScreenHeight() {
    M().CheckPoint();
    return C().ScreenHeight();
}
void Window(int x1, int y1, int x2, int y2) {
    M().CheckPoint();
    M().NoteActivity();
    C().Window(x1, y1, x2, y2);
}
void GotoXY(int x, int y) {
    M().CheckPoint();
    M().NoteActivity();
    C().GotoXY(x, y);
}
int WhereX() {
    M().CheckPoint();
    return C().WhereX();
}
int WhereY() {
    M().CheckPoint();
    return C().WhereY();
}
void ClrScr() {
    ChangeDisplay([](Console& c) { c.ClrScr(); });
}
void ClrEol() {
    ChangeDisplay([](Console& c) { c.ClrEol(); });
}
void InsLine() {
    ChangeDisplay([](Console& c) { c.InsLine(); });
}
void DelLine() {
    ChangeDisplay([](Console& c) { c.DelLine(); });
}
uint8_t TextAttr() { return C().TextAttr(); }
void SetTextAttr(uint8_t attribute) { C().SetTextAttr(attribute); }
void Write(char c) {
    ChangeDisplay([&](Console& con) { con.Write(c); });
}
void Write(std::string_view text) {
    for (char c : text) Write(c);
}
std::string ReadLine() {
    M().CheckPoint();
    M().DisplayChanged();
    return C().ReadLine([] { return ReadKey(); });
}
void WriteStdout(std::string_view text) { M().WriteStdout(text); }
void SetCheckBreak(bool on) { M().SetCheckBreak(on); }

bool KeyPressed() {
    Machine& m = M();
    m.CheckPoint();
    if (m.GetKeyboard().HasKey()) return true;
    m.IdlePoll();
    return m.GetKeyboard().HasKey();
}

uint8_t ReadKey() {
    Machine& m = M();
    m.CheckPoint();
    // A keyboard whose user has gone answers at once (pc/keyboard.h).
    Keyboard& k = m.GetKeyboard();
    while (!k.HasKey() && !k.Disconnected()) m.IdlePoll();
    m.NoteActivity();
    return k.TakeByte();
}

void Sound(unsigned hz) {
    M().CheckPoint();
    M().Sound(hz);
}
void NoSound() {
    M().CheckPoint();
    M().NoSound();
}
void Delay(unsigned ms) { M().Delay(ms); }

void Assign(TextFile& file, std::string_view name) {
    M().CheckPoint();
    file.name = std::string(name);
    file.handle = -1;
}

namespace {
int OpenFile(TextFile& file, bool append) {
    Machine& m = M();
    m.CheckPoint();
    m.NoteActivity();
    if (file.handle >= 0) {
        m.Dos().Close(file.handle);
        file.handle = -1;
    }
    int handle = -1;
    int r = m.Dos().Open(file.name, append, handle);
    if (r == 0) file.handle = handle;
    return r;
}
}  // namespace

int Append(TextFile& file) { return OpenFile(file, true); }
int Rewrite(TextFile& file) { return OpenFile(file, false); }

int WriteChar(TextFile& file, uint8_t c) {
    char ch = char(c);
    return WriteText(file, std::string_view(&ch, 1));
}

int WriteText(TextFile& file, std::string_view text) {
    Machine& m = M();
    m.CheckPoint();
    m.NoteActivity();
    if (file.handle < 0) return kDosFileNotOpen;
    return m.Dos().Write(file.handle, text);
}

int Close(TextFile& file) {
    Machine& m = M();
    m.CheckPoint();
    m.NoteActivity();
    if (file.handle < 0) return kDosFileNotOpen;
    int r = m.Dos().Close(file.handle);
    file.handle = -1;
    return r;
}

bool GetFAttr(std::string_view name, uint16_t& attributes) {
    M().CheckPoint();
    return M().Dos().GetFAttr(name, attributes);
}

std::string GetEnv(std::string_view name) {
    M().CheckPoint();
    return M().Dos().GetEnv(name);
}

int Exec(std::string_view path, std::string_view tail) {
    Machine& m = M();
    m.CheckPoint();
    m.NoteActivity();
    int r = m.Dos().Exec(path, tail);
    m.NoteActivity();
    return r;
}

void* HeapAlloc(std::size_t size) { return M().HeapAlloc(size); }

void Halt(int code) { throw ProgramHalt{code}; }

void SetShutdownHandler(void (*handler)()) { M().SetShutdownHandler(handler); }

}  // namespace pc
