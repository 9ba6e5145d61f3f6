// The PC as BRANTEL's own code sees it: I/O ports, the interrupt flag and
// vectors, the BIOS data area and services, the text console, the keyboard,
// the speaker and the DOS services. Every call here is a check point at which
// pending interrupts are delivered (see pc/machine.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// ---- CPU, ports and interrupts -------------------------------------------

uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);

void DisableInterrupts();  // CLI
void EnableInterrupts();   // STI

// An interrupt vector: the routine the CPU runs for INT n. A null vector
// does nothing (an IRET).
using InterruptHandler = void (*)();
InterruptHandler GetVector(uint8_t number);
void SetVector(uint8_t number, InterruptHandler handler);
// Exchanges the vectors that the program's runtime took over at start
// (Ctrl-Break 1Bh, the DOS break and critical-error vectors 23h and 24h, the
// processor's divide error 00h) with the values found at start. Called once
// before and once after running a child program.
void SwapVectors();

// Interrupt numbers the program touches.
constexpr uint8_t kVecPrintScreen = 0x05;
constexpr uint8_t kVecCtrlBreak = 0x1B;

// ---- BIOS ------------------------------------------------------------------

constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint16_t kBdaSerialTable = 0x0000;  // four words: COM1..COM4 bases
constexpr uint16_t kBdaTickLow = 0x006C;      // timer ticks since midnight
constexpr uint16_t kBdaTickHigh = 0x006E;

uint16_t PeekWord(uint16_t segment, uint16_t offset);
void PokeWord(uint16_t segment, uint16_t offset, uint16_t value);

// INT 14h, AH=0: initialise serial port DX (0..3) with the init byte AL.
void BiosSerialInit(uint8_t portIndex, uint8_t initByte);
// INT 16h, AH=2: the shift flags byte (bit 0 right Shift, 1 left Shift,
// 2 Ctrl, 3 Alt, 4 Scroll Lock, 5 Num Lock, 6 Caps Lock, 7 Insert).
uint8_t BiosShiftFlags();

// One turn of the busy loop that the serial driver calibrates.
void BusyTurn();

// Releases the rest of this time slice, as a DOS program tells a
// multitasker that it has nothing to do (INT 2Fh, AX=1680h): the machine
// blocks until a key, a received character or a timer is due.
void ReleaseTimeSlice();

// ---- Text console -------------------------------------------------------------

constexpr int kModeBW80 = 2;
constexpr int kModeCO80 = 3;
constexpr int kModeMono = 7;
constexpr int kFont8x8 = 0x100;  // added to a mode: 43 (EGA) or 50 (VGA) rows

int LastMode();          // the mode in effect (as found at start, then as set)
void TextMode(int mode); // clears the screen and makes it the whole window
int ScreenHeight();      // rows of the current mode: 25, 43 or 50

// The output window, 1-based screen coordinates, inclusive. An invalid
// rectangle is ignored.
void Window(int x1, int y1, int x2, int y2);
// Cursor position relative to the window, 1-based. A position outside the
// window is ignored.
void GotoXY(int x, int y);
int WhereX();
int WhereY();
void ClrScr();   // clears the window in TextAttr, cursor to 1,1
void ClrEol();   // clears from the cursor to the window's right edge
void InsLine();  // inserts a blank line at the cursor row of the window
void DelLine();  // deletes the cursor row of the window

// A text attribute: background colour × 16 + foreground colour (0..7),
// plus these bits.
constexpr uint8_t kAttrBright = 0x08;
constexpr uint8_t kAttrBlink = 0x80;
constexpr uint8_t kAttrColourBits = 0x07;

uint8_t TextAttr();
void SetTextAttr(uint8_t attribute);

// Writes at the cursor in TextAttr: wraps after the window's right edge and
// scrolls the window at its bottom; BS, CR, LF and BEL act as controls.
void Write(char c);
void Write(std::string_view text);
// Reads a line at the cursor with the console's editing (Backspace, Esc,
// Enter), echoing in TextAttr; the line end is not part of the result.
std::string ReadLine();

// Standard output: the usage text and the start-up errors. Before the
// display has been changed this reaches the user's terminal plainly.
void WriteStdout(std::string_view text);

// The console's own reaction to Ctrl-Break (ending the program); on at start.
void SetCheckBreak(bool on);

// ---- Keyboard ------------------------------------------------------------------

bool KeyPressed();  // a key code is waiting; does not take it
// Takes one key code, waiting for one; an extended key gives 0 and then its
// scan code at the next call.
uint8_t ReadKey();
// Whether the user's keyboard reports Alt; false where the front end knows
// it cannot (F12 then stands in for it). No check point: the program asks
// on every pass of its loop.
bool AltKeySeen();

// ---- Speaker and time ----------------------------------------------------------

void Sound(unsigned hz);
void NoSound();
void Delay(unsigned ms);

// ---- DOS ---------------------------------------------------------------------------

// A DOS text file bound to a name: a disk file or a device (PRN, LPT1-3,
// NUL, COM1-4, AUX; either case, optional trailing colon). Every operation
// gives the DOS error code of its I/O result, 0 for success.
struct TextFile {
    std::string name;
    int handle = -1;  // platform's handle while open
};

void Assign(TextFile& file, std::string_view name);
int Append(TextFile& file);   // open for writing at the end
int Rewrite(TextFile& file);  // open for writing from the start
int WriteChar(TextFile& file, uint8_t c);
int WriteText(TextFile& file, std::string_view text);
int Close(TextFile& file);

constexpr int kDosFileNotFound = 2;
constexpr int kDosPathNotFound = 3;
constexpr int kDosAccessDenied = 5;
constexpr int kDosInvalidHandle = 6;
constexpr int kDosWriteFault = 29;   // a device that will not take the data
constexpr int kDosDiskFull = 101;    // Turbo-style "disk write error"
constexpr int kDosFileNotOpen = 103;
constexpr int kDosNotOpenForOutput = 105;

// The attribute query: true with the attributes when the name exists.
bool GetFAttr(std::string_view name, uint16_t& attributes);

std::string GetEnv(std::string_view name);
// Runs the program at path with the command tail and waits for it; gives
// the DOS error of the start (0 when it ran).
int Exec(std::string_view path, std::string_view tail);

// The program's fixed heap of 8192 bytes; null when it has no room.
void* HeapAlloc(std::size_t size);

// Ends the program with an exit code. Does not return.
[[noreturn]] void Halt(int code);

// The routine that shuts the program down in order when the user's
// terminal or the system asks it to end (SIGTERM, SIGHUP, SIGINT, SIGQUIT).
// The machine runs it once, at a check point with interrupts enabled and
// outside any interrupt handler; it is expected to end with Halt.
void SetShutdownHandler(void (*handler)());

}  // namespace pc
