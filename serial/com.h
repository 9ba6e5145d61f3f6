// The serial line driver: one interrupt-driven 8250/16450 UART at a time on
// COM1..COM4, with a receive and a transmit ring, XON/XOFF flow control
// (and optional RTS/DTR handshake), break, carrier detect, a calibrated busy
// wait and paced sending.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/ascii.h"
#include "pc/pic_registers.h"

// ---- Port table, opening and line settings (com_port.cpp) ----------------

struct PortEntry {
    uint16_t base;
    uint16_t irq;
    uint16_t vector;
};

// Rows 1..4 (row 0 unused). ComDefaults writes the base and IRQ columns.
extern PortEntry DefaultPortTable[5];
extern PortEntry PortTable[5];

extern bool PortOpen;
extern int16_t CurrentPort;
extern uint16_t CurrentSpeed;

// The open port (or the one that failed the presence test): base, IRQ and
// vector from PortTable, and its register addresses.
extern uint16_t PortBase, PortIrq, PortVector;
extern uint16_t IerPort, IirPort, McrPort, LsrPort, MsrPort;
extern void (*SavedVector)();

// Options, given their values by ComDefaults.
extern bool CtsHandshake;
extern bool DsrHandshake;
extern bool RemoteXonXoff;
extern bool LocalXonXoff;
extern bool ForceCarrier;
extern int16_t BreakTime;  // units of 10 ms
using SendCharRoutine = void (*)(uint8_t);
extern SendCharRoutine SendCharHook;

void ComDefaults();
void ComInit(int16_t rxSize, int16_t txSize, int16_t highWater, int16_t repeatMark, int16_t lowWater);
void ComSetPort(int16_t port, int16_t base, int16_t irq, int16_t vector);
bool ComOpen(int16_t port, uint16_t speed, char parity, int16_t dataBits, int16_t stopBits);
void ComSetLine(int16_t port, uint16_t speed, char parity, int16_t dataBits, int16_t stopBits);
void ComEnable();
void ComClose(bool dropDtr);
void BiosPortInit(uint8_t portIndex, uint8_t initByte);

// ---- Interrupt service, rings and flow control (com_rings.cpp) ------------

using ascii::XON, ascii::XOFF;

extern uint8_t* ReceiveRing;
extern uint8_t* TransmitRing;
extern uint16_t RxLast, TxLast;
extern uint16_t RxIn, RxOut, TxIn, TxOut;
extern int16_t RxCount, TxCount;
extern int16_t RxCountMax, TxCountMax;
extern int16_t LowWater, HighWater, XoffRepeatMark;
extern int16_t TxWaitLimit;

extern bool ReceiveOpen, XoffPending, XoffSent, RemoteHeld, XoffReceived, XonReceived;
// A release XON that ComSendChar could not queue: the transmit interrupt
// sends it ahead of the ring.
extern bool XonPending;
extern uint8_t LineErrors, LineErrorsSeen, LastModemStatus;
extern bool InjectOverflow, TxOverflow;

void ComInterrupt();
void EnableTxInterrupt();
void ComSendChar(uint8_t c);
bool ComReadChar(uint8_t& c);
bool ComCharReady();
void ComInjectChar(uint8_t c);
bool ComCarrier();
void ComSendBreak();

// ---- Delay calibration and paced sending (com_timing.cpp) ------------------

extern uint16_t SpinsPerMs;
extern bool MultitaskerPresent;
// BusyTurns per counted turn of SpinWait: 1 unless the processor is so fast
// that a millisecond's count would not fit in 16 bits.
extern uint32_t SpinTurnWidth;

uint16_t ComCalibrate();
// Turns a count of busy turns per millisecond into SpinsPerMs, widening
// SpinTurnWidth while the count does not fit in 16 bits.
uint16_t FitSpinCount(uint64_t spins);
void SpinWait(uint16_t turns);  // the calibrated busy loop
void ComSendText(std::string_view text);
void ComSendPaced(std::string_view text, int16_t charPause, int16_t stringPause);
