// The serial line driver's port table, opening and closing a port, speed and
// character format, and switching the UART's interrupts on.
#include <cctype>

#include "pc/com_ports.h"
#include "pc/pc.h"
#include "pc/uart_registers.h"
#include "serial/com.h"

namespace u = pc::uart;

namespace {
// IIR bits 3..7 always read zero on an 8250 or 16450: anything else is not
// one (an empty address reads FFh, a 16550 with FIFOs on sets bits 6 and 7).
constexpr uint8_t kIirAlwaysZero = 0xF8;

// The BIOS initialise-port byte: bits 7..5 the speed code, bits 4..0 laid out
// as LCR's parity, stop-bit and word-length fields.
constexpr uint8_t kInitOddParity = u::kLcrParityEnable;
constexpr uint8_t kInitEvenParity = u::kLcrParityEnable | u::kLcrEvenParity;
constexpr uint8_t kInitTwoStop = u::kLcrTwoStop;
constexpr uint8_t kInitDefaultSpeed = 0xE0;  // the 9600 code

// Stick parity for "M" (bit always 1) and "S" (bit always 0).
constexpr uint8_t kLcrMark = u::kLcrParityEnable | u::kLcrStickParity;
constexpr uint8_t kLcrSpace = u::kLcrParityEnable | u::kLcrStickParity | u::kLcrEvenParity;

constexpr uint32_t kUartClock = 115200;  // divisor 1
constexpr uint16_t kLowestSpeed = 110;
constexpr uint16_t kHighestSpeed = 57600;
constexpr uint16_t kFirstDirectSpeed = 19200;  // from here the divisor is set directly

struct SpeedRow {
    uint16_t speed;
    uint8_t code;
};
constexpr SpeedRow SpeedTable[11] = {
    {110, 0x00},  {150, 0x20},  {300, 0x40},   {600, 0x60},   {1200, 0x80},  {2400, 0xA0},
    {4800, 0xC0}, {9600, 0xE0}, {19200, 0xE0}, {38400, 0xE0}, {57600, 0xE0},
};

constexpr uint16_t kDefaultRxLast = 4095;
constexpr uint16_t kDefaultTxLast = 1131;
constexpr int16_t kDefaultTxWaitLimit = 500;

// The IRQ's bit in the mask register; an IRQ above 7 belongs to the second
// controller, which the driver never touches.
uint8_t IrqMaskBit() { return PortIrq < 8 ? uint8_t(1u << PortIrq) : 0; }

uint16_t LcrPort() { return uint16_t(PortBase + u::kLcr); }

uint8_t* AllocateRing(uint16_t size) {
    void* block = pc::HeapAlloc(size);
    if (!block) {
        pc::WriteStdout("Not enough memory for the serial buffers.\r\n");
        pc::Halt(1);
    }
    return static_cast<uint8_t*>(block);
}
}  // namespace

// COMn at its standard address and IRQ, its handler on the IRQ's vector.
constexpr PortEntry StandardPort(int port) {
    const auto irq = uint16_t(pc::kComIrqs[port - 1]);
    return {pc::kComBases[port - 1], irq, uint16_t(pc::pic::kIrqVectorBase + irq)};
}

PortEntry DefaultPortTable[5] = {
    {0, 0, 0}, StandardPort(1), StandardPort(2), StandardPort(3), StandardPort(4),
};
PortEntry PortTable[5];

bool PortOpen;
int16_t CurrentPort;
uint16_t CurrentSpeed;

uint16_t PortBase, PortIrq, PortVector;
uint16_t IerPort, IirPort, McrPort, LsrPort, MsrPort;
void (*SavedVector)();

bool CtsHandshake;
bool DsrHandshake;
bool RemoteXonXoff;
bool LocalXonXoff;
bool ForceCarrier;
int16_t BreakTime;
SendCharRoutine SendCharHook;

