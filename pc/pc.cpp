// The program's calls into the PC: each is a check point of the machine.
#include "pc/pc.h"

#include "pc/machine.h"

namespace pc {

namespace {
// Reaches the machine without passing a check point here; if the machine method called passes none
// either, as with AltKeySeen, no interrupt is delivered during the call. AtCheckPoint below
// delivers what is pending first.
Machine& M() { return Machine::Current(); }
Console& C() { return Machine::Current().GetConsole(); }
// The machine once the call's check point is passed.
Machine& AtCheckPoint() { return Machine::AtCheckPoint(); }

// A console operation that changes what is on the screen.
template <typename F>
void ChangeDisplay(F&& f) {
    // The check point comes first, so pending handlers run before the change, and DisplayChanged
    // comes before f, so the front end is active by the time the console is altered.
    Machine& m = AtCheckPoint();
    m.DisplayChanged();
    f(m.GetConsole());
}
}  // namespace

// ReadPort rather than In, because In would pass a second check point for the same access.
uint8_t inb(uint16_t port) { return AtCheckPoint().ReadPort(port); }
void outb(uint16_t port, uint8_t value) { AtCheckPoint().WritePort(port, value); }
void DisableInterrupts() { M().SetInterruptFlag(false); }
void EnableInterrupts() { M().SetInterruptFlag(true); }

InterruptHandler GetVector(uint8_t number) { return AtCheckPoint().GetVector(number); }
void SetVector(uint8_t number, InterruptHandler handler) { AtCheckPoint().SetVector(number, handler); }
void SwapVectors() { M().SwapVectors(); }

uint16_t PeekWord(uint16_t segment, uint16_t offset) { return M().PeekWord(segment, offset); }
void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) { M().PokeWord(segment, offset, value); }
void BiosSerialInit(uint8_t portIndex, uint8_t initByte) { BiosInitSerialPort(AtCheckPoint(), portIndex, initByte); }
// Polling the flags counts as asking for input: repeated calls with nothing else happening make
// the machine idle. The flags are read after that possible wait, not before it.
uint8_t BiosShiftFlags() {
    Machine& m = AtCheckPoint();
    m.CountIdleCheck();
    return m.GetKeyboard().shiftFlags;
}
void BusyTurn() { M().BusyTurn(); }
void ReleaseTimeSlice() { M().ReleaseTimeSlice(); }

int LastMode() { return AtCheckPoint().GetConsole().LastMode(); }
void TextMode(int mode) {
    ChangeDisplay([&](Console& c) { c.TextMode(mode); });
}
int ScreenHeight() { return AtCheckPoint().GetConsole().ScreenHeight(); }
void Window(int x1, int y1, int x2, int y2) {
    Machine& m = AtCheckPoint();
    // The window only steers later output, so this counts as activity but does not activate the
    // front end.
    m.NoteActivity();
    m.GetConsole().Window(x1, y1, x2, y2);
}
void GotoXY(int x, int y) {
    Machine& m = AtCheckPoint();
    m.NoteActivity();
    m.GetConsole().GotoXY(x, y);
}
int WhereX() { return AtCheckPoint().GetConsole().WhereX(); }
int WhereY() { return AtCheckPoint().GetConsole().WhereY(); }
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
    // Each character passes its own check point, so a handler may run between two of them; "abc"
    // passes three, an empty text none.
    for (char c : text) Write(c);
}
std::string ReadLine() {
    Machine& m = AtCheckPoint();
    m.DisplayChanged();
    // Keys come through ReadKey, so interrupts are still delivered while the line waits for input.
    return m.GetConsole().ReadLine([] { return ReadKey(); });
}
void WriteStdout(std::string_view text) { M().WriteStdout(text); }
void SetCheckBreak(bool on) { M().SetCheckBreak(on); }

bool KeyPressed() {
    Machine& m = AtCheckPoint();
    if (m.GetKeyboard().HasKey()) return true;
    // Only a miss counts towards idleness. The count may hand control away until something is due,
    // hence the second look for a key.
    m.CountIdleCheck();
    return m.GetKeyboard().HasKey();
}

uint8_t ReadKey() {
    Machine& m = AtCheckPoint();
    // A keyboard whose user has gone answers at once (pc/keyboard.h).
    Keyboard& k = m.GetKeyboard();
    while (!k.HasKey() && !k.Disconnected()) m.IdleCheck();
    // Taking a key breaks a run of empty checks, so the next miss does not count as a repeat of
    // those before it.
    m.NoteActivity();
    return k.TakeByte();
}

bool AltKeySeen() { return M().AltKeySeen(); }

void Sound(unsigned hz) { AtCheckPoint().Sound(hz); }
void NoSound() { AtCheckPoint().NoSound(); }
void Delay(unsigned ms) { M().Delay(ms); }

void Assign(TextFile& file, std::string_view name) {
    AtCheckPoint();
    file.name = std::string(name);
    file.handle = -1;
}

namespace {
// Closes a file that is still open, ignoring that result, then opens it by name. The handle is set
// only on success; after a failure it stays -1, and WriteText and Close give kDosFileNotOpen.
int OpenFile(TextFile& file, bool append) {
    Machine& m = AtCheckPoint();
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
    // The explicit length of 1 lets a zero byte through as data.
    return WriteText(file, std::string_view(&ch, 1));
}

int WriteText(TextFile& file, std::string_view text) {
    Machine& m = AtCheckPoint();
    m.NoteActivity();
    if (file.handle < 0) return kDosFileNotOpen;
    return m.Dos().Write(file.handle, text);
}

int Close(TextFile& file) {
    Machine& m = AtCheckPoint();
    m.NoteActivity();
    if (file.handle < 0) return kDosFileNotOpen;
    int r = m.Dos().Close(file.handle);
    // Cleared even when the close failed, so a second Close gives kDosFileNotOpen.
    file.handle = -1;
    return r;
}

bool GetFAttr(std::string_view name, uint16_t& attributes) { return AtCheckPoint().Dos().GetFAttr(name, attributes); }

std::string GetEnv(std::string_view name) { return AtCheckPoint().Dos().GetEnv(name); }

int Exec(std::string_view path, std::string_view tail) {
    Machine& m = AtCheckPoint();
    m.NoteActivity();
    int r = m.Dos().Exec(path, tail);
    // Noted again after the child, so idle checks from before and after it are not taken as
    // consecutive. Swapping the vectors around the call is left to the caller.
    m.NoteActivity();
    return r;
}

void* HeapAlloc(std::size_t size) { return M().HeapAlloc(size); }

// Leaves by exception, so destructors run on the way out; a catch-all handler or a noexcept
// function in between would stop it from reaching the program's entry.
void Halt(int code) { throw ProgramHalt{code}; }

void SetShutdownHandler(void (*handler)()) { M().SetShutdownHandler(handler); }

}  // namespace pc