void ComDefaults() {
    CtsHandshake = false;
    DsrHandshake = false;
    RemoteXonXoff = false;
    LocalXonXoff = true;
    ForceCarrier = false;
    BreakTime = 40;
    SendCharHook = ComSendChar;
    for (int port = 1; port <= 4; ++port) {
        DefaultPortTable[port].base = StandardPort(port).base;
        DefaultPortTable[port].irq = StandardPort(port).irq;
    }
}

void ComInit(int16_t rxSize, int16_t txSize, int16_t highWater, int16_t repeatMark, int16_t lowWater) {
    PortOpen = false;
    XoffSent = false;
    ReceiveOpen = false;
    XoffPending = false;
    XonPending = false;
    RemoteHeld = false;
    XoffReceived = false;
    XonReceived = false;
    InjectOverflow = false;
    TxOverflow = false;
    RxCount = 0;
    TxCount = 0;
    RxCountMax = 0;
    TxCountMax = 0;
    RxIn = 0;
    RxOut = 0;
    TxIn = 0;
    TxOut = 0;
    TxWaitLimit = kDefaultTxWaitLimit;
    LineErrors = 0;
    LastModemStatus = 0;
    LineErrorsSeen = 0;

    RxLast = rxSize > 0 ? uint16_t(rxSize - 1) : kDefaultRxLast;
    TxLast = txSize > 0 ? uint16_t(txSize - 1) : kDefaultTxLast;

    // The defaults come from the last index, not the size.
    LowWater = lowWater > 0 ? lowWater : int16_t(RxLast / 4);
    HighWater = highWater > 0 ? highWater : int16_t(RxLast / 4 * 3);
    XoffRepeatMark = repeatMark > 0 ? repeatMark : int16_t(RxLast / 10 * 9);

    ReceiveRing = AllocateRing(uint16_t(RxLast + 1));
    TransmitRing = AllocateRing(uint16_t(TxLast + 1));

    IerPort = IirPort = McrPort = LsrPort = MsrPort = 0;

    for (int port = 1; port <= 4; ++port) PortTable[port] = DefaultPortTable[port];

    // MultitaskerPresent stays off: no multitasker shares this PC, so the
    // calibration runs without critical-section calls around it.
    SpinsPerMs = ComCalibrate();
}

void ComSetPort(int16_t port, int16_t base, int16_t irq, int16_t vector) {
    if (port < 1 || port > 4) return;
    const PortEntry& def = DefaultPortTable[port];
    PortEntry& row = PortTable[port];
    row.base = base == -1 ? def.base : uint16_t(base);
    row.irq = irq == -1 ? def.irq : uint16_t(irq);
    row.vector = vector == -1 ? def.vector : uint16_t(vector);
    // The BIOS initialise-port service finds the UART through this table, so
    // it must name the same UART as the driver.
    pc::PokeWord(pc::kBiosDataSegment, uint16_t(pc::kBdaSerialTable + 2 * (port - 1)), row.base);
}

bool ComOpen(int16_t port, uint16_t speed, char parity, int16_t dataBits, int16_t stopBits) {
    if (PortOpen) ComClose(false);
    if (port < 1) port = 1;
    if (port > 4) port = 4;
    CurrentPort = port;
    PortBase = PortTable[port].base;
    PortIrq = PortTable[port].irq;
    PortVector = PortTable[port].vector;
    IerPort = uint16_t(PortBase + u::kIer);
    IirPort = uint16_t(PortBase + u::kIir);
    McrPort = uint16_t(PortBase + u::kMcr);
    LsrPort = uint16_t(PortBase + u::kLsr);
    MsrPort = uint16_t(PortBase + u::kMsr);

    if (pc::inb(IirPort) & kIirAlwaysZero) return false;

    // The vector points at the handler before the IRQ is unmasked.
    SavedVector = pc::GetVector(uint8_t(PortVector));
    pc::SetVector(uint8_t(PortVector), ComInterrupt);
    ComSetLine(port, speed, parity, dataBits, stopBits);
    PortOpen = true;
    return true;
}

void ComSetLine(int16_t port, uint16_t speed, char parity, int16_t dataBits, int16_t stopBits) {
    if (speed > kHighestSpeed) speed = kHighestSpeed;
    if (speed < kLowestSpeed) speed = kLowestSpeed;
    CurrentSpeed = speed;

    uint8_t init = kInitDefaultSpeed;
    for (const SpeedRow& row : SpeedTable) {
        if (row.speed == speed) {
            init = row.code;
            break;
        }
    }
    const char letter = char(std::toupper(static_cast<unsigned char>(parity)));
    if (letter == 'E') init += kInitEvenParity;
    if (letter == 'O') init += kInitOddParity;
    int16_t wordLength = int16_t(dataBits - 5);
    if (wordLength < 0 || wordLength > 3) wordLength = 3;
    init += uint8_t(wordLength);
    const bool twoStop = stopBits == 2;
    if (twoStop) init += kInitTwoStop;

    BiosPortInit(uint8_t(port - 1), init);

    // The BIOS knows no speed above 9600: set the divisor latch directly.
    if (speed >= kFirstDirectSpeed) {
        pc::outb(LcrPort(), pc::inb(LcrPort()) | u::kLcrDlab);
        pc::outb(uint16_t(PortBase + u::kRbrThr), uint8_t(kUartClock / speed));
        pc::outb(uint16_t(PortBase + u::kIer), 0);
        pc::outb(LcrPort(), pc::inb(LcrPort()) & uint8_t(~u::kLcrDlab));
    }

    // Nor does it know stick parity: write LCR directly.
    if (letter == 'M' || letter == 'S') {
        uint8_t lcr = uint8_t(wordLength);
        if (twoStop) lcr |= u::kLcrTwoStop;
        lcr |= letter == 'M' ? kLcrMark : kLcrSpace;
        pc::outb(LcrPort(), lcr);
    }

    ReceiveOpen = true;
    ComEnable();
}

void ComEnable() {
    pc::DisableInterrupts();
    pc::outb(LcrPort(), pc::inb(LcrPort()) & uint8_t(~u::kLcrDlab));
    // Discard any stale line-status or received-data condition.
    (void)pc::inb(LsrPort);
    (void)pc::inb(uint16_t(PortBase + u::kRbrThr));
    pc::outb(pc::pic::kMaskPort, pc::inb(pc::pic::kMaskPort) & uint8_t(~IrqMaskBit()));
    pc::outb(McrPort, pc::inb(McrPort) | u::kMcrDtr | u::kMcrRts | u::kMcrOut2);
    // The transmit holding register is empty, so this raises a transmit
    // interrupt at once; ComInterrupt finds nothing to send and stops it.
    pc::outb(IerPort, u::kIerRxData | u::kIerThre | u::kIerLineStatus | u::kIerModemStatus);
    pc::outb(pc::pic::kCommandPort, pc::pic::kNonSpecificEoi);
    pc::EnableInterrupts();
}

void ComClose(bool dropDtr) {
    if (!PortOpen) return;
    // Mask and silence the UART before the vector is given back, so the
    // handler cannot be entered through a vector that no longer leads to it.
    pc::DisableInterrupts();
    pc::outb(pc::pic::kMaskPort, pc::inb(pc::pic::kMaskPort) | IrqMaskBit());
    pc::outb(IerPort, 0);
    pc::outb(McrPort, dropDtr ? 0 : u::kMcrDtr);
    pc::EnableInterrupts();
    PortOpen = false;
    XoffSent = false;
    ReceiveOpen = false;
    pc::SetVector(uint8_t(PortVector), SavedVector);
}

void BiosPortInit(uint8_t portIndex, uint8_t initByte) { pc::BiosSerialInit(portIndex, initByte); }
